// SPDX-License-Identifier: BSD-2-Clause
// Finding the trailer, and validating the offsets header before any module
// is read: the cases are tests/support/header_cases.hpp's.
#include "bundle/reader.hpp"
#include "bundle/trailer.hpp"

#include "base/diagnostics.hpp"

#include "bundle_writer.hpp"
#include "support/header_cases.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;
using ombrix::find_trailer;
using ombrix::read_bundle;
using ombrix::testing::header_case;
using ombrix::testing::header_cases;
using ombrix::writer::encode_header;
using ombrix::writer::offsets_header;

// The cases below count on this being 16 bytes, with a newline at both ends: two trailers with 20
// bytes between them put the second at 16 + 20 = 36.
const std::string trailer(ombrix::writer::bun_trailer);

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// Takes `a` by value and appends to that copy, so chains such as `t + text("zz")` leave the named
// operands unchanged for later cases.
bytes operator+(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The region in a heap block of exactly its size, so that the sanitizer sees
// any read past its end.
std::optional<size_t> trailer_in(const bytes& region) {
    auto block = std::make_unique<unsigned char[]>(region.size());
    // An empty vector may give a null data(), which memcpy must not be handed even for zero bytes.
    if (!region.empty()) std::memcpy(block.get(), region.data(), region.size());
    return find_trailer({block.get(), region.size()});
}

// The expected offset counts from the start of the region to the trailer's opening newline. When
// two trailers share a newline, the second starts on the first one's closing byte, at 15, and
// still counts as complete. The cases of 15 bytes or fewer can't hold a trailer at all.
TEST(FindTrailer, LastCompleteTrailerInTheRegion) {
    const bytes t = text(trailer);
    // Everything but the closing newline, so a search that compares one byte too few would take it
    // for a trailer.
    const bytes cut = text(trailer.substr(0, 15));
    const struct {
        const char* what;
        bytes region;
        std::optional<size_t> offset;
    } cases[] = {
        {"empty region", {}, std::nullopt},
        {"15 bytes", text(trailer.substr(0, 15)), std::nullopt},
        {"15 newlines", bytes(15, '\n'), std::nullopt},
        {"the trailer alone", t, 0},
        {"at the very start", t + text("tail bytes"), 0},
        {"at the very end", bytes(84, 'x') + t, 84},
        {"two trailers: the later", t + bytes(20, 'x') + t + text("zz"), 36},
        {"two sharing a newline", text("\n---- Bun! ----\n---- Bun! ----\n"), 15},
        {"a cut trailer after a complete one", bytes(3, 'x') + t + bytes(5, 'y') + cut, 3},
        {"only a cut trailer", bytes(40, 'x') + cut, std::nullopt},
        {"cut by one byte at the start", text(trailer.substr(1)), std::nullopt},
        {"newlines all around", bytes(7, '\n') + t + bytes(9, '\n'), 7},
        {"newline right before", text("\n\n---- Bun! ----\n"), 1},
        {"zero bytes before", bytes(32, 0) + t, 32},
        {"a near miss only", text("\n---- Bun! ----X\n---- Bun ----\n"), std::nullopt},
        {"the middle's first byte wrong", text("\nX--- Bun! ----\n"), std::nullopt},
        {"the middle's last byte wrong", text("\n---- Bun! ---X\n"), std::nullopt},
        {"a near miss after the trailer", t + text("\n---- Bun? ----\n"), 0},
        {"only newlines", bytes(100, '\n'), std::nullopt},
    };
    for (const auto& c : cases) {
        // The regions hold newlines and zero bytes, so a failure is named by `what` instead.
        EXPECT_EQ(trailer_in(c.region), c.offset) << c.what;
    }
}

TEST(FindTrailer, StrayNewlinesAtEveryDistance) {
    // A trailer at `start`, a stray newline `gap` bytes after its end, and
    // more bytes after that: the newlines met first must not hide the trailer.
    for (size_t start = 0; start < 20; ++start) {
        // At gap 0 the stray newline directly follows the trailer's own closing one; at larger
        // gaps it falls at changing distances from the trailer, up to 19 bytes past its end.
        for (size_t gap = 0; gap < 20; ++gap) {
            // The tail moves the region's end away from the stray newline in steps of three, from
            // 0 to 18 bytes, which keeps the run at 20 * 20 * 7 = 2800 regions.
            for (size_t tail = 0; tail < 20; tail += 3) {
                const bytes region =
                    bytes(start, 'x') + text(trailer) + bytes(gap, 'y') + text("\n") + bytes(tail, 'z');
                // Stops at the first wrong region, since one mistake in the search would likely
                // fail hundreds of them.
                ASSERT_EQ(trailer_in(region), start) << "start " << start << ", gap " << gap << ", tail " << tail;
            }
        }
    }
    // The trailer's own closing newline is met first when bytes follow it.
    EXPECT_EQ(trailer_in(text(trailer) + bytes(20, 'x')), 0u);
    // One byte in front shifts the answer to 1, so a search that merely reports the region's start
    // is caught.
    EXPECT_EQ(trailer_in(bytes(1, 'x') + text(trailer) + bytes(20, 'x')), 1u);
}

TEST(FindTrailer, ManyNewlinesBeforeALateTrailer) {
    bytes region(100000, '\n');
    // The trailer's opening newline follows 100,000 others, and 1,000 more come after its end. The
    // answer must be the newline that really begins it, at index 100,000.
    region = region + text(trailer) + bytes(1000, '\n');
    EXPECT_EQ(trailer_in(region), 100000u);
}

// A bundle region: blob, offsets header, trailer.
bytes region_of(const bytes& before_header, const offsets_header& h) {
    // The header sits directly against the trailer, with no padding. Callers pass as many bytes in
    // `before_header` as the header's blob_size states.
    return before_header + text(encode_header(h)) + text(trailer);
}

// Either `view` or `error` is set after a read, not both. The view points into the holder's block,
// so a result must not be used after its region_holder is gone.
struct read_result {
    std::optional<ombrix::bundle_view> view;
    std::optional<ombrix::fatal_error> error;
    std::string warnings;
    // Lets a test turn an expected offset into the pointer the view should hold.
    const unsigned char* region_start = nullptr;
};

// Keeps the region alive for the view's pointers.
struct region_holder {
    std::unique_ptr<unsigned char[]> block;
    size_t size = 0;
    explicit region_holder(const bytes& region)
        : block(std::make_unique<unsigned char[]>(region.size())), size(region.size()) {
        // Skipped for an empty region for the same reason as in trailer_in.
        if (!region.empty()) std::memcpy(block.get(), region.data(), region.size());
    }
    read_result read(int verbosity = 0) const {
        read_result result;
        result.region_start = block.get();
        // The capture must be ended before the next one starts; a refusal is caught below, so both
        // outcomes reach the call that ends it.
        testing::internal::CaptureStderr();
        try {
            result.view = read_bundle({block.get(), size}, verbosity, "app");
        } catch (const ombrix::fatal_error& error) {
            // Kept as a copy, so that the checks can run after the handler and the capture have
            // ended.
            result.error = error;
        }
        result.warnings = testing::internal::GetCapturedStderr();
        return result;
    }
};

// Every case of the table; a refused region ends the run with its message,
// an accepted one gives a view of the bundle that ends at the last trailer.
TEST(ReadBundle, HeaderCases) {
    for (const header_case& c : header_cases()) {
        SCOPED_TRACE(c.what);
        const region_holder region(text(c.region));
        const read_result result = region.read();
        // At verbosity 0 nothing may be written, whether the region is refused or accepted; the
        // refusal's text travels in the error alone.
        EXPECT_EQ(result.warnings, "");
        if (c.status != 0) {
            ASSERT_TRUE(result.error.has_value());
            EXPECT_EQ(result.error->status, c.status);
            EXPECT_EQ(result.error->message, c.message);
            // A refused region has no view, so the checks below would read an empty optional.
            continue;
        }
        // The message is evaluated only when the assertion fails, which is when there is an error
        // to read.
        ASSERT_FALSE(result.error.has_value()) << result.error->message;
        const ombrix::bundle_view& view = *result.view;
        EXPECT_EQ(view.blob_start, result.region_start + c.found.blob_start);
        EXPECT_EQ(view.blob_size, c.found.blob_size);
        EXPECT_EQ(view.module_count, c.found.modules);
        // With no modules the table's place has no meaning, and the test leaves it open.
        if (c.found.modules > 0) {
            // The table's offset counts from the blob's start, not the region's; the two differ
            // when bytes come before the blob.
            EXPECT_EQ(view.table_start, view.blob_start + c.found.table_offset);
        }
        EXPECT_EQ(view.entry_point, c.found.entry_point);
        EXPECT_EQ(view.flags, c.found.flags);
    }
}

// The line appears from verbosity 2 on. A module_table of 104 bytes counts as 2 modules, so a
// record takes 52. Zero flags print as a plain 0, without the 0x prefix. Entry 7 is accepted here
// although there are no modules.
TEST(ReadBundle, VerboseLine) {
    const struct {
        int verbosity;
        offsets_header header;
        std::string warnings;
    } cases[] = {
        {1, {.blob_size = 104, .module_table = {0, 104}, .entry_point = 1, .flags = 5}, ""},
        {2, {.blob_size = 104, .module_table = {0, 104}, .entry_point = 1, .flags = 5},
         std::string(ombrix::program_short_name()) + ": blob 104 bytes, 2 modules, entry 1, flags 0x5\n"},
        {3, {.blob_size = 104, .entry_point = 7}, std::string(ombrix::program_short_name()) + ": blob 104 bytes, 0 modules, entry 7, flags 0\n"},
        {2, {.blob_size = 104, .flags = 0xFFFFFFFF}, std::string(ombrix::program_short_name()) + ": blob 104 bytes, 0 modules, entry 0, flags 0xffffffff\n"},
    };
    for (const auto& c : cases) {
        // The 104 zero bytes are the whole blob, so a table of {0, 104} fills it with two all-zero
        // records.
        const region_holder region(region_of(bytes(104, 0), c.header));
        const read_result result = region.read(c.verbosity);
        ASSERT_TRUE(result.view.has_value());
        EXPECT_EQ(result.warnings, c.warnings);
    }
}

}  // namespace
