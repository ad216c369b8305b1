// SPDX-License-Identifier: BSD-2-Clause
// Module records: decoding, pointer checks (the cases are
// tests/support/pointer_cases.hpp's) and the display names of their bytes.
#include "bundle/records.hpp"

#include "bundle/reader.hpp"
#include "output/module_name.hpp"
#include "output/utf16.hpp"
#include "base/diagnostics.hpp"
#include "support/pointer_cases.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ombrix::enum_name;
using ombrix::enumeration;
using ombrix::module_record;
using ombrix::string_pointer;
using ombrix::testing::build_bundle;
using ombrix::testing::pointer_case;
using ombrix::testing::pointer_cases;
using ombrix::testing::pointer_message;

// Shifts the value down eight bits at a time and keeps the low byte, so the lowest byte goes first
// whatever the host's own order: 0x01020304 is appended as 04 03 02 01.
void put32(std::vector<unsigned char>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

TEST(DecodeModuleRecord, FieldsInRecordOrder) {
    // Two records; every field of the second holds a different value.
    std::vector<unsigned char> table(52, 0xEE);
    // Twelve words make 48 bytes, and the four single bytes after them bring the record to 52, the
    // same size as the 0xEE filler before it. Word 0 is 0x01020304 and word 1 is 0x02040609. The
    // bytes within a word differ too, so a wrong byte order shows as well as a swapped field.
    for (uint32_t i = 0; i < 12; ++i) put32(table, 0x01020304u * (i + 1) + i);
    table.insert(table.end(), {0xA1, 0xB2, 0xC3, 0xD4});
    ASSERT_EQ(table.size(), 104u);

    const module_record r = ombrix::decode_module_record(ombrix::current_records, table.data(), 1);
    // Repeats the formula that filled the table; change both together.
    const auto value = [](uint32_t i) { return 0x01020304u * (i + 1) + i; };
    const std::array<std::pair<const char*, string_pointer>, 6> pointers{{
        {"name", r.name},
        {"content", r.content},
        {"source_map", r.source_map},
        {"bytecode", r.bytecode},
        {"module_info", r.module_info},
        {"bytecode_origin", r.bytecode_origin},
    }};
    // Pointer i takes words 2i and 2i + 1, offset before length. For content, i is 1, so its
    // offset is word 2, 0x0306090E, and its length is word 3, 0x04080C13.
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(pointers[i].second.offset, value(2 * i)) << pointers[i].first;
        EXPECT_EQ(pointers[i].second.length, value(2 * i + 1)) << pointers[i].first;
    }
    EXPECT_EQ(r.encoding, 0xA1);
    EXPECT_EQ(r.loader, 0xB2);
    EXPECT_EQ(r.format, 0xC3);
    EXPECT_EQ(r.side, 0xD4);

    // Index 0 must give nothing but filler, which shows that the index, and not a fixed position,
    // selects the record.
    const module_record first = ombrix::decode_module_record(ombrix::current_records, table.data(), 0);
    EXPECT_EQ(first.name.offset, 0xEEEEEEEEu);
    EXPECT_EQ(first.side, 0xEE);
}

TEST(DecodeModuleRecord, ReadsUnalignedLittleEndian) {
    // One spare byte in front puts the record at an odd address, where reading it through a
    // uint32_t pointer would be undefined behaviour.
    std::vector<unsigned char> storage(1 + 52, 0);
    storage[1] = 0x78;
    storage[2] = 0x56;
    storage[3] = 0x34;
    storage[4] = 0x12;
    // The last of the four length bytes, counted from the spare byte. It lands in bits 24 to 31,
    // so this also covers a top byte with its high bit set.
    storage[5 + 3] = 0xFF;
    const module_record r = ombrix::decode_module_record(ombrix::current_records, storage.data() + 1, 0);
    EXPECT_EQ(r.name.offset, 0x12345678u);
    EXPECT_EQ(r.name.length, 0xFF000000u);
}

