// SPDX-License-Identifier: BSD-2-Clause
// Build-time packer of the self-test bundle. The texts are kept as readable
// UTF-8; this packs them in their three stored encodings (KOI8-U, US-ASCII,
// UTF-16LE) into the bundle that the build places in the ".bun" section.
// Usage: ombrix_selftest_pack SOURCE_DIR OUTPUT_FILE
#include "bundle_writer.hpp"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// Binary mode keeps the bytes as they are on disk, so the lengths checked in main do not depend on
// newline translation.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lead byte alone decides how many bytes a character takes. A text that ends inside a
// character throws before the missing bytes are read.
std::vector<uint32_t> decode_utf8(const std::string& text) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (i + length > text.size()) throw std::runtime_error("bad UTF-8");
        // The mask strips the length marker from the lead byte: 0x1F for two bytes, 0x0F for
        // three, 0x07 for four. For D1 94, 0xD1 leaves 0x11, and six more bits from 0x94 make
        // 0x454, the letter є.
        uint32_t cp = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (size_t k = 1; k < length; ++k) cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += length;
    }
    return out;
}

// KOI8-U: ASCII, then the Cyrillic letters in their KOI8 places.
unsigned char to_koi8u(uint32_t cp) {
    if (cp < 0x80) return static_cast<unsigned char>(cp);
    // The order of the letters is the encoding: a letter's index is added to the start of its
    // block, so ю is 0xC0, а is 0xC1 and А is 0xE1. Moving a letter changes the bytes stored for
    // it.
    static const char16_t lower[] = u"юабцдефгхийклмнопярстужвьызшэщчъ";
    static const char16_t upper[] = u"ЮАБЦДЕФГХИЙКЛМНОПЯРСТУЖВЬЫЗШЭЩЧЪ";
    for (unsigned i = 0; i < 32; ++i) {
        if (lower[i] == cp) return static_cast<unsigned char>(0xC0 + i);
        if (upper[i] == cp) return static_cast<unsigned char>(0xE0 + i);
    }
    // These letters lie outside the two blocks of 32; each capital is 0x10 above its small letter,
    // as 0xA4 and 0xB4 for є and Є.
    switch (cp) {
    case u'ё': return 0xA3; case u'є': return 0xA4; case u'і': return 0xA6;
    case u'ї': return 0xA7; case u'ґ': return 0xAD; case u'Ё': return 0xB3;
    case u'Є': return 0xB4; case u'І': return 0xB6; case u'Ї': return 0xB7;
    case u'Ґ': return 0xBD;
    }
    throw std::runtime_error("character not in KOI8-U");
}

bytes encode_koi8u(const std::string& text) {
    bytes out;
    for (uint32_t cp : decode_utf8(text)) out.push_back(to_koi8u(cp));
    return out;
}

bytes encode_ascii(const std::string& text) {
    bytes out;
    for (uint32_t cp : decode_utf8(text)) {
        // Without this check the cast would silently cut a larger code point down to its low byte.
        if (cp >= 0x80) throw std::runtime_error("character not in US-ASCII");
        out.push_back(static_cast<unsigned char>(cp));
    }
    return out;
}

// Low byte first, whatever the byte order of the build machine. The unit must fit in 16 bits,
// which is why encode_utf16le splits larger code points before calling this.
void put_unit(bytes& out, uint32_t unit) {
    out.push_back(static_cast<unsigned char>(unit & 0xFF));
    out.push_back(static_cast<unsigned char>(unit >> 8));
}

bytes encode_utf16le(const std::string& text) {
    bytes out;
    for (uint32_t cp : decode_utf8(text)) {
        if (cp >= 0x10000) {
            // The 20 bits left after subtracting 0x10000 are shared ten and ten: U+10000 becomes
            // D800 DC00, and U+10FFFF becomes DBFF DFFF.
            put_unit(out, 0xD800 + ((cp - 0x10000) >> 10));
            put_unit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put_unit(out, cp);
        }
    }
    return out;
}

}  // namespace

// The try block covers the whole body, so an unreadable text, a character its encoding lacks or a
// changed length all end in one message and exit status 1, which a build can act on.
int main(int argc, char** argv) try {
    if (argc != 3) throw std::runtime_error("usage: ombrix_selftest_pack SOURCE_DIR OUTPUT_FILE");
    const std::string dir = argv[1];
    namespace w = ombrix::writer;
    const auto text_module = [](std::string name, const bytes& content, uint8_t encoding) {
        // The string serves only as a byte container; building it from iterators keeps the zero
        // bytes that UTF-16 text contains.
        return w::module_plan{.name = std::move(name),
                              .content = std::string(content.begin(), content.end()),
                              .encoding = encoding,
                              .loader = w::loader_text,
                              .format = w::format_none,
                              .side = w::side_server};
    };
    // The KOI8-U text is marked binary, while the ASCII text can be marked latin1 because its
    // bytes mean the same there. The order matters: the length checks below go by index.
    const w::bundle_plan plan{
        .modules = {text_module("/$bunfs/tests/KOI8-U/vecher.txt", encode_koi8u(read_file(dir + "/vecher.txt")),
                                w::binary),
                    text_module("/$bunfs/tests/US-ASCII/wallabies.txt",
                                encode_ascii(read_file(dir + "/wallabies.txt")), w::latin1),
                    text_module("/$bunfs/tests/UTF-16/hua.txt", encode_utf16le(read_file(dir + "/hua.txt")),
                                w::utf16)},
        .table_alignment = 8,
    };
    const std::string section = w::build_bundle(plan);
    const w::bundle_layout layout = w::layout_bundle(plan);

    // The texts must keep every offset of the documented layout in place.
    if (layout.modules[0].content.length != 43 || layout.modules[1].content.length != 207 ||
        layout.modules[2].content.length != 30 || layout.table_offset != 376 || section.size() != 580) {
        // Lengths count stored bytes, so 30 bytes of UTF-16 are 15 units. This stops the run
        // before the output file is opened.
        throw std::runtime_error("the self-test texts do not have their fixed lengths");
    }

    std::FILE* out = std::fopen(argv[2], "wb");
    // The order of the tests matters: a failed open never reaches fwrite, and fclose is checked
    // because buffered bytes may reach the disk only then.
    if (out == nullptr || std::fwrite(section.data(), 1, section.size(), out) != section.size() ||
        std::fclose(out) != 0) {
        throw std::runtime_error(std::string("cannot write ") + argv[2]);
    }
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "ombrix_selftest_pack: %s\n", error.what());
    return 1;
}
