// SPDX-License-Identifier: BSD-2-Clause
#include "base/display.hpp"

#include <cstdint>

namespace ombrix {

namespace {

bool is_plain(unsigned char byte) { return byte >= 0x20 && byte < 0x7F; }

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at the start of `text`, and
// its code point; 0 when the bytes there form none (an overlong form, a
// surrogate, beyond U+10FFFF, or cut short).
size_t decode_utf8(std::string_view text, uint32_t& code_point) {
    const auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = at(0);
    size_t length = 0;
    unsigned char low = 0x80;  // the bounds of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || at(1) < low || at(1) > high) return 0;
    for (size_t i = 1; i < length; ++i) {
        if (!is_continuation(at(i))) return 0;
        code_point = code_point << 6 | (at(i) & 0x3F);
    }
    return length;
}

bool is_obeyed(uint32_t code_point) {
    return (code_point >= 0x80 && code_point <= 0x9F) || code_point == 0x061C || code_point == 0x200E ||
           code_point == 0x200F || (code_point >= 0x202A && code_point <= 0x202E) ||
           (code_point >= 0x2066 && code_point <= 0x2069);
}

void append_octal(std::string& shown, unsigned char byte) {
    shown.push_back('\\');
    shown.push_back(static_cast<char>('0' + (byte >> 6)));
    shown.push_back(static_cast<char>('0' + (byte >> 3 & 7)));
    shown.push_back(static_cast<char>('0' + (byte & 7)));
}

}  // namespace

std::string escape_for_display(std::string_view text) {
    // Names are nearly always plain ASCII: copied as they are in one go.
    size_t plain = 0;
    while (plain < text.size() && is_plain(static_cast<unsigned char>(text[plain]))) ++plain;
    if (plain == text.size()) return std::string(text);

    std::string shown;
    shown.reserve(text.size() + 16);
    shown.append(text.substr(0, plain));
    for (size_t i = plain; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (is_plain(byte)) {
                shown.push_back(static_cast<char>(byte));
            } else {
                append_octal(shown, byte);
            }
            ++i;
            continue;
        }
        uint32_t code_point = 0;
        const size_t length = decode_utf8(text.substr(i), code_point);
        if (length == 0) {
            // Alone, a byte of the C1 range is that control to a terminal
            // that does not read UTF-8.
            if (byte <= 0x9F) {
                append_octal(shown, byte);
            } else {
                shown.push_back(static_cast<char>(byte));
            }
            ++i;
            continue;
        }
        if (is_obeyed(code_point)) {
            for (size_t k = 0; k < length; ++k) append_octal(shown, static_cast<unsigned char>(text[i + k]));
        } else {
            shown.append(text.substr(i, length));
        }
        i += length;
    }
    return shown;
}

}  // namespace ombrix
