// SPDX-License-Identifier: BSD-2-Clause
// UTF-16LE contents to UTF-8: the converter and the length-only count must
// agree with each other and with a plain decoding, and give valid UTF-8.
#include "output/utf16.hpp"
#include "fuzz_check.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Appends cp in the shortest form for its range: a lead byte with the top bits, then six bits in
// each byte behind it. U+00E9 takes the second branch and gives C3 A9. Nothing is checked here;
// plain_decoding passes neither surrogates nor values above U+10FFFF.
void put_utf8(std::vector<unsigned char>& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<unsigned char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<unsigned char>(0xC0 | cp >> 6));
        out.push_back(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<unsigned char>(0xE0 | cp >> 12));
        out.push_back(static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<unsigned char>(0xF0 | cp >> 18));
        out.push_back(static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F)));
        out.push_back(static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    }
}

// A high surrogate with a low one after it is one supplementary code point;
// every other surrogate unit is U+FFFD; an odd last byte is dropped.
std::vector<unsigned char> plain_decoding(const uint8_t* data, size_t size) {
    std::vector<uint16_t> units;
    // Low byte first, so 3D D8 becomes 0xD83D. Testing i + 1 < size also holds for size 0, where
    // size - 1 would wrap.
    for (size_t i = 0; i + 1 < size; i += 2) units.push_back(static_cast<uint16_t>(data[i] | data[i + 1] << 8));
    std::vector<unsigned char> out;
    for (size_t i = 0; i < units.size(); ++i) {
        const uint32_t unit = units[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            // Each half brings ten bits: D83D DCA9 gives 0x3D << 10 | 0xA9 = 0xF4A9, and 0x10000
            // more makes U+1F4A9.
            put_utf8(out, 0x10000 + ((unit - 0xD800) << 10 | (units[i + 1] - 0xDC00)));
            // The low half is used up; met again, it would add a U+FFFD of its own.
            ++i;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            put_utf8(out, 0xFFFD);
        } else {
            put_utf8(out, unit);
        }
    }
    return out;
}

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(const unsigned char* text, size_t length) {
    size_t i = 0;
    while (i < length) {
        const unsigned char lead = text[i];
        size_t extra;
        uint32_t cp;
        uint32_t least;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, cp = lead & 0x1F, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, cp = lead & 0x0F, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, cp = lead & 0x07, least = 0x10000;
        } else {
            // Reached by 80 to C1, which are continuation bytes or could only start overlong
            // forms, and by F5 to FF, which lie past U+10FFFF.
            return false;
        }
        // A sequence needs extra + 1 bytes. With a three-byte lead and two bytes left, 2 <= 2
        // rejects it before the loop reads past the end.
        if (length - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((text[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (text[i + k] & 0x3F);
        }
        // The lead ranges leave these open: E0 80 80 decodes to 0, below 0x800; ED A0 80 gives
        // U+D800; F4 90 80 80 gives 0x110000.
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const std::span<const unsigned char> utf16(data, size);
        const std::string path = "fuzz/module.txt";
        const ombrix::utf8_buffer converted = ombrix::utf16le_to_utf8(path, utf16);
        const size_t counted = ombrix::utf16le_to_utf8_length(utf16);

        FUZZ_CHECK(converted.length == counted);
        // A lone unit takes at most three bytes, and a surrogate pair takes four for its two
        // units.
        FUZZ_CHECK(converted.length <= 3 * (size / 2));
        FUZZ_CHECK(converted.bytes != nullptr);
        FUZZ_CHECK(is_valid_utf8(converted.bytes.get(), converted.length));
        const std::vector<unsigned char> expected = plain_decoding(data, size);
        FUZZ_CHECK(expected.size() == converted.length);
        // An empty vector may have a null data(), which memcmp must not be given even for length
        // zero.
        FUZZ_CHECK(expected.empty() ||
                   std::memcmp(expected.data(), converted.bytes.get(), expected.size()) == 0);

        // Converted piece by piece, with pieces of a size taken from the
        // input, the text is the same wherever the pieces are cut.
        const size_t even = size - size % 2;
        // Even, so no unit is split, and at least 4, so a surrogate pair fits: 4 to 66 bytes.
        // data[0] is read only when four bytes or more exist.
        const size_t piece = even < 4 ? 4 : 4 + 2 * (data[0] % 32);
        std::vector<unsigned char> joined;
        std::vector<unsigned char> out(piece / 2 * 3 + 1);
        for (size_t at = 0; at < even;) {
            const size_t length = std::min(piece, even - at);
            // The flag is true while input remains behind this piece. The loop moves on by
            // part.used, not by length, so a high surrogate left unconsumed at the cut can open
            // the next piece.
            const ombrix::utf8_piece part = ombrix::utf16le_piece_to_utf8(utf16.subspan(at, length), at + length < even,
                                                                          out.data());
            // A call that used nothing would keep the loop at the same place forever.
            FUZZ_CHECK(part.used > 0);
            joined.insert(joined.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(part.written));
            at += part.used;
        }
        FUZZ_CHECK(joined == expected);
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
