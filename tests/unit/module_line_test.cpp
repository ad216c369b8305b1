// SPDX-License-Identifier: BSD-2-Clause
// Module lines on standard output: which line each mode and verbosity
// prints, and the fields of a detailed one.
#include "passes/module_line.hpp"

#include "bundle/reader.hpp"
#include "bundle/records.hpp"
#include "support/report_grid_cases.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using ombrix::testing::line_kind;

// The first four arguments are in the order a detailed line prints them: 13, 0, 1, 0 comes out as
// text/none/latin1/server. The source map's offset is fixed at 0, since these tests vary its
// length alone.
ombrix::module_record record_with(uint8_t loader, uint8_t format, uint8_t encoding, uint8_t side,
                                  uint32_t source_map_length) {
    ombrix::module_record record;
    record.loader = loader;
    record.format = format;
    record.encoding = encoding;
    record.side = side;
    record.source_map = {0, source_map_length};
    return record;
}

std::string module_line(bool list, int verbosity, const std::string& path, uint64_t size,
                        const ombrix::module_record& record, uint32_t index, uint32_t entry_point) {
    const ombrix::print_mode mode = ombrix::print_mode_for(list, verbosity);
    ombrix::bundle_view view;
    // The entry point is the one field of the view these tests set; it is compared with the index
    // to decide on the [entry] mark.
    view.entry_point = entry_point;
    testing::internal::CaptureStdout();
    ombrix::print_module_line(mode, path, size, record, index, view);
    // The capture works on the file descriptor, so text still in stdio's buffer has to be written
    // out before it is read back.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(PrintModuleLine, ModeAndVerbosityChooseTheLine) {
    // Printed below as index 1 with entry point 0, so the detailed line carries no [entry] mark,
    // and the zero source map length leaves out the other mark.
    const auto record = record_with(13, 0, 1, 0, 0);
    const std::string plain = "./a.txt\n";
    const std::string detailed = "./a.txt (207 bytes, text/none/latin1/server)\n";
    for (const auto& c : ombrix::testing::report_grid_cases()) {
        // Any kind other than plain and detailed expects no output at all.
        const std::string expected = c.lines == line_kind::plain      ? plain
                                     : c.lines == line_kind::detailed ? detailed
                                                                      : "";
        EXPECT_EQ(module_line(c.list, c.verbosity, "./a.txt", 207, record, 1, 0), expected) << c.what;
    }
}

TEST(PrintModuleLine, DetailedLineFields) {
    // The row with index and entry point both 7 shows that the mark comes from their being equal,
    // not from index 0. A source map of a single byte already counts. Loader 20 still has a name
    // while 21 prints as "?", and the size 0x100000000 would print as 0 if cut to 32 bits.
    const struct {
        ombrix::module_record record;
        uint32_t index;
        uint32_t entry_point;
        uint64_t size;
        std::string expected;
    } cases[] = {
        {record_with(13, 0, 0, 0, 0), 0, 0, 43, "./p (43 bytes, text/none/binary/server) [entry]\n"},
        {record_with(2, 1, 2, 1, 326), 3, 0, 0, "./p (0 bytes, ts/esm/utf16/client) [has source map]\n"},
        {record_with(0, 2, 1, 0, 1), 7, 7, 5, "./p (5 bytes, jsx/cjs/latin1/server) [entry] [has source map]\n"},
        // Values beyond the tables.
        {record_with(21, 3, 3, 7, 0), 1, 0, 1, "./p (1 bytes, ?/?/?/?)\n"},
        {record_with(20, 0, 0, 2, 0), 1, 0, 1, "./p (1 bytes, md/none/binary/?)\n"},
        // Sizes beyond 32 bits.
        {record_with(5, 0, 0, 0, 0), 1, 0, 0x100000000ULL, "./p (4294967296 bytes, file/none/binary/server)\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(module_line(true, 1, "./p", c.size, c.record, c.index, c.entry_point), c.expected);
    }
}

// Control bytes become a backslash and three octal digits: byte 1 gives \001 and a tab, byte 9,
// gives \011. The slash between directories stays as it is, and both kinds of line escape the path
// alike.
TEST(PrintModuleLine, PathIsEscaped) {
    const auto record = record_with(13, 0, 0, 0, 0);
    EXPECT_EQ(module_line(true, 0, "out\x01/a\tb", 1, record, 0, 0), "out\\001/a\\011b\n");
    EXPECT_EQ(module_line(true, 1, "out\x01/a\tb", 1, record, 0, 0),
              "out\\001/a\\011b (1 bytes, text/none/binary/server) [entry]\n");
}

}  // namespace
