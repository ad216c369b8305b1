// SPDX-License-Identifier: BSD-2-Clause
#include "output/utf16.hpp"

#include "base/diagnostics.hpp"
#include "base/display.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ombrix {

namespace {

constexpr uint64_t non_ascii_units = 0xFF80FF80FF80FF80ULL;

uint32_t unit_at(const unsigned char* in, size_t index) {
    return static_cast<uint32_t>(in[2 * index]) | static_cast<uint32_t>(in[2 * index + 1]) << 8;
}

bool is_high_surrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Decodes the code point at `index` and advances past it.
uint32_t next_code_point(const unsigned char* in, size_t units, size_t& index) {
    const uint32_t unit = unit_at(in, index++);
    if (is_high_surrogate(unit) && index < units) {
        const uint32_t next = unit_at(in, index);
        if (is_low_surrogate(next)) {
            ++index;
            return 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
        }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) return 0xFFFD;
    return unit;
}

size_t encoded_length(uint32_t code_point) {
    return code_point < 0x80 ? 1 : code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
}

// Writes the code point as UTF-8 and returns the position after it.
unsigned char* put_utf8(uint32_t cp, unsigned char* out) {
    if (cp < 0x80) {
        *out++ = static_cast<unsigned char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<unsigned char>(0xC0 | cp >> 6);
        *out++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<unsigned char>(0xE0 | cp >> 12);
        *out++ = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
        *out++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<unsigned char>(0xF0 | cp >> 18);
        *out++ = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
        *out++ = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
        *out++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Four ASCII units in a row at `index`.
bool four_ascii_units(const unsigned char* in, size_t index) {
    uint64_t word;
    std::memcpy(&word, in + 2 * index, sizeof word);
    return (word & non_ascii_units) == 0;
}

void store_le32(unsigned char* out, uint32_t value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(out, &value, sizeof value);
#else
    for (int k = 0; k < 4; ++k) out[k] = static_cast<unsigned char>(value >> (8 * k));
#endif
}

// Copies the run of ASCII units that starts at `index`, eight or four units
// at a time, and returns its length; 0 when the next unit is not ASCII or
// too few units remain for a block. ASCII runs are the bulk of source text.
size_t copy_ascii_run(const unsigned char* in, size_t units, size_t index, unsigned char* out) {
    size_t done = 0;
#if defined(__SSE2__)
    const __m128i high_bits = _mm_set1_epi16(static_cast<short>(0xFF80));
    while (index + done + 8 <= units) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * (index + done)));
        const auto ascii = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(block, high_bits), _mm_setzero_si128())));
        // All eight bytes are stored even when fewer units are ASCII: with
        // three bytes of room per unit and eight units still to come they
        // fit, and the bytes past the run are overwritten next.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + done), _mm_packus_epi16(block, block));
        if (ascii != 0xFFFF) return done + static_cast<size_t>(__builtin_ctz(~ascii)) / 2;
        done += 8;
    }
#endif
    while (index + done + 4 <= units && four_ascii_units(in, index + done)) {
        for (size_t k = 0; k < 4; ++k) out[done + k] = in[2 * (index + done + k)];
        done += 4;
    }
    return done;
}

// The same run, only counted.
size_t count_ascii_run(const unsigned char* in, size_t units, size_t index) {
    size_t done = 0;
    while (index + done + 4 <= units && four_ascii_units(in, index + done)) done += 4;
    return done;
}


}  // namespace

namespace {

// Converts the first `units` units; a pair is looked for only among them.
unsigned char* convert_units(const unsigned char* in, size_t units, unsigned char* out) {
    size_t index = 0;
    while (index < units) {
        const uint32_t unit = unit_at(in, index);
        if (unit < 0x80) {
            const size_t ascii = copy_ascii_run(in, units, index, out);
            if (ascii > 0) {
                index += ascii;
                out += ascii;
            } else {
                *out++ = static_cast<unsigned char>(unit);
                ++index;
            }
        } else if (unit < 0x800) {
            out = put_utf8(unit, out);
            ++index;
        } else if (unit < 0xD800 || unit > 0xDFFF) {
            // CJK and the like come in runs of three-byte characters.
            uint32_t next = unit;
            do {
                // One four-byte store per character; the fourth byte lands in
                // the room kept past the end or is overwritten next.
                const uint32_t encoded = (0xE0 | next >> 12) | (0x80 | (next >> 6 & 0x3F)) << 8 |
                                         (0x80 | (next & 0x3F)) << 16;
                store_le32(out, encoded);
                out += 3;
                if (++index == units) break;
                next = unit_at(in, index);
            } while (next >= 0x800 && (next < 0xD800 || next > 0xDFFF));
        } else {
            out = put_utf8(next_code_point(in, units, index), out);  // a pair, or U+FFFD
        }
    }
    return out;
}

}  // namespace

utf8_buffer utf16le_to_utf8(const std::string& path, std::span<const unsigned char> utf16) {
    warn_odd_utf16_length(path, utf16.size());
    const size_t units = utf16.size() / 2;
    utf8_buffer result;
    // Left uninitialised, as every byte is written before it is read (what
    // make_unique_for_overwrite gives, which FreeBSD 13's libc++ lacks).
    result.bytes = std::unique_ptr<unsigned char[]>(new unsigned char[3 * units + 1]);
    result.length = static_cast<size_t>(convert_units(utf16.data(), units, result.bytes.get()) - result.bytes.get());
    return result;
}

utf8_piece utf16le_piece_to_utf8(std::span<const unsigned char> utf16, bool more, unsigned char* out) {
    size_t units = utf16.size() / 2;
    if (more && units > 0 && is_high_surrogate(unit_at(utf16.data(), units - 1))) --units;
    return {2 * units, static_cast<size_t>(convert_units(utf16.data(), units, out) - out)};
}

void warn_odd_utf16_length(const std::string& path, size_t size) {
    if (size % 2 != 0) {
        print_diagnostic(strformat("%s: odd UTF-16 length %zu, ignoring trailing byte", escape_for_display(path).c_str(), size));
    }
}

size_t utf16le_to_utf8_length(std::span<const unsigned char> utf16) {
    const size_t units = utf16.size() / 2;
    const unsigned char* in = utf16.data();
    size_t length = 0;
    size_t index = 0;
    while (index < units) {
        const size_t ascii = count_ascii_run(in, units, index);
        if (ascii > 0) {
            length += ascii;
            index += ascii;
            continue;
        }
        length += encoded_length(next_code_point(in, units, index));
    }
    return length;
}

}  // namespace ombrix
