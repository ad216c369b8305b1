/* SPDX-License-Identifier: BSD-2-Clause */
/* Test-only, preloaded into the program: gelf_getshdr fails for the section
 * whose index OMBRIX_FAIL_SHDR names. No file shape makes libelf fail there
 * for a section that elf_nextscn gave, yet the program must handle it.
 * Its first call writes "called" to the file OMBRIX_FAIL_SHDR_CALLED names,
 * so that a test can tell a system where preloading has no effect from a
 * failure. The file is opened as the program starts, before it could confine
 * itself; a wrapper run before the program loads the library too, but only
 * the program calls the function. */
#define _GNU_SOURCE
#include "interpose.h"

#include <fcntl.h>
#include <gelf.h>
#include <stdlib.h>
#include <unistd.h>

static int called_fd = -1;

__attribute__((constructor)) static void open_called(void) {
    called_fd = open_kept_mark("OMBRIX_FAIL_SHDR_CALLED");
}

GElf_Shdr* gelf_getshdr(Elf_Scn* section, GElf_Shdr* header) {
    static GElf_Shdr* (*real)(Elf_Scn*, GElf_Shdr*);
    if (real == NULL) {
        *(void**)&real = dlsym(RTLD_NEXT, "gelf_getshdr");
        if (called_fd >= 0 && write(called_fd, "called", 6) != 6) abort();
    }
    const char* index = getenv("OMBRIX_FAIL_SHDR");
    /* Without a place to write to, the real function fails as libelf does,
     * with an error of its own for elf_errmsg. */
    if (index != NULL && strtoul(index, NULL, 10) == elf_ndxscn(section)) return real(section, NULL);
    return real(section, header);
}
