// SPDX-License-Identifier: BSD-2-Clause
#include "bundle/content_overlap.hpp"

#include "bundle/records.hpp"
#include "base/diagnostics.hpp"

#include <algorithm>
#include <sysexits.h>
#include <vector>

namespace ombrix {

namespace {

// Twelve bytes a module: a table of millions of records stays a fraction of
// the input's own size.
struct content_range {
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t index = 0;
};

uint64_t end_of(const content_range& range) { return static_cast<uint64_t>(range.offset) + range.length; }

}  // namespace

std::optional<module_pair> find_overlapping_contents(const record_layout& layout, const unsigned char* table_start,
                                                     uint32_t module_count, uint64_t blob_size) {
    const auto content_of = [&](uint32_t index) -> std::optional<content_range> {
        const string_pointer content = decode_module_content(layout, table_start, index);
        if (content.length == 0 || !pointer_is_valid(content, blob_size)) return std::nullopt;
        return content_range{content.offset, content.length, index};
    };
    const auto pair_of = [](const content_range& a, const content_range& b) {
        return module_pair{std::min(a.index, b.index), std::max(a.index, b.index)};
    };

    // Bun lays contents out in table order, which is then already the order
    // by offset: one pass, without memory, settles it.
    std::optional<content_range> before;
    std::optional<module_pair> first_in_order;
    bool in_order = true;
    for (uint32_t index = 0; index < module_count && in_order; ++index) {
        const std::optional<content_range> here = content_of(index);
        if (!here) continue;
        if (before && here->offset < before->offset) {
            in_order = false;
        } else {
            if (before && !first_in_order && here->offset < end_of(*before)) first_in_order = pair_of(*before, *here);
            before = here;
        }
    }
    if (in_order) return first_in_order;

    std::vector<content_range> ranges;
    ranges.reserve(module_count);
    for (uint32_t index = 0; index < module_count; ++index) {
        if (const std::optional<content_range> here = content_of(index)) ranges.push_back(*here);
    }
    std::sort(ranges.begin(), ranges.end(), [](const content_range& a, const content_range& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.index < b.index;
    });
    // Up to the first overlap the ranges before are disjoint, so the one just
    // before ends furthest: a range inside a long one meets that one here.
    for (size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].offset < end_of(ranges[i - 1])) return pair_of(ranges[i - 1], ranges[i]);
    }
    return std::nullopt;
}

void check_content_overlap(const record_layout& layout, const unsigned char* table_start, uint32_t module_count,
                           uint64_t blob_size) {
    if (const auto pair = find_overlapping_contents(layout, table_start, module_count, blob_size)) {
        fail(EX_DATAERR, strformat("contents of modules %u and %u overlap", pair->first, pair->second));
    }
}

}  // namespace ombrix
