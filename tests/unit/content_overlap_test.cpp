// SPDX-License-Identifier: BSD-2-Clause
// Modules whose contents overlap: found over a module table before any
// module is read, and refused by read_bundle after its blob line.
#include "bundle/content_overlap.hpp"
#include "bundle/reader.hpp"

#include "base/diagnostics.hpp"

#include "bundle_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using ombrix::module_pair;
using ombrix::writer::pointer;
using ombrix::writer::record_size;

// The limit given to the search by overlap_in: a content ending at 1000 is inside, one ending at
// 1001 is not.
constexpr uint64_t blob_size = 1000;

// A module table whose records hold only the given content pointers.
std::vector<unsigned char> table_of(const std::vector<pointer>& contents) {
    // Names and the other fields stay zero, so a result can depend on nothing but the contents.
    std::vector<unsigned char> table(contents.size() * record_size, 0);
    for (size_t i = 0; i < contents.size(); ++i) {
        // The content pointer starts at byte 8 of a record: four bytes of offset, then four of
        // length.
        unsigned char* at = table.data() + i * record_size + 8;
        for (int k = 0; k < 4; ++k) {
            // Stored lowest byte first: offset 300 (0x12C) becomes 2C 01 00 00. The cast keeps the
            // low eight bits of each shifted value.
            at[k] = static_cast<unsigned char>(contents[i].offset >> (8 * k));
            at[4 + k] = static_cast<unsigned char>(contents[i].length >> (8 * k));
        }
    }
    return table;
}

std::optional<module_pair> overlap_in(const std::vector<pointer>& contents) {
    // Held in a variable because the search is given a bare pointer into it.
    const std::vector<unsigned char> table = table_of(contents);
    return ombrix::find_overlapping_contents(ombrix::current_records, table.data(), static_cast<uint32_t>(contents.size()), blob_size);
}

// Contents count as half-open ranges, so {0, 10} and {10, 10} touch without overlapping, while {9,
// 10} shares byte 9 with the first. The pair reported is the earliest met when walking the blob by
// offset, with equal offsets taken by index. In the 32-bit wrapping case, 0xFFFFFFF0 + 0x20 would
// come out as 0x10 and seem to cover the first module; it must be seen as out of the blob instead.
TEST(ContentOverlap, FirstOverlappingPairInOffsetOrder) {
    const struct {
        const char* what;
        std::vector<pointer> contents;  // by module index
        // The smaller index comes first, whichever content lies first in the blob: {9, 10} and {0,
        // 10} give {0, 1}, not {1, 0}.
        std::optional<module_pair> found;
    } cases[] = {
        {"no modules", {}, std::nullopt},
        {"one module", {{0, 1000}}, std::nullopt},
        {"disjoint, with a gap", {{0, 10}, {20, 10}}, std::nullopt},
        {"touching", {{0, 10}, {10, 10}, {20, 980}}, std::nullopt},
        {"touching, out of index order", {{20, 5}, {10, 10}, {0, 10}}, std::nullopt},
        {"overlapping by one byte", {{0, 10}, {9, 10}}, module_pair{0, 1}},
        {"the later index first in the blob", {{9, 10}, {0, 10}}, module_pair{0, 1}},
        {"contained in an earlier long one", {{0, 100}, {10, 5}}, module_pair{0, 1}},
        {"two inside one long one, apart from each other", {{0, 100}, {30, 10}, {10, 10}}, module_pair{0, 2}},
        {"a long one after a run of touching ones", {{10, 10}, {20, 10}, {30, 10}, {0, 35}}, module_pair{0, 3}},
        {"equal offsets: ordered by index", {{5, 1}, {0, 10}, {0, 3}}, module_pair{1, 2}},
        {"the same bytes twice", {{4, 4}, {4, 4}}, module_pair{0, 1}},
        {"the first pair by offset, not by index", {{50, 10}, {55, 10}, {0, 10}, {5, 10}}, module_pair{2, 3}},
        {"an overlap in table order, an earlier one by offset after it", {{10, 10}, {15, 10}, {0, 12}},
         module_pair{0, 2}},
        {"in table order until the last", {{0, 10}, {10, 10}, {20, 10}, {25, 1}}, module_pair{2, 3}},
        {"the last byte of the blob shared", {{0, 1000}, {999, 1}}, module_pair{0, 1}},
        // Empty contents hold no byte, wherever they point.
        {"empty inside another", {{0, 10}, {5, 0}}, std::nullopt},
        {"empty at the same offset", {{5, 0}, {5, 10}, {5, 0}}, std::nullopt},
        {"empty past the blob", {{0, 10}, {0xFFFFFFFF, 0}}, std::nullopt},
        // Out of the blob: left to that module's own pointer check.
        {"one byte past the blob", {{0, 10}, {5, 996}}, std::nullopt},
        {"starting at the blob's end", {{0, 1000}, {1000, 1}}, std::nullopt},
        {"wrapping in 32 bits", {{0, 10}, {0xFFFFFFF0, 0x20}}, std::nullopt},
        {"out of the blob beside a real overlap", {{0, 2000}, {0, 10}, {5, 10}}, module_pair{1, 2}},
    };
    for (const auto& c : cases) {
        const std::optional<module_pair> found = overlap_in(c.contents);
        // Once both sides agree on whether there is a pair, testing `found` alone is enough to
        // read both.
        ASSERT_EQ(found.has_value(), c.found.has_value()) << c.what;
        if (found) {
            EXPECT_EQ(found->first, c.found->first) << c.what;
            EXPECT_EQ(found->second, c.found->second) << c.what;
        }
    }
}

