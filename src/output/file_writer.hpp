#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ombrix {

// The same bytes as they lie in the open input file, so that the kernel can
// copy them without a pass through this process.
struct input_extent {
    int fd = -1;
    uint64_t offset = 0;
};

// Creates the file exclusively (or truncates it when `force`), never through
// a symbolic link in its last component, and writes all bytes. Ends the run
// with 73 when the file cannot be created and 74 when writing fails.
void write_output_file(const std::string& path, std::span<const unsigned char> bytes, bool force,
                       input_extent from = {});

}  // namespace ombrix
