// SPDX-License-Identifier: BSD-2-Clause
// Which generation of Bun's header and records a bundle is read as: decided
// from its bytes alone, today's unless exactly one older one fits; and an
// older one read and checked whole.
#include "bundle/layouts.hpp"
#include "bundle/reader.hpp"
#include "bundle/trailer.hpp"

#include "base/diagnostics.hpp"

#include "bundle_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using ombrix::writer::build_bundle;
using ombrix::writer::bun_generation;
using ombrix::writer::bundle_plan;
using ombrix::writer::layout_bundle;
using ombrix::writer::module_plan;
using ombrix::writer::pointer;

// What the -v line names; today's has none and is named here by its range.
std::string layout_of(const std::string& bundle) {
    // Exactly the region's size, so that the sanitizer sees a read past it.
    auto block = std::make_unique<unsigned char[]>(bundle.size());
    std::memcpy(block.get(), bundle.data(), bundle.size());
    const std::span<const unsigned char> region(block.get(), bundle.size());
    // The trailer's position is found first because choose_layout needs it beside the region. A
    // bundle without one gives a text that matches no version range, so a test comparing the two
    // fails with a readable message.
    const auto trailer = ombrix::find_trailer(region);
    if (!trailer) return "no trailer";
    return std::string(ombrix::choose_layout(region, *trailer).versions);
}

// `count` modules named as Bun names them, each with a short content.
std::vector<module_plan> modules(size_t count, const std::string& root = "/$bunfs/root/") {
    std::vector<module_plan> out;
    for (size_t i = 0; i < count; ++i) {
        // With the default root, module 0 is named "/$bunfs/root/m0.js" and holds "c0". The index
        // keeps names and contents distinct within a bundle.
        out.push_back({.name = root + "m" + std::to_string(i) + ".js", .content = "c" + std::to_string(i)});
    }
    return out;
}

// Sets just the generation and the modules and leaves the other fields at their defaults. Tests
// then change single fields of the returned plan, so that a bundle is spoiled in one known place.
bundle_plan made_by(bun_generation g, size_t count, const std::string& root = "/$bunfs/root/") {
    return {.generation = g, .modules = modules(count, root)};
}

TEST(ChooseLayout, EachGenerationIsReadAsItself) {
    const struct {
        bun_generation generation;
        const char* root;
        const char* versions;
    } cases[] = {
        {bun_generation::a0, "compiled://root/./", "0.6.0 to 0.6.6"},
        {bun_generation::a, "compiled://root/", "0.6.10 to 1.1.21"},
        {bun_generation::a, "/$bunfs/root/", "0.6.10 to 1.1.21"},
        {bun_generation::b, "/$bunfs/root/", "1.1.22 to 1.1.29"},
        {bun_generation::b, "B:/~BUN/root/", "1.1.22 to 1.1.29"},
        {bun_generation::c, "B:\\~BUN\\root\\", "1.1.30 to 1.2.20"},
        {bun_generation::d, "/$bunfs/root/", "1.2.21 to 1.3.8"},
        {bun_generation::e, "/$bunfs/root/", "1.3.9 on"},
    };
    for (const auto& c : cases) {
        // For records of 28, 32, 36 and 52 bytes, these counts give table lengths that no other of
        // the four sizes divides: five 36-byte records make 180 bytes, which is no multiple of 28,
        // 32 or 52. Ambiguous lengths are left to the next test.
        for (const size_t count : {1, 2, 5}) {
            SCOPED_TRACE(std::string(c.root) + " " + c.versions + ", " + std::to_string(count) + " modules");
            // Generations c and d both have 36-byte records, so the table's length cannot tell
            // these two apart; the expected ranges still differ.
            EXPECT_EQ(layout_of(build_bundle(made_by(c.generation, count, c.root))), c.versions);
        }
    }
}

