// SPDX-License-Identifier: BSD-2-Clause
// Finding the trailer, and validating the offsets header before any module is read.
#include "bundle/reader.hpp"
#include "bundle/trailer.hpp"

#include "base/diagnostics.hpp"

#include "bundle_writer.hpp"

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
using ombrix::writer::encode_header;
using ombrix::writer::offsets_header;

const std::string trailer(ombrix::writer::bun_trailer);

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

bytes operator+(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The region in a heap block of exactly its size, so that the sanitizer sees
// any read past its end.
std::optional<size_t> trailer_in(const bytes& region) {
    auto block = std::make_unique<unsigned char[]>(region.size());
    if (!region.empty()) std::memcpy(block.get(), region.data(), region.size());
    return find_trailer({block.get(), region.size()});
}

TEST(FindTrailer, LastCompleteTrailerInTheRegion) {
    const bytes t = text(trailer);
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
        {"a near miss after the trailer", t + text("\n---- Bun? ----\n"), 0},
        {"only newlines", bytes(100, '\n'), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trailer_in(c.region), c.offset) << c.what;
    }
}

TEST(FindTrailer, StrayNewlinesAtEveryDistance) {
    // A trailer at `start`, a stray newline `gap` bytes after its end, and
    // more bytes after that: the newlines met first must not hide the trailer.
    for (size_t start = 0; start < 20; ++start) {
        for (size_t gap = 0; gap < 20; ++gap) {
            for (size_t tail = 0; tail < 20; tail += 3) {
                const bytes region =
                    bytes(start, 'x') + text(trailer) + bytes(gap, 'y') + text("\n") + bytes(tail, 'z');
                ASSERT_EQ(trailer_in(region), start) << "start " << start << ", gap " << gap << ", tail " << tail;
            }
        }
    }
    // The trailer's own closing newline is met first when bytes follow it.
    EXPECT_EQ(trailer_in(text(trailer) + bytes(20, 'x')), 0u);
    EXPECT_EQ(trailer_in(bytes(1, 'x') + text(trailer) + bytes(20, 'x')), 1u);
}

TEST(FindTrailer, ManyNewlinesBeforeALateTrailer) {
    bytes region(100000, '\n');
    region = region + text(trailer) + bytes(1000, '\n');
    EXPECT_EQ(trailer_in(region), 100000u);
}

// A bundle region: junk, blob, offsets header, trailer, junk.
bytes header_bytes(const offsets_header& h) { return text(encode_header(h)); }

bytes region_of(const bytes& before_header, const offsets_header& h, const bytes& after = {}) {
    return before_header + header_bytes(h) + text(trailer) + after;
}

struct read_result {
    std::optional<ombrix::bundle_view> view;
    std::optional<ombrix::fatal_error> error;
    std::string warnings;
    const unsigned char* region_start = nullptr;
};

// Keeps the region alive for the view's pointers.
struct region_holder {
    std::unique_ptr<unsigned char[]> block;
    size_t size = 0;
    explicit region_holder(const bytes& region)
        : block(std::make_unique<unsigned char[]>(region.size())), size(region.size()) {
        if (!region.empty()) std::memcpy(block.get(), region.data(), region.size());
    }
    read_result read(int verbosity = 0) const {
        read_result result;
        result.region_start = block.get();
        testing::internal::CaptureStderr();
        try {
            result.view = read_bundle({block.get(), size}, verbosity);
        } catch (const ombrix::fatal_error& error) {
            result.error = error;
        }
        result.warnings = testing::internal::GetCapturedStderr();
        return result;
    }
};

