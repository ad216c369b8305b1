// SPDX-License-Identifier: BSD-2-Clause
// Escaping names for display, module lines on stdout and summaries on stderr.
#include "report/display.hpp"

#include "bundle/reader.hpp"
#include "bundle/records.hpp"
#include "report/module_line.hpp"
#include "report/summary.hpp"

#include "base/diagnostics.hpp"
#include "support/report_grid_cases.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

using ombrix::escape_for_display;
using ombrix::testing::line_kind;

TEST(EscapeForDisplay, ControlBytesBecomeOctal) {
    const struct {
        std::string_view text;
        std::string_view shown;
    } cases[] = {
        {"\t\n\x1b", "\\011\\012\\033"},
        {"\x7f", "\\177"},
        {"\xc3\xa9", "\xc3\xa9"},
        {"a\\b", "a\\b"},
        {"\x80\xff", "\\200\xff"},
        {" ~", " ~"},
        {"a\rb\x01", "a\\015b\\001"},
        {std::string_view("\0", 1), "\\000"},
        {"\x1f", "\\037"},
        {"", ""},
        {"dir/na\tme.js", "dir/na\\011me.js"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_for_display(c.text), c.shown) << "input of " << c.text.size() << " bytes";
    }
}

TEST(EscapeForDisplay, EveryByteValue) {
    // Alone, a byte of 0x80 or above is no UTF-8: only the C1 range is escaped.
    for (int value = 0; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        std::string expected(1, byte);
        if (value < 0x20 || (value >= 0x7F && value <= 0x9F)) {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", value);
            expected = octal;
        }
        EXPECT_EQ(escape_for_display(std::string_view(&byte, 1)), expected) << "byte " << value;
    }
}

TEST(EscapeForDisplay, C1AndBidirectionalControlsBecomeOctalByteByByte) {
    const struct {
        std::string_view text;
        std::string_view shown;
    } cases[] = {
        // C1 controls as UTF-8, up to the boundary with U+00A0.
        {"\xc2\x80", "\\302\\200"},
        {"\xc2\x9b" "31m", "\\302\\23331m"},
        {"\xc2\x9d" "0;t", "\\302\\2350;t"},
        {"\xc2\x9f", "\\302\\237"},
        {"\xc2\xa0", "\xc2\xa0"},
        {"\xc3\xa9", "\xc3\xa9"},
        // Bidirectional controls and their neighbours.
        {"\xd8\x9b", "\xd8\x9b"},                            // U+061B
        {"\xd8\x9c", "\\330\\234"},                        // U+061C
        {"\xd8\x9d", "\xd8\x9d"},                            // U+061D
        {"\xe2\x80\x8d", "\xe2\x80\x8d"},                    // U+200D
        {"\xe2\x80\x8e", "\\342\\200\\216"},              // U+200E
        {"\xe2\x80\x8f", "\\342\\200\\217"},              // U+200F
        {"\xe2\x80\x90", "\xe2\x80\x90"},                    // U+2010
        {"\xe2\x80\xa9", "\xe2\x80\xa9"},                    // U+2029
        {"\xe2\x80\xaa", "\\342\\200\\252"},              // U+202A
        {"\xe2\x80\xad", "\\342\\200\\255"},              // U+202D
        {"\xe2\x80\xae", "\\342\\200\\256"},              // U+202E
        {"\xe2\x80\xaf", "\xe2\x80\xaf"},                    // U+202F
        {"\xe2\x81\xa5", "\xe2\x81\xa5"},                    // U+2065
        {"\xe2\x81\xa6", "\\342\\201\\246"},              // U+2066
        {"\xe2\x81\xa9", "\\342\\201\\251"},              // U+2069
        {"\xe2\x81\xaa", "\xe2\x81\xaa"},                    // U+206A
        {"root/\xe2\x80\xaesj.exe", "root/\\342\\200\\256sj.exe"},
        // Bytes of the C1 range inside valid sequences stay.
        {"\xe2\x82\xac", "\xe2\x82\xac"},
        {"\xf0\x9f\x91\x8b", "\xf0\x9f\x91\x8b"},
        // A lone 0x9B, and C1 bytes outside any valid sequence.
        {"\x9b", "\\233"},
        {"a\x9b[2Jb", "a\\233[2Jb"},
        {"\xc1\x9b", "\xc1\\233"},                          // no lead byte
        {"\xe0\x82\x9b", "\xe0\\202\\233"},              // overlong U+009B
        {"\xed\xa0\x80", "\xed\xa0\\200"},                // a surrogate
        {"\xf4\x90\x80\x80", "\xf4\\220\\200\\200"},  // beyond U+10FFFF
        {"\xc2\x1b", "\xc2\\033"},
        {"\xa0\xbf\xfe", "\xa0\xbf\xfe"},
        // Sequences cut short by the end of the text.
        {"a\xc2", "a\xc2"},
        {"a\xe2\x80", "a\xe2\\200"},
        {"a\xe2\x81", "a\xe2\\201"},
        {"\xd8", "\xd8"},
        {"\xf0\x9f\x91", "\xf0\\237\\221"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_for_display(c.text), c.shown) << ::testing::PrintToString(std::string(c.text));
    }
}

