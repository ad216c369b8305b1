// SPDX-License-Identifier: BSD-2-Clause
// Writer of minimal ELF files (ELF64 x86-64 or ELF32 i386, no program
// headers) and of other containers that can carry a bundle.
//
// File layout (ELF64 sizes shown; ELF32's header is 52 bytes and its section
// headers 40): ELF header | each section's data, in index order | the
// section-name table (".shstrtab", always the last section) | section header
// table (8-aligned) | tail. Section 0 is the null section; plan.sections[i]
// gets index i + 1. Data is written to the file for every section, also for
// SHT_NOBITS ones, so that only the type tells them apart.
//
//   build_elf({.sections = {bun_section(bundle)}});              // ".bun" at 1
//   build_elf({.sections = sections_at({{12, bun_section(a)}, {14, bun_section(b)}})});
//   build_elf({.sections = {{.name = ".bun", .type = sht_nobits, .data = bundle}}});
//   build_elf({.sections = {{.name = ".bun", .data = b, .offset = 1 << 20}}});  // past EOF
//   build_elf({.sections = ..., .shstrndx = shn_xindex, .zero_link = 99});     // broken name table
//   build_elf({..., .cut_at = n});      // keep only the first n bytes
//   build_elf({..., .tail = bundle});   // bytes after the header table
//
// Overrides: any section's sh_offset, sh_size, sh_name; e_shoff, e_shnum,
// e_shstrndx; section 0's sh_size and sh_link (extended numbering);
// big-endian encoding; ELF32; ET_REL, ET_EXEC or ET_DYN.
// elf_layout(plan) reports where the section data and header table landed.
//
// What elfutils' libelf (0.188) makes of the broken shapes, as the tests rely on:
// e_shstrndx == shn_xindex with e_shoff past the end fails elf_getshdrstrndx;
// an e_shstrndx naming no section, or no string table, leaves every name
// unreadable; a header table cut short or past the end reads as no sections
// at all (so gelf_getshdr never fails on a section that elf_nextscn gave); a
// count of 2^40 in section 0 (shnum 0) makes elf_begin fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ombrix::writer {

inline constexpr uint32_t sht_progbits = 1;
inline constexpr uint32_t sht_strtab = 3;
inline constexpr uint32_t sht_nobits = 8;
inline constexpr uint64_t shf_alloc = 2;
inline constexpr uint16_t et_rel = 1;
inline constexpr uint16_t et_exec = 2;
inline constexpr uint16_t et_dyn = 3;
inline constexpr uint16_t shn_xindex = 0xFFFF;
inline constexpr size_t elf_header_size = 64;
inline constexpr size_t section_header_size = 64;

struct section_plan {
    std::string name{};
    uint32_t type = sht_progbits;
    uint64_t flags = shf_alloc;
    std::string data{};                     // written at sh_offset whatever the type
    std::optional<uint64_t> offset{};       // sh_offset; default: where the data is
    std::optional<uint64_t> size{};         // sh_size; default: data size
    std::optional<uint32_t> name_offset{};  // sh_name; default: the name in .shstrtab
    uint64_t alignment = 1;
};

struct elf_plan {
    uint16_t type = et_exec;
    bool big_endian = false;
    bool elf32 = false;                    // ELFCLASS32, EM_386
    std::vector<section_plan> sections{};  // indices 1, 2, ...; ".shstrtab" follows
    std::optional<uint64_t> shoff{};
    std::optional<uint16_t> shnum{};
    std::optional<uint16_t> shstrndx{};
    uint64_t zero_size = 0;                // sh_size of section 0
    uint32_t zero_link = 0;                // sh_link of section 0
    std::string tail{};
    std::optional<size_t> cut_at{};
};

struct elf_file_layout {
    std::vector<uint64_t> section_offsets{};  // file offset of each section's data, index 0 unused
    size_t names_index = 0;                   // index of ".shstrtab"
    uint64_t shoff = 0;                       // where the header table was written
    size_t size = 0;                          // before cut_at
};

[[nodiscard]] std::string build_elf(const elf_plan& plan);
[[nodiscard]] elf_file_layout elf_layout(const elf_plan& plan);

// A ".bun" section (PROGBITS, allocated, 16-aligned) holding `data`.
[[nodiscard]] section_plan bun_section(std::string data);

// The given sections at the given indices (ascending, from 1), with filler
// sections named ".fillerN" at every other index below the highest.
[[nodiscard]] std::vector<section_plan> sections_at(std::vector<std::pair<size_t, section_plan>> placed);

// A shell script that ends in `payload`, as a non-ELF container.
[[nodiscard]] std::string script_with(const std::string& payload);

// `count` deterministic bytes without a newline (so no trailer can form).
[[nodiscard]] std::string noise(size_t count, uint32_t seed = 1);

}  // namespace ombrix::writer
