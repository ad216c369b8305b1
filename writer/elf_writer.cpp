// SPDX-License-Identifier: BSD-2-Clause
#include "elf_writer.hpp"

namespace ombrix::writer {

namespace {

// Builds ELF images from a plan, plus a few helpers that make section lists and non-ELF payloads.
// The encoder fixes byte order and word width once, so the same sequence of writes serves both
// classes and both endiannesses. build reserves the header, appends section data while noting
// offsets, writes the section table from those offsets, and fills the header in last. build_elf
// and elf_layout each run it in full and return the bytes or the offsets.
class encoder {
public:
    encoder(bool big_endian, bool elf32) : big_(big_endian), elf32_(elf32) {}

    // Appends the low `width` bytes of the value; higher bits are dropped, so a 2^40 word becomes
    // 0 in ELF32. The value 62 in two bytes is 3E 00 little-endian and 00 3E big-endian.
    void bytes(std::string& out, uint64_t value, size_t width) const {
        for (size_t i = 0; i < width; ++i) {
            const size_t shift = big_ ? 8 * (width - 1 - i) : 8 * i;
            out += static_cast<char>(value >> shift);
        }
    }
    void u16(std::string& out, uint64_t value) const { bytes(out, value, 2); }
    void u32(std::string& out, uint64_t value) const { bytes(out, value, 4); }
    // An address, offset, size or flags field: the width of the class.
    void word(std::string& out, uint64_t value) const { bytes(out, value, elf32_ ? 4 : 8); }

private:
    bool big_;
    bool elf32_;
};

void align(std::string& file, uint64_t alignment) {
    if (alignment > 1) {
        while (file.size() % alignment != 0) file += '\0';
    }
}

struct built {
    std::string file;
    elf_file_layout layout;
};

built build(const elf_plan& plan) {
    const encoder put(plan.big_endian, plan.elf32);
    const size_t header_bytes = plan.elf32 ? 52 : elf_header_size;
    const size_t section_header_bytes = plan.elf32 ? 40 : section_header_size;
    std::vector<section_plan> sections = plan.sections;

    section_plan names{.name = ".shstrtab", .type = sht_strtab, .flags = 0};
    // The leading NUL makes name offset 0 the empty string, which the null section uses. With a
    // single ".bun" section, its name lands at 1 and ".shstrtab" at 6.
    names.data = std::string(1, '\0');
    std::vector<uint32_t> name_offsets;
    for (const section_plan& section : sections) {
        name_offsets.push_back(static_cast<uint32_t>(names.data.size()));
        names.data += section.name;
        names.data += '\0';
    }
    // The table names itself too, and must do so before it is copied into the list, or its data
    // would lack its own name. name_offsets stays parallel to sections.
    name_offsets.push_back(static_cast<uint32_t>(names.data.size()));
    names.data += names.name;
    names.data += '\0';
    sections.push_back(names);

    built out;
    std::string& file(out.file);
    file.assign(header_bytes, '\0');  // filled in below, once e_shoff is known
    // A placeholder for the null section, so that this vector is indexed by ELF section index;
    // sections[i] therefore reads entry i + 1 below.
    out.layout.section_offsets.push_back(0);
    for (const section_plan& section : sections) {
        align(file, section.alignment);
        out.layout.section_offsets.push_back(file.size());
        file += section.data;
    }
    align(file, 8);
    out.layout.shoff = file.size();
    // The name table was pushed last and the null section shifts every index by one, so the list's
    // size is its index: one planned section gives 2.
    out.layout.names_index = sections.size();

    // Section 0: all zero but for the extended-numbering fields.
    std::string table;
    put.u32(table, 0);
    put.u32(table, 0);
    put.word(table, 0);
    put.word(table, 0);
    put.word(table, 0);
    put.word(table, plan.zero_size);
    put.u32(table, plan.zero_link);
    put.u32(table, 0);
    put.word(table, 0);
    put.word(table, 0);
    for (size_t i = 0; i < sections.size(); ++i) {
        const section_plan& section = sections[i];
        put.u32(table, section.name_offset.value_or(name_offsets[i]));
        put.u32(table, section.type);
        put.word(table, section.flags);
        put.word(table, 0);  // sh_addr
        put.word(table, section.offset.value_or(out.layout.section_offsets[i + 1]));
        put.word(table, section.size.value_or(section.data.size()));
        put.u32(table, 0);   // sh_link
        put.u32(table, 0);   // sh_info
        put.word(table, section.alignment);
        put.word(table, 0);  // sh_entsize
    }
    file += table;
    file += plan.tail;
    out.layout.size = file.size();

    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape.
    std::string header = "\x7f" "ELF";
    header += plan.elf32 ? '\x01' : '\x02';      // ELFCLASS32 / 64
    header += plan.big_endian ? '\x02' : '\x01';  // ELFDATA2MSB / 2LSB
    header += '\x01';                             // EV_CURRENT
    header.append(9, '\0');                       // OS ABI, ABI version, padding
    put.u16(header, plan.type);
    put.u16(header, plan.elf32 ? 3 : 62);         // EM_386 / EM_X86_64
    put.u32(header, 1);                           // e_version
    put.word(header, 0);                          // e_entry
    put.word(header, 0);                          // e_phoff
    put.word(header, plan.shoff.value_or(out.layout.shoff));
    put.u32(header, 0);                           // e_flags
    put.u16(header, header_bytes);
    put.u16(header, 0);                           // e_phentsize
    put.u16(header, 0);                           // e_phnum
    put.u16(header, section_header_bytes);
    put.u16(header, plan.shnum.value_or(static_cast<uint16_t>(sections.size() + 1)));
    put.u16(header, plan.shstrndx.value_or(static_cast<uint16_t>(out.layout.names_index)));
    // The header is exactly header_bytes long in either class, so the replacement shifts nothing
    // and the recorded offsets stay valid.
    file.replace(0, header_bytes, header);

    // The comparison keeps a larger cut_at from growing the file with zeros.
    if (plan.cut_at && *plan.cut_at < file.size()) file.resize(*plan.cut_at);
    return out;
}

}  // namespace

std::string build_elf(const elf_plan& plan) { return build(plan).file; }

elf_file_layout elf_layout(const elf_plan& plan) { return build(plan).layout; }

section_plan bun_section(std::string data) {
    return {.name = ".bun", .data = std::move(data), .alignment = 16};
}

std::vector<section_plan> sections_at(std::vector<std::pair<size_t, section_plan>> placed) {
    std::vector<section_plan> sections;
    for (auto& [index, section] : placed) {
        // size() + 1 is the index the next push will get. For indices 12 and 14, fillers take 1 to
        // 11 and 13.
        while (sections.size() + 1 < index) {
            sections.push_back({.name = ".filler" + std::to_string(sections.size() + 1), .data = "filler"});
        }
        sections.push_back(std::move(section));
    }
    return sections;
}

// The exit ends the script before the shell reaches the payload bytes.
std::string script_with(const std::string& payload) {
    return "#!/bin/sh\necho 'not an ELF file'\nexit 0\n" + payload;
}

// A linear congruential generator that relies on unsigned wraparound modulo 2^32. The output takes
// the top byte of the state, as the low bits of such a generator repeat after short periods. For
// one seed, a shorter result is a prefix of a longer one.
std::string noise(size_t count, uint32_t seed) {
    std::string out;
    out.reserve(count);
    uint32_t state = seed * 2654435761u + 1;
    while (out.size() < count) {
        state = state * 1664525u + 1013904223u;
        const char byte = static_cast<char>(state >> 24);
        out += byte == '\n' ? ' ' : byte;
    }
    return out;
}

}  // namespace ombrix::writer
