// SPDX-License-Identifier: BSD-2-Clause
// Escaping names for display: every byte a terminal obeys as octal.
#include "base/display.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

using ombrix::escape_for_display;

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

}  // namespace