TEST(PointerIsValid, SumIsComputedIn64Bits) {
    const struct {
        uint32_t offset;
        uint32_t length;
        uint64_t blob_size;
        bool valid;
    } cases[] = {
        {0, 0, 0, true},
        {0xFFFFFFFF, 0, 0, true},  // empty pointers are valid anywhere
        {0, 1, 0, false},
        {5, 5, 10, true},
        {5, 6, 10, false},
        {10, 0, 10, true},
        {11, 0, 10, true},
        {0xFFFFFFFF, 1, 0xFFFFFFFFULL, false},
        {0xFFFFFFFF, 1, 0x100000000ULL, true},
        {0xFFFFFFFF, 1, 2, false},  // would be valid if the sum wrapped in 32 bits
        {1, 0xFFFFFFFF, 2, false},
        {0xFFFFFFFF, 0xFFFFFFFF, 0x1FFFFFFFEULL, true},
        {0xFFFFFFFF, 0xFFFFFFFF, 0x1FFFFFFFDULL, false},
    };
    // A range may end exactly at the blob's end: 5 + 5 fits in 10, while 5 + 6 does not. With
    // length 0 the offset is not held against the size, so 11 passes for a blob of 10. The largest
    // possible sum, 0x1FFFFFFFE, needs 33 bits.
    for (const auto& c : cases) {
        EXPECT_EQ(ombrix::pointer_is_valid({c.offset, c.length}, c.blob_size), c.valid)
            << "offset " << c.offset << ", length " << c.length << ", blob " << c.blob_size;
    }
}

// Turns the checker's exception into a value, so that a test can compare status and message. An
// empty result means the record passed; an exception of another type is not caught here and fails
// the test.
std::optional<ombrix::fatal_error> pointer_error(const module_record& record, uint64_t blob_size) {
    try {
        ombrix::check_module_pointers(record, blob_size);
    } catch (const ombrix::fatal_error& error) {
        return error;
    }
    return std::nullopt;
}

// Every case of the table, on the records as the writer encoded them: the
// changed record passes or ends the run with its message, the others pass.
TEST(CheckModulePointers, PointerCases) {
    for (const pointer_case& c : pointer_cases()) {
        SCOPED_TRACE(c.what);
        const std::string bundle = build_bundle(c.bundle);
        // Kept in a variable for as long as the view is used, since the view's table_start is
        // handed on as a raw pointer.
        const std::vector<unsigned char> region(bundle.begin(), bundle.end());
        const ombrix::bundle_view view = ombrix::read_bundle(region, 0, "app");
        // Stops here on a wrong count: with too few records the loop might never reach the changed
        // one, and the case would pass untested.
        ASSERT_EQ(view.module_count, c.bundle.modules.size());
        for (uint32_t index = 0; index < view.module_count; ++index) {
            const auto error = pointer_error(ombrix::decode_module_record(view.layout->records, view.table_start, index), view.blob_size);
            if (index != c.module || c.status == 0) {
                // The message after << is evaluated only when the expectation fails, which is when
                // error holds a value, so the empty optional is not dereferenced.
                EXPECT_FALSE(error.has_value()) << "record " << index << ": " << error->message;
                continue;
            }
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->status, c.status);
            EXPECT_EQ(error->message, c.message);
        }
    }
}

// Blobs no test can write: the checker is given the blob size whole.
TEST(CheckModulePointers, BlobSizesPast32Bits) {
    module_record record;
    // The range ends at 0x100000000, one more than 32 bits can hold. A blob of exactly that size
    // takes it, and one a byte smaller does not. The other pointers keep their defaults and must
    // not raise an error of their own.
    record.module_info = {0xFFFFFFFF, 1};
    EXPECT_FALSE(pointer_error(record, 0x100000000ULL).has_value());
    const auto error = pointer_error(record, 0xFFFFFFFFULL);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, pointer_message("module info", 0xFFFFFFFF, 1, 0xFFFFFFFFULL));
    EXPECT_FALSE(pointer_error(module_record{}, 0).has_value());
}

TEST(EnumName, NamesAndQuestionMarkBeyond) {
    // A name's position is its value: jsx is 0 and md is 20. A new name must go where its number
    // is, or the ones after it shift.
    const std::vector<std::string> loaders{"jsx",  "js",     "ts",     "tsx",    "css",   "file",
                                           "json", "jsonc",  "toml",   "wasm",   "napi",  "base64",
                                           "dataurl", "text", "bunsh", "sqlite", "sqlite_embedded",
                                           "html", "yaml",   "json5",  "md"};
    const struct {
        enumeration which;
        std::vector<std::string> names;
    } tables[] = {
        {enumeration::module_encoding, {"binary", "latin1", "utf16"}},
        {enumeration::module_loader, loaders},
        {enumeration::module_format, {"none", "esm", "cjs"}},
        {enumeration::module_side, {"server", "client"}},
    };
    for (const auto& t : tables) {
        // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not
        // end.
        for (int value = 0; value < 256; ++value) {
            const std::string expected =
                static_cast<size_t>(value) < t.names.size() ? t.names[static_cast<size_t>(value)] : "?";
            EXPECT_EQ(enum_name(t.which, static_cast<uint8_t>(value)), expected)
                << "enumeration " << static_cast<int>(t.which) << ", value " << value;
        }
    }
    // The first value past three of the lists, written as plain numbers so that they do not depend
    // on the lists above. They need changing when an enumeration grows.
    EXPECT_EQ(enum_name(enumeration::module_loader, 21), "?");
    EXPECT_EQ(enum_name(enumeration::module_side, 2), "?");
    EXPECT_EQ(enum_name(enumeration::module_encoding, 3), "?");
}

