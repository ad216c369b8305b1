// SPDX-License-Identifier: BSD-2-Clause
// UTF-16LE contents to UTF-8: the fixed cases, then a randomized comparison
// with a plain reference decoder.
#include "output/utf16.hpp"

#include "base/diagnostics.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// The input in a heap block of exactly its size, `offset` bytes into it, so
// that the sanitizer sees any read past the end and reads at every alignment.
struct exact_input {
    std::unique_ptr<unsigned char[]> block;
    std::span<const unsigned char> span;
    exact_input(const bytes& input, size_t offset)
        : block(std::make_unique<unsigned char[]>(offset + input.size())) {
        if (!input.empty()) std::memcpy(block.get() + offset, input.data(), input.size());
        span = {block.get() + offset, input.size()};
    }
};

struct conversion {
    bytes output;
    size_t counted_length;
    std::string warnings;
};

conversion convert(const bytes& input, size_t offset = 0, const std::string& path = "PATH") {
    const exact_input in(input, offset);
    testing::internal::CaptureStderr();
    const ombrix::utf8_buffer converted = ombrix::utf16le_to_utf8(path, in.span);
    const size_t counted = ombrix::utf16le_to_utf8_length(in.span);
    std::string warnings = testing::internal::GetCapturedStderr();
    const auto view = converted.view();
    return {bytes(view.begin(), view.end()), counted, std::move(warnings)};
}

// Reference: decode to code points, then encode, one unit at a time.
bytes reference_utf8(const bytes& input) {
    const size_t units = input.size() / 2;
    auto unit = [&](size_t i) { return static_cast<uint32_t>(input[2 * i] | input[2 * i + 1] << 8); };
    bytes out;
    for (size_t i = 0; i < units; ++i) {
        uint32_t cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            cp = 0x10000 + (cp - 0xD800) * 1024 + (unit(i + 1) - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<unsigned char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<unsigned char>(0xC0 + cp / 64));
            out.push_back(static_cast<unsigned char>(0x80 + cp % 64));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<unsigned char>(0xE0 + cp / 4096));
            out.push_back(static_cast<unsigned char>(0x80 + cp / 64 % 64));
            out.push_back(static_cast<unsigned char>(0x80 + cp % 64));
        } else {
            out.push_back(static_cast<unsigned char>(0xF0 + cp / 262144));
            out.push_back(static_cast<unsigned char>(0x80 + cp / 4096 % 64));
            out.push_back(static_cast<unsigned char>(0x80 + cp / 64 % 64));
            out.push_back(static_cast<unsigned char>(0x80 + cp % 64));
        }
    }
    return out;
}

std::string hex(const bytes& data) {
    std::string text;
    char digits[4];
    for (const unsigned char b : data) {
        std::snprintf(digits, sizeof digits, "%02X ", b);
        text += digits;
    }
    return text;
}

