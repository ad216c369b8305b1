#include "bundle/elf_handle.hpp"

#include "report/diagnostics.hpp"

#include <sysexits.h>

namespace ombrix {

elf_handle::~elf_handle() {
    if (elf != nullptr) elf_end(elf);
}

elf_handle start_libelf(int fd, const std::string& path) {
    if (elf_version(EV_CURRENT) == EV_NONE) {
        fail(EX_SOFTWARE, strformat("libelf initialization failed: %s", elf_errmsg(-1)));
    }
    Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
    if (elf == nullptr) fail(EX_OSERR, strformat("%s: elf_begin: %s", path.c_str(), elf_errmsg(-1)));
    return elf_handle(elf);
}

}  // namespace ombrix
