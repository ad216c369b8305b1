/* Test-only, preloaded into the program: gelf_getshdr fails for the section
 * whose index OMBRIX_FAIL_SHDR names. No file shape makes elfutils' libelf
 * fail there, yet the program must handle it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gelf.h>
#include <stdlib.h>

GElf_Shdr* gelf_getshdr(Elf_Scn* section, GElf_Shdr* header) {
    static GElf_Shdr* (*real)(Elf_Scn*, GElf_Shdr*);
    const char* index = getenv("OMBRIX_FAIL_SHDR");
    if (index != NULL && strtoul(index, NULL, 10) == elf_ndxscn(section)) return NULL;
    if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "gelf_getshdr");
    return real(section, header);
}