TEST(ReadBundle, RefusedHeaders) {
    const bytes table(52, 0);
    const struct {
        const char* what;
        bytes region;
        std::string message;
    } cases[] = {
        {"no trailer", text("just some bytes, no trailer here at all"),
         "no Bun trailer found: not a Bun standalone binary"},
        {"shorter than a trailer", text("\n---- Bun!"), "no Bun trailer found: not a Bun standalone binary"},
        {"no room for the header", bytes(31, 'x') + text(trailer),
         "truncated payload: no room for the offsets header"},
        {"blob one byte too large", region_of(bytes(10, 0), {.blob_size = 11}),
         "blob size 11 exceeds the 10 bytes before the header"},
        {"blob size in 64 bits", region_of({}, {.blob_size = 0x100000000ULL}),
         "blob size 4294967296 exceeds the 0 bytes before the header"},
        {"table length 51", region_of(bytes(60, 0), {.blob_size = 60, .module_table = {0, 51}}),
         "module table length 51 is not a multiple of 52"},
        {"table length 53", region_of(bytes(60, 0), {.blob_size = 60, .module_table = {0, 53}}),
         "module table length 53 is not a multiple of 52"},
        {"table past the blob", region_of(bytes(60, 0), {.blob_size = 60, .module_table = {9, 52}}),
         "module table: offset 9 plus length 52 exceeds blob size 60"},
        {"table offset wraps in 32 bits",
         region_of(bytes(60, 0), {.blob_size = 60, .module_table = {0xFFFFFFFF, 52}}),
         "module table: offset 4294967295 plus length 52 exceeds blob size 60"},
        {"argv of one byte in an empty blob", region_of({}, {.argv = {0, 1}}),
         "argv: offset 0 plus length 1 exceeds blob size 0"},
        {"argv past the blob", region_of(bytes(8, 0), {.blob_size = 8, .argv = {4, 5}}),
         "argv: offset 4 plus length 5 exceeds blob size 8"},
        {"entry point equal to the count",
         region_of(table, {.blob_size = 52, .module_table = {0, 52}, .entry_point = 1}),
         "entry point index 1 is beyond the 1 modules"},
        // The header checks come in a fixed order.
        {"blob size before table length", region_of({}, {.blob_size = 1, .module_table = {0, 51}}),
         "blob size 1 exceeds the 0 bytes before the header"},
        {"table length before table pointer", region_of({}, {.module_table = {5, 53}}),
         "module table length 53 is not a multiple of 52"},
        {"table before argv", region_of({}, {.module_table = {0, 52}, .argv = {0, 1}}),
         "module table: offset 0 plus length 52 exceeds blob size 0"},
        {"argv before entry point", region_of(table, {.blob_size = 52, .module_table = {0, 52}, .entry_point = 9,
                                                      .argv = {0, 53}}),
         "argv: offset 0 plus length 53 exceeds blob size 52"},
        // Only the last trailer counts, even when an earlier one would do.
        {"valid bundle before the last trailer", region_of(bytes(5, 0), {.blob_size = 5}) +
                                                     region_of({}, {.blob_size = 1000}),
         "blob size 1000 exceeds the 53 bytes before the header"},
    };
    for (const auto& c : cases) {
        const region_holder region(c.region);
        const read_result result = region.read();
        ASSERT_TRUE(result.error.has_value()) << c.what;
        EXPECT_EQ(result.error->status, 65) << c.what;
        EXPECT_EQ(result.error->message, c.message) << c.what;
    }
}

TEST(ReadBundle, AcceptedHeaders) {
    bytes two_records(104, 0);
    const struct {
        const char* what;
        bytes before;  // everything before the blob
        bytes blob;
        offsets_header header;
        bytes after;
        uint32_t modules;
    } cases[] = {
        {"header and trailer only, any entry point", {}, {}, {.entry_point = 99}, {}, 0},
        {"empty table at an offset past the blob", {}, {}, {.module_table = {0xFFFFFFFF, 0}}, {}, 0},
        {"empty argv at any offset", {}, {}, {.argv = {0xFFFFFFFF, 0}}, {}, 0},
        {"blob exactly the room before the header", {}, bytes(20, 1), {.blob_size = 20}, {}, 0},
        {"blob after other bytes", bytes(7, 'x'), bytes(20, 1), {.blob_size = 20}, {}, 0},
        {"bytes after the trailer", {}, bytes(4, 1), {.blob_size = 4}, text("after\n\n"), 0},
        {"entry point count - 1", {}, two_records,
         {.blob_size = 104, .module_table = {0, 104}, .entry_point = 1}, {}, 2},
        {"table at the end of the blob", {}, bytes(3, 0) + two_records,
         {.blob_size = 107, .module_table = {3, 104}}, {}, 2},
    };
    for (const auto& c : cases) {
        const region_holder region(region_of(c.before + c.blob, c.header, c.after));
        const read_result result = region.read();
        ASSERT_FALSE(result.error.has_value()) << c.what << ": " << result.error->message;
        const ombrix::bundle_view& view = *result.view;
        EXPECT_EQ(view.blob_start, result.region_start + c.before.size()) << c.what;
        EXPECT_EQ(view.blob_size, c.header.blob_size) << c.what;
        EXPECT_EQ(view.module_count, c.modules) << c.what;
        EXPECT_EQ(view.entry_point, c.header.entry_point) << c.what;
        if (c.modules > 0) {
            EXPECT_EQ(view.table_start, view.blob_start + c.header.module_table.offset) << c.what;
        }
        EXPECT_EQ(result.warnings, "") << c.what;
    }
}

TEST(ReadBundle, BlobIsMeasuredBackFromTheLastTrailer) {
    // An earlier, complete bundle is ignored.
    const bytes first = region_of(bytes(4, 'a'), {.blob_size = 4});
    const bytes second_blob = bytes(6, 'b');
    const region_holder region(first + second_blob + header_bytes({.blob_size = 6, .flags = 5}) + text(trailer));
    const read_result result = region.read();
    ASSERT_TRUE(result.view.has_value());
    EXPECT_EQ(result.view->blob_start, result.region_start + first.size());
    EXPECT_EQ(result.view->blob_size, 6u);
    EXPECT_EQ(result.view->flags, 5u);
}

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
        const region_holder region(region_of(bytes(104, 0), c.header));
        const read_result result = region.read(c.verbosity);
        ASSERT_TRUE(result.view.has_value());
        EXPECT_EQ(result.warnings, c.warnings);
    }
}

}  // namespace
