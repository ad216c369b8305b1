// SPDX-License-Identifier: BSD-2-Clause
// The ELF writer as libelf reads it back: the tests' ELF inputs and the fuzz
// seeds are only as good as this encoding, in every class and byte order.
#include "elf_writer.hpp"

#include <gelf.h>
#include <libelf.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace w = ombrix::writer;

// Builds ELF files with the tests' own writer and reads them back through libelf, so that an
// independent reader judges the encoding. Each plan passes through the writer twice, once for the
// file's bytes and once for its layout, and the offsets libelf reports must match that layout. The
// two structs hold the plain values copied out of libelf; their defaulted comparison lets a whole
// section list be checked at once.
struct read_section {
    std::string name;
    uint32_t type = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    std::string data;
    bool operator==(const read_section&) const = default;
};

struct read_file {
    int elf_class = ELFCLASSNONE;
    uint16_t type = 0;
    uint16_t machine = 0;
    std::vector<read_section> sections;  // from index 1, ".shstrtab" included
};

// Takes its bytes by value because elf_memory wants a writable buffer, which has to outlive the
// handle. Checks are EXPECT ones, as ASSERT cannot be used in a function that returns a value; a
// failed open returns the default, with class ELFCLASSNONE.
read_file read_back(std::string bytes) {
    // libelf requires this call before its others.
    elf_version(EV_CURRENT);
    Elf* elf = elf_memory(bytes.data(), bytes.size());
    EXPECT_NE(elf, nullptr);
    read_file out;
    if (elf == nullptr) return out;
    out.elf_class = gelf_getclass(elf);
    GElf_Ehdr header;
    EXPECT_NE(gelf_getehdr(elf, &header), nullptr);
    out.type = header.e_type;
    out.machine = header.e_machine;
    size_t names = 0;
    EXPECT_EQ(elf_getshdrstrndx(elf, &names), 0);
    // Starting from null, elf_nextscn gives index 1 first, so the null section at index 0 is left
    // out.
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr shdr;
        EXPECT_NE(gelf_getshdr(scn, &shdr), nullptr);
        const char* name = elf_strptr(elf, names, shdr.sh_name);
        read_section section{name ? name : "?", shdr.sh_type, shdr.sh_offset, shdr.sh_size, ""};
        // A NOBITS section has a size but no bytes in the file. The bounds check keeps substr
        // within the file; out-of-range data stays empty and shows up in the comparison.
        if (shdr.sh_type != SHT_NOBITS && shdr.sh_offset + shdr.sh_size <= bytes.size()) {
            section.data = bytes.substr(shdr.sh_offset, shdr.sh_size);
        }
        out.sections.push_back(section);
    }
    elf_end(elf);
    return out;
}

TEST(ElfWriter, ReadBackByLibelf) {
    const std::vector<w::section_plan> sections{
        w::bun_section("bundle bytes"),
        {.name = ".bss", .type = w::sht_nobits, .data = std::string(5, 'z')},
        {.name = ".rodata", .data = "odd length"},
    };
    const struct {
        const char* what;
        w::elf_plan plan;
        int elf_class;
        uint16_t machine;
    } cases[] = {
        {"ELF64, little-endian, executable", {.type = w::et_exec, .sections = sections}, ELFCLASS64, EM_X86_64},
        {"ELF64, big-endian, shared", {.type = w::et_dyn, .big_endian = true, .sections = sections}, ELFCLASS64,
         EM_X86_64},
        {"ELF32, relocatable", {.type = w::et_rel, .elf32 = true, .sections = sections}, ELFCLASS32, EM_386},
        {"ELF32, big-endian", {.type = w::et_exec, .big_endian = true, .elf32 = true, .sections = sections},
         ELFCLASS32, EM_386},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const w::elf_file_layout layout = w::elf_layout(c.plan);
        const read_file file = read_back(w::build_elf(c.plan));
        EXPECT_EQ(file.elf_class, c.elf_class);
        EXPECT_EQ(file.type, c.plan.type);
        EXPECT_EQ(file.machine, c.machine);
        // Offsets are indexed by section number, so entry 0 belongs to the null section. ".bss"
        // keeps its size of 5 but none of its planned bytes. The name table is 1 + 5 + 5 + 8 + 10
        // = 29 bytes, each name counted with its NUL.
        const std::vector<read_section> expected{
            {".bun", SHT_PROGBITS, layout.section_offsets[1], 12, "bundle bytes"},
            {".bss", SHT_NOBITS, layout.section_offsets[2], 5, ""},
            {".rodata", SHT_PROGBITS, layout.section_offsets[3], 10, "odd length"},
            {".shstrtab", SHT_STRTAB, layout.section_offsets[4], 29,
             std::string("\0.bun\0.bss\0.rodata\0.shstrtab\0", 29)},
        };
        EXPECT_EQ(file.sections, expected);
        EXPECT_EQ(layout.names_index, 4u);
    }
}

}  // namespace
