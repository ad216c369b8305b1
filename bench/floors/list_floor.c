/* SPDX-License-Identifier: BSD-2-Clause */
/* Benchmark floor for listing an ELF executable: open it, map it, walk the
 * section headers to the one named ".bun", check that it ends in the
 * trailer, and print its size. No libelf, no C++ run-time, no sandbox.
 *   list_floor FILE */
#include <elf.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: list_floor FILE\n", stderr);
        return 64;
    }
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0) return perror(argv[1]), 1;
    const size_t size = (size_t)status.st_size;
    const unsigned char* file = mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (file == MAP_FAILED || size < sizeof(Elf64_Ehdr)) return fputs("not mapped\n", stderr), 1;
    const Elf64_Ehdr* header = (const Elf64_Ehdr*)file;
    if (header->e_shoff > size || (size - header->e_shoff) / sizeof(Elf64_Shdr) < header->e_shnum ||
        header->e_shstrndx >= header->e_shnum) {
        return fputs("bad section headers\n", stderr), 1;
    }
    const Elf64_Shdr* sections = (const Elf64_Shdr*)(file + header->e_shoff);
    const Elf64_Shdr* names = &sections[header->e_shstrndx];
    static const char trailer[] = "\n---- Bun! ----\n";
    for (unsigned i = 0; i < header->e_shnum; ++i) {
        const Elf64_Shdr* s = &sections[i];
        if (s->sh_name >= names->sh_size || names->sh_offset + s->sh_name + 5 > size ||
            memcmp(file + names->sh_offset + s->sh_name, ".bun", 5) != 0) {
            continue;
        }
        if (s->sh_offset > size || s->sh_size > size - s->sh_offset || s->sh_size < 16 ||
            memcmp(file + s->sh_offset + s->sh_size - 16, trailer, 16) != 0) {
            return fputs("no trailer\n", stderr), 1;
        }
        printf("%llu\n", (unsigned long long)s->sh_size);
        return 0;
    }
    return fputs("no .bun section\n", stderr), 1;
}
