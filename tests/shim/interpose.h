/* SPDX-License-Identifier: BSD-2-Clause */
/* Test-only: inside a stand-in for a library function, `real` becomes the
 * function it stands in for, found once, the next one by that name. */
#pragma once

#ifndef _GNU_SOURCE
#define _GNU_SOURCE  /* RTLD_NEXT */
#endif
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#define REAL(name) \
    static __typeof__(name)* real; \
    if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, #name)

/* Inside a stand-in for syscall(number, ...): its six arguments as `a`. */
#define SYSCALL_ARGUMENTS(number, a) \
    long a[6]; \
    do { \
        va_list arguments_; \
        va_start(arguments_, number); \
        for (int i_ = 0; i_ < 6; ++i_) a[i_] = va_arg(arguments_, long); \
        va_end(arguments_); \
    } while (0)

/* The program closes every descriptor it did not open itself before it
 * confines itself. A stand-in's own descriptors, opened as the program
 * starts, are the stand-in's to keep, as a debugger's or valgrind's are:
 * closefrom and close_range pass over the ones given to keep_descriptor. */
static int kept_descriptors[8];
static int kept_count;

static void keep_descriptor(int fd) {
    if (fd >= 0 && kept_count < (int)(sizeof kept_descriptors / sizeof kept_descriptors[0])) {
        kept_descriptors[kept_count++] = fd;
    }
}

static int close_range_keeping(unsigned first, unsigned last, int flags) {
    for (;;) {
        /* The lowest kept descriptor in [first, last], if any. */
        unsigned kept = last;
        int found = 0;
        for (int i = 0; i < kept_count; ++i) {
            const unsigned fd = (unsigned)kept_descriptors[i];
            if (fd >= first && fd <= last && (!found || fd < kept)) kept = fd, found = 1;
        }
        if (!found) return (int)syscall(SYS_close_range, first, last, flags);
        if (kept > first && syscall(SYS_close_range, first, kept - 1, flags) != 0) return -1;
        if (kept == last) return 0;
        first = kept + 1;
    }
}

void closefrom(int low) { (void)close_range_keeping((unsigned)low, ~0U, 0); }

int close_range(unsigned first, unsigned last, int flags) { return close_range_keeping(first, last, flags); }

/* Where a stand-in says what it did: the file the environment variable
 * `variable` names, opened for appending as the program starts (before it
 * could confine itself) and kept; -1 where the variable is unset. A test
 * that finds nothing there knows preloading had no effect. */
static inline int open_kept_mark(const char* variable) {
    const char* path = getenv(variable);
    const int fd = path != NULL ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    keep_descriptor(fd);
    return fd;
}