// A real bundle made by Bun: every record decodes to what Bun reported.
TEST(RealBunSection, RecordsMatchTheExpectedTable) {
    // Ends in a slash because file names are appended to it directly.
    const std::string dir = (ombrix::testing::source_dir / "tests/fixtures/real-bun/").string();
    std::ifstream section_file(dir + "bun-section.bin", std::ios::binary);
    ASSERT_TRUE(section_file) << dir;
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    const std::vector<unsigned char> section((std::istreambuf_iterator<char>(section_file)),
                                             std::istreambuf_iterator<char>());
    const ombrix::bundle_view view = ombrix::read_bundle(section, 0, "app");

    std::ifstream expected(dir + "expected.tsv");
    ASSERT_TRUE(expected);
    std::string line;
    uint32_t rows = 0;
    while (std::getline(expected, line)) {
        std::istringstream fields(line);
        uint32_t index;
        std::string name, encoding, loader, format, side, file;
        uint32_t content_length, source_map_length;
        char tab;
        fields >> index;
        // Takes the one tab after the index, so that getline can then read the name up to the next
        // tab, spaces included. The later columns are split at whitespace, so none of them may be
        // empty or contain a space.
        fields.get(tab);
        std::getline(fields, name, '\t');
        fields >> content_length >> encoding >> loader >> format >> side >> source_map_length >> file;
        ASSERT_FALSE(fields.fail()) << line;
        // Rows must be numbered from 0 without gaps or repeats. With the final count, this means
        // each record is compared exactly once.
        ASSERT_EQ(index, rows);
        ++rows;
        ASSERT_LT(index, view.module_count);

        const module_record record = ombrix::decode_module_record(view.layout->records, view.table_start, index);
        // Must come before the spans below, which add offsets from the record to blob_start. A bad
        // pointer throws here and fails the test.
        ombrix::check_module_pointers(record, view.blob_size);
        const std::span<const unsigned char> stored(view.blob_start + record.name.offset, record.name.length);
        EXPECT_EQ(ombrix::stored_name(stored), name);
        EXPECT_EQ(record.content.length, content_length) << name;
        EXPECT_EQ(enum_name(enumeration::module_encoding, record.encoding), encoding) << name;
        EXPECT_EQ(enum_name(enumeration::module_loader, record.loader), loader) << name;
        EXPECT_EQ(enum_name(enumeration::module_format, record.format), format) << name;
        EXPECT_EQ(enum_name(enumeration::module_side, record.side), side) << name;
        EXPECT_EQ(record.source_map.length, source_map_length) << name;

        // A dash marks a record with no source file to compare; its other columns have been
        // checked by now.
        if (file == "-") continue;
        std::ifstream original(dir + "app/" + file, std::ios::binary);
        ASSERT_TRUE(original) << file;
        const std::vector<unsigned char> wanted((std::istreambuf_iterator<char>(original)),
                                                std::istreambuf_iterator<char>());
        const std::span<const unsigned char> content(view.blob_start + record.content.offset,
                                                     record.content.length);
        // The stored bytes are UTF-16 here and the file is compared as UTF-8, so they are
        // converted first. Content in another encoding must equal the file byte for byte.
        if (record.encoding == ombrix::encoding_utf16) {
            const ombrix::utf8_buffer converted = ombrix::utf16le_to_utf8(name, content);
            const auto text = converted.view();
            EXPECT_EQ(std::vector<unsigned char>(text.begin(), text.end()), wanted) << name;
        } else {
            EXPECT_EQ(std::vector<unsigned char>(content.begin(), content.end()), wanted) << name;
        }
    }
    // Catches a table that stops early, which the loop alone would accept.
    EXPECT_EQ(rows, view.module_count);
}

}  // namespace
