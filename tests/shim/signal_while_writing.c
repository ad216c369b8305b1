/* SPDX-License-Identifier: BSD-2-Clause */
/* Test-only, preloaded into the program: a signal from outside while an
 * output file is being written. The first time the program writes to, or
 * copies or splices into, a regular file, the signal numbered
 * OMBRIX_SIGNAL_WHILE_WRITING is sent to it, and "sent" is written to the
 * file OMBRIX_SIGNAL_SENT names
 * (opened as the program starts, before it could confine itself), so that a
 * test can tell a system where preloading has no effect from a failure. */
#define _GNU_SOURCE
#include "interpose.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static int sent_fd = -1;
static int sent;

__attribute__((constructor)) static void open_sent(void) {
    sent_fd = open_kept_mark("OMBRIX_SIGNAL_SENT");
}

static void signal_once(int fd) {
    const char* number = getenv("OMBRIX_SIGNAL_WHILE_WRITING");
    struct stat status;
    if (sent || number == NULL || fd <= STDERR_FILENO || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return;
    sent = 1;
    if (sent_fd >= 0 && write(sent_fd, "sent", 4) != 4) abort();
    /* To itself as to its own thread: a confined program may signal nothing else. */
    raise(atoi(number));
}

ssize_t write(int fd, const void* bytes, size_t length) {
    REAL(write);
    if (fd != sent_fd) signal_once(fd);
    return real(fd, bytes, length);
}

ssize_t copy_file_range(int in, off_t* in_offset, int out, off_t* out_offset, size_t length, unsigned flags) {
    REAL(copy_file_range);
    signal_once(out);
    return real(in, in_offset, out, out_offset, length, flags);
}

#if defined(__linux__)
ssize_t splice(int in, loff_t* in_offset, int out, loff_t* out_offset, size_t length, unsigned flags) {
    REAL(splice);
    signal_once(out);
    return real(in, in_offset, out, out_offset, length, flags);
}
#endif
