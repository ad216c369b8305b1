// SPDX-License-Identifier: BSD-2-Clause
// The input as it was opened. Its bytes are mapped, not copied: another
// process that shrinks the file takes them away, and the page that holds the
// new end then reads as zeros past it instead of faulting. So whatever the
// run says or writes from those bytes is confirmed afterwards to be still
// there.
#pragma once

#include "base/error.hpp"
#include "base/input_mapping.hpp"
#include "base/unique_fd.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <ctime>

namespace ombrix {

// A file by device and inode.
struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
};

// When the file's contents and inode last changed: a cut that someone
// restores leaves the size as it was, not these.
struct input_times {
    timespec modified{};
    timespec changed{};
};

struct input_file {
    unique_fd file;
    file_identity identity;  // so that no output ever replaces it
    uint64_t size = 0;       // when it was opened
    input_times times;       // when it was opened
    std::string path;        // as given, for messages
    input_mapping mapping;   // the whole file, as it was opened
    // The last byte that is not zero, in the mapping. Any cut before it makes
    // it read as zero, or fault; a cut after it takes only zeros, which read
    // the same. So one read tells, without asking the kernel.
    const volatile unsigned char* last_nonzero = nullptr;
};

// Bytes of the input as the output side takes them: where they are mapped,
// and the file and offset they lie at, so that the kernel can copy them
// without a pass through this process. Without a file they are plain memory
// (tests, fuzzing), copied by no kernel and confirmed against nothing.
struct input_bytes {
    std::span<const unsigned char> bytes;
    const input_file* input = nullptr;  // never a target; confirmed before a file is complete
    uint64_t offset = 0;                // of `bytes` in the file
    // Whether they can be read from the file itself, not only from memory.
    [[nodiscard]] bool in_open_file() const { return input != nullptr && input->file.fd >= 0; }
};

// Maps the open input and finds its last non-zero byte near the end; without
// one there, the checks ask the kernel for the file's size instead.
void map_input(input_file& input);

// "%s: input file changed while being read", naming the input as given.
[[nodiscard]] std::string input_changed_message(const std::string& path);

// 74, with that message.
[[noreturn]] void fail_input_changed(const input_file& input);

// Inside a catch of a fatal error: whatever was found wrong may have been
// read from bytes the input no longer holds (past its new end the last page
// reads as zeros), so a shrunk input is named as the cause; else rethrows.
// One a child has reported already stands as it is.
[[noreturn]] void rethrow_blaming_shrunk_input(const input_file& input);

// Runs `work` (a whole run, or a child's), a fatal error it ends with
// blamed on the input as above.
template <typename Work>
void blaming_shrunk_input(const input_file& input, Work&& work) {
    try {
        work();
    } catch (const fatal_error&) {
        rethrow_blaming_shrunk_input(input);
    }
}

// The times of a file as fstat gives them.
[[nodiscard]] input_times input_times_of(const struct stat& status);

// Ends the run as above when the file is no longer as it was opened: its
// lease was broken or revoked, or (without a lease) its size, modification
// or change time differ. tar's rule for a file it archives ("file changed as
// we read it"): whatever was read from it may be a mix of old and new
// bytes, or zeros from a cut since restored.
void check_input_unchanged(const input_file& input);

// Ends the run as above when the input has lost any byte the run may read,
// by the last non-zero byte where there is one; nothing without an input.
void check_input_intact(const input_file* input);

}  // namespace ombrix