// Table lengths that are whole numbers of two generations' records, as
// real executables have them.
TEST(ChooseLayout, TableLengthsOfTwoRecordSizes) {
    // A length that divides evenly proves nothing here. Thirteen 36-byte records also pass for
    // nine of 52, but at that stride the second record would start at byte 52, which is 16 bytes
    // into the real second one, and its fields would be read from the wrong places.
    const struct {
        const char* what;
        bun_generation generation;
        size_t count;
        const char* versions;
    } cases[] = {
        {"468 = 13 x 36 = 9 x 52, 36-byte records", bun_generation::d, 13, "1.2.21 to 1.3.8"},
        {"468 = 13 x 36 = 9 x 52, 52-byte records", bun_generation::e, 9, "1.3.9 on"},
        {"936 = 26 x 36 = 18 x 52, 36-byte records", bun_generation::d, 26, "1.2.21 to 1.3.8"},
        {"224 = 7 x 32 = 8 x 28, 32-byte records", bun_generation::a, 7, "0.6.10 to 1.1.21"},
        {"224 = 7 x 32 = 8 x 28, 28-byte records", bun_generation::b, 8, "1.1.22 to 1.1.29"},
        {"288 = 9 x 32 = 8 x 36, 32-byte records", bun_generation::a, 9, "0.6.10 to 1.1.21"},
        {"288 = 9 x 32 = 8 x 36, 36-byte records", bun_generation::c, 8, "1.1.30 to 1.2.20"},
        {"252 = 9 x 28 = 7 x 36, 28-byte records", bun_generation::b, 9, "1.1.22 to 1.1.29"},
        {"252 = 9 x 28 = 7 x 36, 36-byte records", bun_generation::c, 7, "1.1.30 to 1.2.20"},
        {"1872 = 52 x 36 = 36 x 52, 52-byte records", bun_generation::e, 36, "1.3.9 on"},
        {"1872 = 52 x 36 = 36 x 52, 36-byte records", bun_generation::d, 52, "1.2.21 to 1.3.8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(layout_of(build_bundle(made_by(c.generation, c.count))), c.versions);
    }
}

// Whatever does not single out one older generation is read as today's, and
// so behaves as it always has.
TEST(ChooseLayout, TodaysUnlessExactlyOneOlderFits) {
    const std::string root = "/$bunfs/";
    // Seven 32-byte records or eight 28-byte ones, every name pointer in
    // both readings {8, 8}, over a blob that says "/$bunfs/" at offset 8.
    std::string both = root + root + root + root;
    // The table is 56 words, all of them 8, so a name pointer read at any word boundary is offset
    // 8, length 8, whatever the record size. The blob is the 8-byte root four times over, so that
    // range holds exactly one root.
    for (int i = 0; i < 224 / 4; ++i) both += ombrix::writer::le32(8);
    // The right side is built before anything is appended, so both.size() is still 256 here: 32
    // bytes of blob and 224 of table. The table's offset 32, its length 224, entry 0 and a zero
    // last word follow, 24 bytes of header in all, and then the trailer.
    both += ombrix::writer::le64(both.size()) + ombrix::writer::le32(32) + ombrix::writer::le32(224) +
            ombrix::writer::le32(0) + ombrix::writer::le32(0) + std::string(ombrix::writer::bun_trailer);

    // Each of these four plans has one field changed from what made_by gives, so that field alone
    // costs the older layout its fit. Here the names on either side keep their root, and one bad
    // name of three is enough.
    bundle_plan no_name(made_by(bun_generation::a, 3));
    no_name.modules[1].name = "root/m1.js";
    bundle_plan empty_name(made_by(bun_generation::c, 3));
    empty_name.modules[2].name_pointer = pointer{0, 0};
    bundle_plan name_out(made_by(bun_generation::b, 3));
    // The offset is valid; it is the length of 65535 that runs past a blob of three short names
    // and contents.
    name_out.modules[0].name_pointer = pointer{0, 0xFFFF};
    bundle_plan entry_out(made_by(bun_generation::a, 3));
    // Three modules have indices 0 to 2, so 3 is the first value outside the table.
    entry_out.entry_point = 3;

    const struct {
        const char* what;
        std::string bundle;
    } cases[] = {
        {"today's with names as the tests write them", build_bundle({.modules = {{.name = "a.txt", .content = "x"}}})},
        {"today's without modules", build_bundle({})},
        {"an older one without modules", build_bundle({.generation = bun_generation::a})},
        {"an older one whose names lack Bun's root", build_bundle(made_by(bun_generation::c, 4, "root/"))},
        {"an older one with one name lacking it", build_bundle(no_name)},
        {"an older one with an empty name", build_bundle(empty_name)},
        {"an older one with a name past the blob", build_bundle(name_out)},
        {"an older one with its entry past the table", build_bundle(entry_out)},
        {"one that 32- and 28-byte records both fit", both},
        {"a trailer alone", std::string(ombrix::writer::bun_trailer)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same answer covers two situations, no older layout fitting and more than one
        // fitting, so a pass does not show which of them a case met. The loop below settles that
        // for the ambiguous bundle.
        EXPECT_EQ(layout_of(c.bundle), "1.3.9 on");
    }
    // Each of the two alone would have been read as such.
    for (const bun_generation g : {bun_generation::a, bun_generation::b}) {
        // Without this check the ambiguous case could pass for the wrong reason: if neither record
        // size fitted, the bundle would be read as today's just the same.
        bool fits = false;
        const std::vector<unsigned char> region(both.begin(), both.end());
        // The bundle was built to end in the trailer, so its position is the size less the
        // trailer's length, independent of find_trailer.
        const size_t trailer = region.size() - ombrix::writer::bun_trailer.size();
        for (const ombrix::bun_layout& layout : ombrix::older_layouts()) {
            // Layouts are matched by record size, and one fitting layout of that size is enough.
            if (layout.records.size == ombrix::writer::record_size_of(g)) {
                fits = fits || ombrix::layout_fits(region, trailer, layout);
            }
        }
        EXPECT_TRUE(fits) << ombrix::writer::record_size_of(g);
    }
}

// Folds everything read_bundle shows into one string: what it wrote to standard error, then either
// "read" or the status and message of the fatal error, as in "65 argv: ...". Stray output before a
// failure therefore breaks the comparison too.
std::string failure_of(const std::string& bundle, int verbosity = 0) {
    const std::vector<unsigned char> region(bundle.begin(), bundle.end());
    testing::internal::CaptureStderr();
    try {
        (void)ombrix::read_bundle(region, verbosity, "app");
    } catch (const ombrix::fatal_error& error) {
        // The capture has to be ended on this path as well as on the normal one, since GoogleTest
        // allows one standard error capture at a time and the next call starts another.
        return testing::internal::GetCapturedStderr() + std::to_string(error.status) + " " + error.message;
    }
    return testing::internal::GetCapturedStderr() + "read";
}

// An older generation's bundle is refused whole, before any of its modules,
// for what today's would be refused at that module's turn.
TEST(ReadBundle, AnOlderLayoutIsCheckedWhole) {
    bundle_plan content_out(made_by(bun_generation::c, 3));
    content_out.modules[2].content_pointer = pointer{0, 0x10000};
    bundle_plan map_out(made_by(bun_generation::a, 2));
    // Offset 4294967295 plus length 1 is 4294967296, which would wrap to 0 in 32 bits and look
    // like a range inside the blob. The bytecode pointer below reaches the same sum from the other
    // side, with a small offset and a huge length.
    map_out.modules[1].source_map_pointer = pointer{0xFFFFFFFF, 1};
    bundle_plan bytecode_out(made_by(bun_generation::d, 2));
    bytecode_out.modules[0].bytecode_pointer = pointer{1, 0xFFFFFFFF};
    bundle_plan shared(made_by(bun_generation::b, 3));
    // The layout is computed while the plan is still unchanged, which gives the place of module
    // 0's content; module 2 is then pointed at those same bytes.
    shared.modules[2].content_pointer = layout_bundle(shared).modules[0].content;
    bundle_plan argv_out(made_by(bun_generation::d, 2));
    argv_out.argv = pointer{0, 0x10000};
    // Blob sizes in the expected messages come from the writer's layout of the same plan, so they
    // stay right if names or contents change length.
    const uint64_t blob = layout_bundle(content_out).blob_size;

    const struct {
        const char* what;
        bundle_plan plan;
        std::string failure;
    } cases[] = {
        {"content past the blob", content_out,
         "65 module content: offset 0 plus length 65536 exceeds blob size " + std::to_string(blob)},
        {"source map past the blob", map_out,
         "65 module source map: offset 4294967295 plus length 1 exceeds blob size " +
             std::to_string(layout_bundle(map_out).blob_size)},
        {"bytecode past the blob", bytecode_out,
         "65 module bytecode: offset 1 plus length 4294967295 exceeds blob size " +
             std::to_string(layout_bundle(bytecode_out).blob_size)},
        {"shared contents", shared, "65 contents of modules 0 and 2 overlap"},
        {"argv past the blob", argv_out,
         "65 argv: offset 0 plus length 65536 exceeds blob size " + std::to_string(layout_bundle(argv_out).blob_size)},
        {"a sound one", made_by(bun_generation::a0, 2), "read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Just read_bundle runs here, with no step for single modules after it, so a fault in the
        // last record, as in the content case, has to be found by the reader itself.
        EXPECT_EQ(failure_of(build_bundle(c.plan)), c.failure);
    }
}

TEST(ReadBundle, TheLayoutLineAtVerbosityOneAndTheFieldsAnOlderLayoutLacks) {
    bundle_plan plan(made_by(bun_generation::a, 2));
    plan.flags = 0x5;  // the unused last word: not flags
    // Not 0, so that "entry 1" in the blob line shows the field was really read.
    plan.entry_point = 1;
    const std::string bundle = build_bundle(plan);
    const std::string name = ombrix::program_short_name();
    const std::string layout_line = name + ": app: Bun 0.6.10 to 1.1.21 layout (24-byte header, 32-byte records)\n";
    const std::string blob_line = name + ": blob " + std::to_string(layout_bundle(plan).blob_size) +
                                  " bytes, 2 modules, entry 1, flags 0\n";
    // Verbosity adds lines without replacing any: 0 prints nothing, 1 the layout line, 2 the
    // layout line and then the blob line.
    EXPECT_EQ(failure_of(bundle, 0), "read");
    EXPECT_EQ(failure_of(bundle, 1), layout_line + "read");
    EXPECT_EQ(failure_of(bundle, 2), layout_line + blob_line + "read");
    // Today's says nothing more.
    EXPECT_EQ(failure_of(build_bundle(made_by(bun_generation::e, 1)), 1), "read");

    const std::vector<unsigned char> region(bundle.begin(), bundle.end());
    const ombrix::bundle_view view = ombrix::read_bundle(region, 0, "app");
    // Index 1 rather than 0, because the first record starts at the same place whatever the record
    // size; the second is found 32 bytes in only if the layout's own size is used.
    const ombrix::module_record record = ombrix::decode_module_record(view.layout->records, view.table_start, 1);
    EXPECT_EQ(record.loader, ombrix::writer::loader_js);
    // Absent is not the same as zero: a stored 0 has a meaning of its own in each of these three
    // fields, being printed as binary, none and server in module lines.
    EXPECT_FALSE(record.encoding.has_value());
    EXPECT_FALSE(record.format.has_value());
    EXPECT_FALSE(record.side.has_value());
    // Bytecode has no absent state here; a length of 0 stands for having none.
    EXPECT_EQ(record.bytecode.length, 0u);
    EXPECT_EQ(view.module_count, 2u);
}

}  // namespace
