// SPDX-License-Identifier: BSD-2-Clause
// Modules whose contents share bytes: a bundle that would make the run write
// more than it holds.
#pragma once

#include "bundle/records.hpp"

#include <cstdint>
#include <optional>

namespace ombrix {

struct module_pair {
    uint32_t first = 0;  // the smaller index
    uint32_t second = 0;
};

// Among the non-empty contents that lie wholly inside the blob, ordered by
// offset and then by index, the first two that share a byte. Contents out of
// the blob are left to the pointer checks of their module's turn.
[[nodiscard]] std::optional<module_pair> find_overlapping_contents(const record_layout& layout,
                                                                   const unsigned char* table_start,
                                                                   uint32_t module_count, uint64_t blob_size);

// Ends the run (65) naming the first such pair.
void check_content_overlap(const record_layout& layout, const unsigned char* table_start, uint32_t module_count,
                           uint64_t blob_size);

}  // namespace ombrix
