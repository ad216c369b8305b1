/* SPDX-License-Identifier: BSD-2-Clause */
/* Test-only, preloaded into the program: another process shrinking the input
 * while it runs, at a moment the test chooses. OMBRIX_SHRINK_INPUT names the
 * input; OMBRIX_SHRINK_AT is "begin" (cut it to nothing as soon as libelf has
 * it) or "copy" (when the kernel is first asked to copy from it). The file is
 * opened for writing at elf_begin, before the program could confine itself. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <libelf.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int shrink_fd = -1;

Elf* elf_begin(int fd, Elf_Cmd command, Elf* parent) {
    static Elf* (*real)(int, Elf_Cmd, Elf*);
    if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "elf_begin");
    Elf* elf = real(fd, command, parent);
    const char* path = getenv("OMBRIX_SHRINK_INPUT");
    const char* when = getenv("OMBRIX_SHRINK_AT");
    if (path != NULL && when != NULL && shrink_fd < 0) {
        shrink_fd = open(path, O_RDWR | O_CLOEXEC);
        if (strcmp(when, "begin") == 0 && ftruncate(shrink_fd, 0) != 0) abort();
    }
    return elf;
}

ssize_t copy_file_range(int in, off_t* in_offset, int out, off_t* out_offset, size_t length, unsigned flags) {
    static ssize_t (*real)(int, off_t*, int, off_t*, size_t, unsigned);
    if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "copy_file_range");
    const char* when = getenv("OMBRIX_SHRINK_AT");
    if (shrink_fd >= 0 && when != NULL && strcmp(when, "copy") == 0 && ftruncate(shrink_fd, 0) != 0) abort();
    return real(in, in_offset, out, out_offset, length, flags);
}