TEST(ContentOverlap, ManyModulesInEitherOrder) {
    // 10,000 touching contents, stored in table order or back to front: none
    // overlap, until one is stretched by a byte into the next in the blob.
    constexpr uint32_t count = 10'000;
    // Back to front, the table order is the exact opposite of the blob order, so a search that
    // compares only neighbours in the order given, without regard to offsets, is caught.
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "back to front" : "in table order");
        std::vector<pointer> contents(count);
        // Module i starts at i * 7 in table order and at (9999 - i) * 7 in reverse, so both
        // layouts fill 70,000 bytes without a gap.
        for (uint32_t i = 0; i < count; ++i) contents[i] = {(reversed ? count - 1 - i : i) * 7, 7};
        const std::vector<unsigned char> table = table_of(contents);
        // Called directly, not through overlap_in: its limit of 1000 bytes would leave out all but
        // 142 of these contents.
        EXPECT_FALSE(ombrix::find_overlapping_contents(ombrix::current_records, table.data(), count, uint64_t{count} * 7).has_value());
        // Into the first byte of module 4320 back to front, of 4322 in order.
        contents[4321].length = 8;
        // `table` holds bytes encoded before the change, so the longer content needs a table of
        // its own.
        const std::vector<unsigned char> stretched = table_of(contents);
        const auto found = ombrix::find_overlapping_contents(ombrix::current_records, stretched.data(), count, uint64_t{count} * 7);
        ASSERT_TRUE(found.has_value());
        // In table order, module 4321 starts at 30247 and now ends at 30255, one byte past the
        // start of 4322 at 30254. In reverse it starts at 39746 and runs into 4320 at 39753; the
        // smaller index is still named first.
        EXPECT_EQ(found->first, reversed ? 4320u : 4321u);
        EXPECT_EQ(found->second, reversed ? 4321u : 4322u);
    }
}

// The blob line is checked together with the refusal: at verbosity 2 it must already be written
// when the error is thrown, and at 0 the same error comes with no output.
TEST(ContentOverlap, ReadBundleRefusesAfterItsBlobLine) {
    using ombrix::writer::build_bundle;
    using ombrix::writer::layout_bundle;
    ombrix::writer::bundle_plan plan{.modules = {{.name = "/$bunfs/a.js", .content = "alpha"},
                                                 {.name = "/$bunfs/b.js", .content = "beta"},
                                                 {.name = "/$bunfs/c.js", .content = "gamma"}}};
    // The plan is laid out once before the change, to learn where the writer places "alpha" in the
    // blob.
    const pointer a = layout_bundle(plan).modules[0].content;
    // Replaces the pointer the writer would give module 2. "alpha" has five bytes, so offset + 4
    // with length 1 is its final "a", which lies outside module 1's "beta".
    plan.modules[2].content_pointer = pointer{a.offset + 4, 1};  // alpha's last byte
    const std::string region = build_bundle(plan);
    // Outside the loop, so both reads are given the same unchanged region.
    const std::vector<unsigned char> bytes(region.begin(), region.end());
    const std::string name = ombrix::program_short_name();
    for (const int verbosity : {0, 2}) {
        testing::internal::CaptureStderr();
        std::optional<ombrix::fatal_error> error;
        try {
            (void)ombrix::read_bundle(bytes, verbosity, "app");
        } catch (const ombrix::fatal_error& caught) {
            // Copied out, so that the capture is ended before any check can leave the test.
            error = caught;
        }
        const std::string warnings = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->status, 65);
        EXPECT_EQ(error->message, "contents of modules 0 and 2 overlap");
        // The size is taken from the changed plan, the one the region was built from.
        EXPECT_EQ(warnings, verbosity < 2 ? "" : name + ": blob " + std::to_string(layout_bundle(plan).blob_size) +
                                                     " bytes, 3 modules, entry 0, flags 0\n");
    }
}

}  // namespace
