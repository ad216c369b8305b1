// SPDX-License-Identifier: BSD-2-Clause
// Where the bundles are: usable ".bun" sections, else the whole file.
#pragma once

#include <cstdint>
#include <libelf.h>
#include <span>
#include <string>
#include <vector>

namespace ombrix {

// Where a bundle lies in the input: the one record of it, for the process
// that finds it, the pipe from a locating child and the run that reads it
// from its own mapping of the input.
struct bundle_location {
    uint64_t section_number = 0;  // 0 for the whole file
    uint64_t offset = 0;          // of its first byte in the input
    uint64_t size = 0;
};

struct locate_options {
    int verbosity = 0;
    // Only these section indices, when not empty; 0 permits the whole file.
    std::span<const uint64_t> section_numbers;
};

// Never empty: ends the run when no place to look remains.
[[nodiscard]] std::vector<bundle_location> locate_bundles(Elf* elf, const std::string& path,
                                                          const locate_options& options);

}  // namespace ombrix