TEST(Utf16leToUtf8, FixedCases) {
    const struct {
        bytes input;
        bytes output;
    } cases[] = {
        {{}, {}},
        {{0x41, 0x00}, {0x41}},
        {{0x00, 0x00}, {0x00}},                                   // U+0000 is a zero byte
        {{0x7F, 0x00}, {0x7F}},
        {{0x80, 0x00}, {0xC2, 0x80}},
        {{0xE9, 0x00}, {0xC3, 0xA9}},
        {{0xFF, 0x07}, {0xDF, 0xBF}},
        {{0x00, 0x08}, {0xE0, 0xA0, 0x80}},
        {{0x00, 0x01}, {0xC4, 0x80}},                             // low byte ASCII, high byte not
        {{0xFF, 0xFE}, {0xEF, 0xBB, 0xBF}},                       // U+FEFF is no byte-order mark here
        {{0xFF, 0xFF}, {0xEF, 0xBF, 0xBF}},
        {{0x3D, 0xD8, 0xA9, 0xDC}, {0xF0, 0x9F, 0x92, 0xA9}},     // U+1F4A9
        {{0x00, 0xD8, 0x00, 0xDC}, {0xF0, 0x90, 0x80, 0x80}},     // U+10000
        {{0xFF, 0xDB, 0xFF, 0xDF}, {0xF4, 0x8F, 0xBF, 0xBF}},     // U+10FFFF
        {{0x00, 0xDC}, {0xEF, 0xBF, 0xBD}},                       // lone low surrogate
        {{0x3D, 0xD8}, {0xEF, 0xBF, 0xBD}},                       // high surrogate as last unit
        {{0x3D, 0xD8, 0x41, 0x00}, {0xEF, 0xBF, 0xBD, 0x41}},
        {{0x3D, 0xD8, 0x3D, 0xD8, 0xA9, 0xDC}, {0xEF, 0xBF, 0xBD, 0xF0, 0x9F, 0x92, 0xA9}},
        {{0xA9, 0xDC, 0x3D, 0xD8}, {0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD}},  // pair in the wrong order
        // Four ASCII units, then a pair that must not be split by the fast path.
        {{0x61, 0, 0x62, 0, 0x63, 0, 0x64, 0, 0x3D, 0xD8, 0xA9, 0xDC},
         {0x61, 0x62, 0x63, 0x64, 0xF0, 0x9F, 0x92, 0xA9}},
        // Three ASCII units and a high surrogate at the end of a four-unit group.
        {{0x61, 0, 0x62, 0, 0x63, 0, 0x3D, 0xD8, 0xA9, 0xDC, 0x64, 0},
         {0x61, 0x62, 0x63, 0xF0, 0x9F, 0x92, 0xA9, 0x64}},
        // ASCII-looking low bytes with non-zero high bytes inside a group.
        {{0x61, 0, 0x62, 0x01, 0x63, 0, 0x64, 0}, {0x61, 0xC5, 0xA2, 0x63, 0x64}},
        {{0x61, 0, 0x62, 0, 0x63, 0, 0xE9, 0}, {0x61, 0x62, 0x63, 0xC3, 0xA9}},
        // Runs of three-byte characters, and what may end them.
        {{0x2D, 0x4E, 0x87, 0x65, 0x02, 0x30}, {0xE4, 0xB8, 0xAD, 0xE6, 0x96, 0x87, 0xE3, 0x80, 0x82}},
        {{0x2D, 0x4E, 0xFF, 0xDF}, {0xE4, 0xB8, 0xAD, 0xEF, 0xBF, 0xBD}},
        {{0x2D, 0x4E, 0x00, 0xDC}, {0xE4, 0xB8, 0xAD, 0xEF, 0xBF, 0xBD}},
        {{0x2D, 0x4E, 0x00, 0xD8}, {0xE4, 0xB8, 0xAD, 0xEF, 0xBF, 0xBD}},
        {{0x2D, 0x4E, 0xFF, 0xDB, 0xFF, 0xDF}, {0xE4, 0xB8, 0xAD, 0xF4, 0x8F, 0xBF, 0xBF}},
        {{0x2D, 0x4E, 0xFF, 0xD7, 0x00, 0xE0}, {0xE4, 0xB8, 0xAD, 0xED, 0x9F, 0xBF, 0xEE, 0x80, 0x80}},
        {{0x2D, 0x4E, 0xFF, 0x07, 0x00, 0x08}, {0xE4, 0xB8, 0xAD, 0xDF, 0xBF, 0xE0, 0xA0, 0x80}},
        {{0x2D, 0x4E, 0x41, 0x00}, {0xE4, 0xB8, 0xAD, 0x41}},
    };
    for (const auto& c : cases) {
        const conversion result = convert(c.input);
        EXPECT_EQ(hex(result.output), hex(c.output)) << "input " << hex(c.input);
        EXPECT_EQ(result.counted_length, c.output.size()) << "input " << hex(c.input);
        EXPECT_EQ(result.warnings, "") << "input " << hex(c.input);
    }
}

TEST(Utf16leToUtf8, OddLengthDropsTheLastByteWithAWarning) {
    const conversion odd = convert({0x41, 0x00, 0x42});
    EXPECT_EQ(hex(odd.output), hex({0x41}));
    EXPECT_EQ(odd.counted_length, 1u);
    // Once, from the conversion: the length count says nothing, its caller
    // warns once the bytes are confirmed.
    const std::string warning = std::string(ombrix::program_short_name()) + ": PATH: odd UTF-16 length 3, ignoring trailing byte\n";
    EXPECT_EQ(odd.warnings, warning);

    const conversion single = convert({0x42}, 0, "out/x.txt");
    EXPECT_TRUE(single.output.empty());
    EXPECT_EQ(single.counted_length, 0u);
    const std::string single_warning = std::string(ombrix::program_short_name()) + ": out/x.txt: odd UTF-16 length 1, ignoring trailing byte\n";
    EXPECT_EQ(single.warnings, single_warning);

    // The dropped byte cannot complete a surrogate pair.
    const conversion cut_pair = convert({0x3D, 0xD8, 0xA9});
    EXPECT_EQ(hex(cut_pair.output), hex({0xEF, 0xBF, 0xBD}));
}

