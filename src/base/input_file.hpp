// SPDX-License-Identifier: BSD-2-Clause
// The input as it was opened. Its bytes are mapped, not copied: another
// process that shrinks the file takes them away, and the last page then
// reads as zeros past the new end instead of faulting. So whatever the run
// says or writes from those bytes is confirmed afterwards against the size
// the file had when it was opened.
#pragma once

#include "base/unique_fd.hpp"

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace ombrix {

// A file by device and inode.
struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
};

struct input_file {
    unique_fd fd;
    file_identity identity;  // so that no output ever replaces it
    uint64_t size = 0;       // when it was opened
    std::string path;        // as given, for messages
};

// Whether the file is now shorter than when it was opened.
[[nodiscard]] bool input_has_shrunk(const input_file& input);

// 74, "%s: input file changed while being read".
[[noreturn]] void fail_input_changed(const input_file& input);

// Ends the run as above when the input has shrunk; nothing without an input.
void check_input_intact(const input_file* input);

}  // namespace ombrix
