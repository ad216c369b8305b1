// SPDX-License-Identifier: BSD-2-Clause
#include "bundle/locate.hpp"

#include "bundle/trailer.hpp"
#include "base/diagnostics.hpp"

#include <algorithm>
#include <cstring>
#include <gelf.h>
#include <sysexits.h>

namespace ombrix {

namespace {

// Finds where bundles lie in an input that libelf has already opened. An ELF file is searched
// section by section, and the sections that qualify are returned in index order. When that yields
// none, or the input is not ELF, the result is a single entry covering the whole file, provided
// the section filter permits number 0. The results hold plain numbers only, so they stay usable
// after the libelf handle has ended.
constexpr const char* section_name = ".bun";

// An empty filter matches nothing here, though it means "no restriction", so callers test for
// emptiness first.
bool asked_for(const locate_options& options, uint64_t number) {
    return std::find(options.section_numbers.begin(), options.section_numbers.end(), number) !=
           options.section_numbers.end();
}

// The ".bun" sections that hold a trailer, in index order. Returns false when
// the section names cannot be read, so that the caller scans the whole file.
bool collect_sections(Elf* elf, const std::string& path, const locate_options& options,
                      std::vector<bundle_location>& found) {
    size_t names_index = 0;
    if (elf_getshdrstrndx(elf, &names_index) != 0) {
        if (options.verbosity >= 1) {
            print_diagnostic(strformat("%s: elf_getshdrstrndx: %s", path.c_str(), elf_errmsg(-1)));
        }
        return false;
    }
    // Starting from null, libelf skips the reserved section 0, which leaves that number free to
    // mean the whole file.
    for (Elf_Scn* section = elf_nextscn(elf, nullptr); section != nullptr;
         section = elf_nextscn(elf, section)) {
        GElf_Shdr header;
        if (gelf_getshdr(section, &header) == nullptr) {
            fail(EX_DATAERR, strformat("%s: gelf_getshdr: %s", path.c_str(), elf_errmsg(-1)));
        }
        // Such a section occupies no bytes in the file, so its offset and size describe nothing
        // that could be read.
        if (header.sh_type == SHT_NOBITS) continue;
        const char* name = elf_strptr(elf, names_index, header.sh_name);
        if (name == nullptr || std::strcmp(name, section_name) != 0) continue;
        const size_t index = elf_ndxscn(section);
        if (!options.section_numbers.empty() && !asked_for(options, index)) continue;

        // Raw data is the section as stored, without conversion, so its bytes correspond to the
        // file from sh_offset on.
        Elf_Data* data = elf_rawdata(section, nullptr);
        if (data == nullptr || data->d_buf == nullptr || data->d_size == 0) {
            if (options.verbosity >= 1) {
                print_diagnostic(strformat("%s: %s section %zu is empty", path.c_str(), section_name, index));
            }
            continue;
        }
        const std::span<const unsigned char> bytes(static_cast<const unsigned char*>(data->d_buf),
                                                   data->d_size);
        // Only the trailer's presence counts here; read_bundle searches again for its position.
        if (!find_trailer(bytes)) {
            if (options.verbosity >= 1) {
                print_diagnostic(strformat("%s: %s section %zu holds no trailer", path.c_str(), section_name, index));
            }
            continue;
        }
        found.push_back({index, header.sh_offset, data->d_size});
        if (options.verbosity >= 1) {
            print_diagnostic(strformat("%s: found %s section %zu at offset %ju, %zu bytes", path.c_str(), section_name,
                           index, static_cast<uintmax_t>(header.sh_offset), data->d_size));
        }
    }
    return true;
}

}  // namespace

std::vector<bundle_location> locate_bundles(Elf* elf, const std::string& path, const locate_options& options) {
    std::vector<bundle_location> found;
    const bool is_elf = elf_kind(elf) == ELF_K_ELF;
    if (!is_elf) {
        if (options.verbosity >= 1) print_diagnostic(strformat("%s: not an ELF object, scanning whole file", path.c_str()));
    } else if (collect_sections(elf, path, options, found) && !found.empty()) {
        return found;
    }

    // Nothing was found in a section by now. A filter of {3} ends the run here, while {0, 3} goes
    // on to the whole file.
    if (!options.section_numbers.empty() && !asked_for(options, 0)) {
        fail(EX_DATAERR, strformat("%s: no bundle in any %s section asked for", path.c_str(), section_name));
    }
    if (is_elf && options.verbosity >= 1) {
        print_diagnostic(strformat("%s: no bundle in a %s section, scanning whole file", path.c_str(), section_name));
    }
    size_t size = 0;
    // The call serves only to learn the file's size; the returned pointer is just tested for
    // failure.
    if (elf_rawfile(elf, &size) == nullptr) {
        fail(EX_OSERR, strformat("%s: elf_rawfile: %s", path.c_str(), elf_errmsg(-1)));
    }
    // This entry is not checked for a trailer, so a file without one is refused only when
    // read_bundle reads it.
    found.push_back({0, 0, size});
    return found;
}

}  // namespace ombrix