TEST(Utf16leToUtf8, PathIsShownEscaped) {
    // A name from the bundle never drives the terminal.
    const conversion odd = convert({0x41}, 0, "a\tb\033[2J");
    EXPECT_EQ(odd.warnings.substr(0, odd.warnings.find('\n') + 1),
              std::string(ombrix::program_short_name()) +
                  ": a\\011b\\033[2J: odd UTF-16 length 1, ignoring trailing byte\n");
}

// Pieces of one kind each, so that ASCII runs of many lengths meet every
// other kind at every position of a four- or eight-unit block.
std::vector<uint16_t> random_units(std::mt19937& random) {
    std::vector<uint16_t> units;
    // Units at the edges of every range.
    static constexpr uint16_t edges[] = {0x0000, 0x007F, 0x0080, 0x00FF, 0x0100, 0x07FF, 0x0800, 0xD7FF,
                                         0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFEFF, 0xFFFD, 0xFFFF};
    const int pieces = std::uniform_int_distribution<int>(0, 12)(random);
    for (int p = 0; p < pieces; ++p) {
        switch (std::uniform_int_distribution<int>(0, 10)(random)) {
        case 9:
            units.push_back(edges[std::uniform_int_distribution<size_t>(0, std::size(edges) - 1)(random)]);
            break;
        case 10: {  // a run of three-byte characters
            const int run = std::uniform_int_distribution<int>(2, 9)(random);
            for (int i = 0; i < run; ++i) {
                units.push_back(static_cast<uint16_t>(std::uniform_int_distribution<int>(0x4E00, 0x9FFF)(random)));
            }
            break;
        }
        case 0:
        case 1:
        case 2: {  // an ASCII run, often longer than one or two blocks
            const int run = std::uniform_int_distribution<int>(1, 20)(random);
            for (int i = 0; i < run; ++i) {
                units.push_back(static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 0x7F)(random)));
            }
            break;
        }
        case 3:  // two-byte range, and units whose low byte alone looks like ASCII
            units.push_back(static_cast<uint16_t>(std::uniform_int_distribution<int>(0x80, 0x7FF)(random)));
            break;
        case 4: {  // three-byte range outside the surrogates
            uint16_t unit;
            do {
                unit = static_cast<uint16_t>(std::uniform_int_distribution<int>(0x800, 0xFFFF)(random));
            } while (unit >= 0xD800 && unit <= 0xDFFF);
            units.push_back(unit);
            break;
        }
        case 5:  // a pair
            units.push_back(static_cast<uint16_t>(std::uniform_int_distribution<int>(0xD800, 0xDBFF)(random)));
            units.push_back(static_cast<uint16_t>(std::uniform_int_distribution<int>(0xDC00, 0xDFFF)(random)));
            break;
        case 6:  // a lone high surrogate
            units.push_back(static_cast<uint16_t>(std::uniform_int_distribution<int>(0xD800, 0xDBFF)(random)));
            break;
        case 7:  // a lone low surrogate
            units.push_back(static_cast<uint16_t>(std::uniform_int_distribution<int>(0xDC00, 0xDFFF)(random)));
            break;
        case 8:  // units whose low byte is below 0x80 but which are not ASCII
            units.push_back(static_cast<uint16_t>(std::uniform_int_distribution<int>(1, 0xFF)(random) << 8 |
                                                  std::uniform_int_distribution<int>(0, 0x7F)(random)));
            break;
        }
    }
    return units;
}

