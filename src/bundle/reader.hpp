// SPDX-License-Identifier: BSD-2-Clause
// Validation of one bundle's trailer, offsets header and module table.
#pragma once

#include "bundle/layouts.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace ombrix {

// A validated bundle; points into the region it was read from.
struct bundle_view {
    const unsigned char* blob_start = nullptr;
    uint64_t blob_size = 0;
    uint64_t blob_offset = 0;  // where the blob lies in the input file
    const unsigned char* table_start = nullptr;
    uint32_t module_count = 0;
    uint32_t entry_point = 0;
    uint32_t flags = 0;  // 0 where the header has none
    const bun_layout* layout = &current_layout;
};

// Ends the run (65) on the first check that fails, the last being that no two
// modules' contents overlap. At verbosity 2 or more it reports the blob's
// size, module count, entry point and flags before that last check. A bundle
// of an older Bun's layout is said so at verbosity 1 or more, naming
// `input_path`, and has every record's pointers checked here too, so that
// a damaged one ends the run before any of its modules is handled.
// `region_offset` is where the region lies in the input file.
[[nodiscard]] bundle_view read_bundle(std::span<const unsigned char> region, int verbosity,
                                      const std::string& input_path, uint64_t region_offset = 0);

}  // namespace ombrix
