/* SPDX-License-Identifier: BSD-2-Clause */
/* Test-only, preloaded into the program: another process shrinking the input
 * while it runs, at a moment the test chooses. OMBRIX_SHRINK_INPUT names the
 * input and OMBRIX_SHRINK_TO the size it is cut to (default 0);
 * OMBRIX_SHRINK_AT is the moment, once:
 *   "begin"   as soon as libelf has the input (elf_begin),
 *   "access"  at the first existence test (faccessat),
 *   "create"  when the first output file has been created (openat with O_CREAT),
 *   "copy"    when the kernel is first asked to copy from the input.
 * Having cut, it writes "cut" to the file OMBRIX_SHRINK_DONE names, so that a
 * test can tell a system where preloading has no effect (a libelf linked in
 * statically, say) from a failure. Both files are opened as the program
 * starts, before it could confine itself. */
#define _GNU_SOURCE
#include "interpose.h"

#include <fcntl.h>
#include <libelf.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int input_fd = -1;
static int done_fd = -1;
static int cut_done;

__attribute__((constructor)) static void open_files(void) {
    const char* input = getenv("OMBRIX_SHRINK_INPUT");
    const char* done = getenv("OMBRIX_SHRINK_DONE");
    if (input != NULL) input_fd = open(input, O_RDWR | O_CLOEXEC);
    if (done != NULL) done_fd = open(done, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    keep_descriptor(input_fd);
    keep_descriptor(done_fd);
}

static void cut_at(const char* moment) {
    const char* when = getenv("OMBRIX_SHRINK_AT");
    if (cut_done || input_fd < 0 || when == NULL || strcmp(when, moment) != 0) return;
    cut_done = 1;
    const char* to = getenv("OMBRIX_SHRINK_TO");
    if (ftruncate(input_fd, to != NULL ? (off_t)strtoull(to, NULL, 10) : 0) != 0) abort();
    if (done_fd >= 0 && write(done_fd, "cut", 3) != 3) abort();
}

Elf* elf_begin(int fd, Elf_Cmd command, Elf* parent) {
    REAL(elf_begin);
    Elf* elf = real(fd, command, parent);
    cut_at("begin");
    return elf;
}

int faccessat(int directory, const char* path, int mode, int flags) {
    REAL(faccessat);
    cut_at("access");
    return real(directory, path, mode, flags);
}

/* The C library offers openat under two names; the program may call either. */
#define CUT_AFTER_CREATING(name) \
    int name(int directory, const char* path, int flags, ...) { \
        REAL(name); \
        va_list arguments; \
        va_start(arguments, flags); \
        const mode_t mode = (flags & O_CREAT) != 0 ? (mode_t)va_arg(arguments, int) : 0; \
        va_end(arguments); \
        const int fd = real(directory, path, flags, mode); \
        if (fd >= 0 && (flags & O_CREAT) != 0) cut_at("create"); \
        return fd; \
    }
CUT_AFTER_CREATING(openat)
CUT_AFTER_CREATING(openat64)

ssize_t copy_file_range(int in, off_t* in_offset, int out, off_t* out_offset, size_t length, unsigned flags) {
    REAL(copy_file_range);
    cut_at("copy");
    return real(in, in_offset, out, out_offset, length, flags);
}
