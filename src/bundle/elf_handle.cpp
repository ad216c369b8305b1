// SPDX-License-Identifier: BSD-2-Clause
#include "bundle/elf_handle.hpp"

#include "base/diagnostics.hpp"

#include <sysexits.h>

namespace ombrix {

namespace {

// Read-only either way; mapping spares a copy of every byte that is read
// and leaves untouched parts of a large file unread.
#if defined(OMBRIX_HAVE_ELF_C_READ_MMAP)
constexpr Elf_Cmd read_command = ELF_C_READ_MMAP;
#else
constexpr Elf_Cmd read_command = ELF_C_READ;
#endif

}  // namespace

elf_handle::~elf_handle() {
    if (elf != nullptr) elf_end(elf);
}

elf_handle start_libelf(int fd, const std::string& path) {
    if (elf_version(EV_CURRENT) == EV_NONE) {
        fail(EX_SOFTWARE, strformat("libelf initialization failed: %s", elf_errmsg(-1)));
    }
    Elf* elf = elf_begin(fd, read_command, nullptr);
    if (elf == nullptr) fail(EX_OSERR, strformat("%s: elf_begin: %s", path.c_str(), elf_errmsg(-1)));
    return elf_handle(elf);
}

}  // namespace ombrix
