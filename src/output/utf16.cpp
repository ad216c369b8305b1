#include "output/utf16.hpp"

#include "report/diagnostics.hpp"

#include <cstdint>
#include <cstring>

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

// Four ASCII units in a row are the common case in source text.
bool four_ascii_units(const unsigned char* in, size_t index) {
    uint64_t word;
    std::memcpy(&word, in + 2 * index, sizeof word);
    return (word & non_ascii_units) == 0;
}

size_t unit_count(const std::string& path, std::span<const unsigned char> utf16) {
    if (utf16.size() % 2 != 0) {
        warn(strformat("%s: odd UTF-16 length %zu, ignoring trailing byte", path.c_str(), utf16.size()));
    }
    return utf16.size() / 2;
}

}  // namespace

utf8_buffer utf16le_to_utf8(const std::string& path, std::span<const unsigned char> utf16) {
    const size_t units = unit_count(path, utf16);
    const unsigned char* in = utf16.data();
    utf8_buffer result;
    result.bytes = std::make_unique_for_overwrite<unsigned char[]>(3 * units + 1);
    unsigned char* out = result.bytes.get();
    size_t index = 0;
    while (index < units) {
        if (index + 4 <= units && four_ascii_units(in, index)) {
            out[0] = in[2 * index];
            out[1] = in[2 * index + 2];
            out[2] = in[2 * index + 4];
            out[3] = in[2 * index + 6];
            out += 4;
            index += 4;
            continue;
        }
        const uint32_t cp = next_code_point(in, units, index);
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
    }
    result.length = static_cast<size_t>(out - result.bytes.get());
    return result;
}

size_t utf16le_to_utf8_length(const std::string& path, std::span<const unsigned char> utf16) {
    const size_t units = unit_count(path, utf16);
    const unsigned char* in = utf16.data();
    size_t length = 0;
    size_t index = 0;
    while (index < units) {
        if (index + 4 <= units && four_ascii_units(in, index)) {
            length += 4;
            index += 4;
            continue;
        }
        length += encoded_length(next_code_point(in, units, index));
    }
    return length;
}

}  // namespace ombrix