// Every character in UTF-8, against the list of those a terminal obeys.
TEST(EscapeForDisplay, EveryCodePoint) {
    const auto obeyed = [](uint32_t c) {
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
               (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    };
    std::string text;
    std::string octal;
    for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        text.clear();
        if (c < 0x80) {
            text.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            text.push_back(static_cast<char>(0xC0 | c >> 6));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            text.push_back(static_cast<char>(0xE0 | c >> 12));
            text.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            text.push_back(static_cast<char>(0xF0 | c >> 18));
            text.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        octal.clear();
        for (const char byte : text) {
            char digits[8];
            std::snprintf(digits, sizeof digits, "\\%03o", static_cast<unsigned char>(byte));
            octal += digits;
        }
        const std::string shown = escape_for_display(text);
        if (shown != (obeyed(c) ? octal : text)) {
            ADD_FAILURE() << "U+" << std::hex << c << " shown as " << ::testing::PrintToString(shown);
            break;
        }
    }
}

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
    const ombrix::report_mode mode = ombrix::report_mode_for(list, verbosity);
    ombrix::bundle_view view;
    view.entry_point = entry_point;
    testing::internal::CaptureStdout();
    ombrix::print_module_line(mode, path, size, record, index, view);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(PrintModuleLine, ModeAndVerbosityChooseTheLine) {
    const auto record = record_with(13, 0, 1, 0, 0);
    const std::string plain = "./a.txt\n";
    const std::string detailed = "./a.txt (207 bytes, text/none/latin1/server)\n";
    for (const auto& c : ombrix::testing::report_grid_cases()) {
        const std::string expected = c.lines == line_kind::plain      ? plain
                                     : c.lines == line_kind::detailed ? detailed
                                                                      : "";
        EXPECT_EQ(module_line(c.list, c.verbosity, "./a.txt", 207, record, 1, 0), expected) << c.what;
    }
}

TEST(PrintModuleLine, DetailedLineFields) {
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

TEST(PrintModuleLine, PathIsEscaped) {
    const auto record = record_with(13, 0, 0, 0, 0);
    EXPECT_EQ(module_line(true, 0, "out\x01/a\tb", 1, record, 0, 0), "out\\001/a\\011b\n");
    EXPECT_EQ(module_line(true, 1, "out\x01/a\tb", 1, record, 0, 0),
              "out\\001/a\\011b (1 bytes, text/none/binary/server) [entry]\n");
}

std::string summary(bool list, int verbosity, uint32_t handled, uint32_t count, uint64_t total,
                    const std::string& directory) {
    const ombrix::report_mode mode = ombrix::report_mode_for(list, verbosity);
    testing::internal::CaptureStderr();
    ombrix::print_bundle_summary(mode, handled, count, total, directory);
    return testing::internal::GetCapturedStderr();
}

TEST(PrintBundleSummary, VerboseOnlyAndUnescaped) {
    for (const auto& c : ombrix::testing::report_grid_cases()) {
        const std::string expected = !c.summary ? ""
                                     : c.list   ? ": would extract 3 of 3 modules, 287 bytes into .\n"
                                                : ": extracted 3 of 3 modules, 287 bytes into .\n";
        EXPECT_EQ(summary(c.list, c.verbosity, 3, 3, 287, "."),
                  expected.empty() ? "" : ombrix::program_short_name() + expected)
            << c.what;
    }
    EXPECT_EQ(summary(false, 1, 2, 3, 10, "out"), std::string(ombrix::program_short_name()) + ": extracted 2 of 3 modules, 10 bytes into out\n");
    EXPECT_EQ(summary(false, 2, 0, 0, 0, ""), std::string(ombrix::program_short_name()) + ": extracted 0 of 0 modules, 0 bytes into \n");
    EXPECT_EQ(summary(true, 3, 1, 1, 0x100000000ULL, "o\tut"),
              std::string(ombrix::program_short_name()) + ": would extract 1 of 1 modules, 4294967296 bytes into o\tut\n");
}

}  // namespace
