// SPDX-License-Identifier: BSD-2-Clause
// Writing one module's file below its parent directory's descriptor.
#pragma once

#include "output/output_tree.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>

namespace ombrix {

// The same bytes as they lie in the open input file, so that the kernel can
// copy them without a pass through this process.
struct input_extent {
    int fd = -1;
    uint64_t offset = 0;
};

// A file by device and inode.
struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
};

struct write_options {
    bool force = false;   // replace an existing regular file
    file_identity input;  // the input: never a target
};

// Creates the file exclusively and writes all bytes; with `force` an existing
// regular file is replaced by a complete new one, renamed over it, so other
// links to the old file keep their bytes and a failure leaves it intact. Never
// through a symbolic link. A file this call made and could not complete is
// removed. Ends the run with 73 when the file cannot be created and 74 when
// writing fails; `path` is the joined path the messages name.
void write_output_file(output_parent where, const std::string& path, std::span<const unsigned char> bytes,
                       const write_options& options, input_extent from = {});

}  // namespace ombrix