TEST(Utf16leToUtf8, MatchesTheReferenceOnRandomInputs) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 4000; ++round) {
        const std::vector<uint16_t> units = random_units(random);
        bytes input;
        for (const uint16_t unit : units) {
            input.push_back(static_cast<unsigned char>(unit & 0xFF));
            input.push_back(static_cast<unsigned char>(unit >> 8));
        }
        const bool odd = round % 5 == 0;
        if (odd) input.push_back(static_cast<unsigned char>(random() & 0xFF));
        const size_t offset = static_cast<size_t>(round % 8);

        const conversion result = convert(input, offset);
        const bytes expected = reference_utf8(input);
        ASSERT_EQ(hex(result.output), hex(expected)) << "round " << round << ", input " << hex(input);
        ASSERT_EQ(result.counted_length, expected.size()) << "round " << round << ", input " << hex(input);
        ASSERT_LE(result.output.size(), 3 * (input.size() / 2));
        const std::string warning = odd ? std::string(ombrix::program_short_name()) + ": PATH: odd UTF-16 length " + std::to_string(input.size()) +
                                              ", ignoring trailing byte\n"
                                        : "";
        ASSERT_EQ(result.warnings, warning) << "round " << round;
    }
}

TEST(Utf16leToUtf8, AsciiRunsOfEveryLengthAndPosition) {
    // Every ASCII run length up to past two eight-unit blocks, before and
    // after every other kind of unit.
    const std::vector<std::vector<uint16_t>> others = {
        {}, {0x00E9}, {0x4E2D}, {0x4E2D, 0x6587}, {0xD83D, 0xDCA9}, {0xD83D}, {0xDCA9}, {0x0100}, {0xFF41}};
    for (size_t before = 0; before < 20; ++before) {
        for (size_t after = 0; after < 20; ++after) {
            for (const auto& other : others) {
                bytes input;
                auto put = [&](uint16_t unit) {
                    input.push_back(static_cast<unsigned char>(unit & 0xFF));
                    input.push_back(static_cast<unsigned char>(unit >> 8));
                };
                for (size_t i = 0; i < before; ++i) put(static_cast<uint16_t>('a' + i % 26));
                for (const uint16_t unit : other) put(unit);
                for (size_t i = 0; i < after; ++i) put(static_cast<uint16_t>('A' + i % 26));
                const conversion result = convert(input, before % 3);
                const bytes expected = reference_utf8(input);
                ASSERT_EQ(hex(result.output), hex(expected)) << "input " << hex(input);
                ASSERT_EQ(result.counted_length, expected.size()) << "input " << hex(input);
            }
        }
    }
}

}  // namespace

namespace {

// Converts `input` piece by piece as the writer does, each piece at most
// `piece` bytes and in a heap block of exactly its size.
bytes convert_in_pieces(const bytes& input, size_t piece) {
    const size_t even = input.size() - input.size() % 2;
    bytes out;
    for (size_t at = 0; at < even;) {
        const size_t length = std::min(piece, even - at);
        const exact_input in(bytes(input.begin() + static_cast<std::ptrdiff_t>(at),
                                   input.begin() + static_cast<std::ptrdiff_t>(at + length)),
                             0);
        std::vector<unsigned char> buffer(length / 2 * 3 + 1);
        const ombrix::utf8_piece converted = ombrix::utf16le_piece_to_utf8(in.span, at + length < even, buffer.data());
        EXPECT_GT(converted.used, 0u);
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(converted.written));
        at += converted.used;
    }
    return out;
}

}  // namespace

TEST(Utf16leToUtf8, PiecesJoinToTheWholeWhereverTheyAreCut) {
    // Every cut, a pair split across it included, gives the bytes of one
    // conversion of the whole text.
    std::mt19937 random(20261214);
    for (int round = 0; round < 2000; ++round) {
        const std::vector<uint16_t> units = random_units(random);
        bytes input;
        for (const uint16_t unit : units) {
            input.push_back(static_cast<unsigned char>(unit & 0xFF));
            input.push_back(static_cast<unsigned char>(unit >> 8));
        }
        if (round % 5 == 0) input.push_back(0x41);
        const bytes expected = reference_utf8(input);
        for (const size_t piece : {size_t{4}, size_t{6}, size_t{16}, size_t{18}, size_t{34}}) {
            ASSERT_EQ(hex(convert_in_pieces(input, piece)), hex(expected))
                << "round " << round << ", pieces of " << piece << ", input " << hex(input);
        }
    }
    // A lone high surrogate at the very end is no pair waiting for more.
    EXPECT_EQ(hex(convert_in_pieces({0x41, 0x00, 0x3D, 0xD8}, 2)), hex({0x41, 0xEF, 0xBF, 0xBD}));
}
