// SPDX-License-Identifier: BSD-2-Clause
// Where the bundles are: usable ".bun" sections, else the whole file.
#pragma once

#include <cstdint>
#include <libelf.h>
#include <span>
#include <string>
#include <vector>

namespace ombrix {

struct bundle_source {
    std::span<const unsigned char> bytes;  // owned by libelf, or by the input's mapping
    uint64_t section_number = 0;           // 0 for the whole file
    uint64_t file_offset = 0;              // where the bytes lie in the input
};

struct locate_options {
    int verbosity = 0;
    // Only these section indices, when not empty; 0 permits the whole file.
    std::span<const uint64_t> section_numbers;
};

// Never empty: ends the run when no place to look remains.
[[nodiscard]] std::vector<bundle_source> locate_bundles(Elf* elf, const std::string& path,
                                                        const locate_options& options);

}  // namespace ombrix
