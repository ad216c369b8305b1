// SPDX-License-Identifier: BSD-2-Clause
// Writing one module's file below its parent directory's descriptor.
#pragma once

#include "base/input_file.hpp"
#include "output/output_root.hpp"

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

struct write_options {
    bool force = false;               // replace an existing regular file
    const input_file* input = nullptr;  // never a target; its bytes are confirmed before a file is complete
};

// Creates the file exclusively and writes all bytes; with `force` an existing
// regular file is replaced by a complete new one, renamed over it, so other
// links to the old file keep their bytes and a failure leaves it intact. Never
// through a symbolic link. A file this call made and could not complete is
// removed, also when a signal ends the run. A file is complete only once the
// input is known to still hold the bytes it was written from. Ends the run
// with 73 when the file cannot be created (a path of PATH_MAX bytes or more
// included, as an open by path would fail) and 74 when writing fails; `path`
// is the joined path the messages name.
void write_output_file(output_parent where, const std::string& path, std::span<const unsigned char> bytes,
                       const write_options& options, input_extent from = {});

// The same for a module stored as UTF-16 (`utf16`, lying at `from` in the
// input), written as UTF-8 converted piece by piece, so that memory stays
// bounded whatever the module's size; gives the number of bytes written.
// An odd last byte is dropped with a warning, before the file is created.
uint64_t write_converted_file(output_parent where, const std::string& path, std::span<const unsigned char> utf16,
                              const write_options& options, input_extent from = {});

}  // namespace ombrix
