/* SPDX-License-Identifier: BSD-2-Clause */
/* Test-only, preloaded into the program: the last flush of a file fails as
 * it is closed, as on NFS or past a quota. The first close of a regular file
 * open for writing, other than the standard streams, really closes it and
 * then fails with the errno OMBRIX_FAILING_CLOSE gives (a number), and
 * "failed close" is written to the file OMBRIX_FAILING_CLOSE_MARK names
 * (opened as the program starts, before it could confine itself), so that a
 * test can tell a system where preloading has no effect from a failure. */
#define _GNU_SOURCE
#include "interpose.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static int mark = -1;
static int failed;

__attribute__((constructor)) static void open_mark(void) {
    mark = open_kept_mark("OMBRIX_FAILING_CLOSE_MARK");
}

static int written_file(int fd) {
    struct stat status;
    const int flags = fcntl(fd, F_GETFL);
    return fd > STDERR_FILENO && fd != mark && flags >= 0 && (flags & O_ACCMODE) != O_RDONLY &&
           fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

int close(int fd) {
    REAL(close);
    const char* number = getenv("OMBRIX_FAILING_CLOSE");
    if (failed || number == NULL || !written_file(fd)) return real(fd);
    failed = 1;
    if (mark >= 0 && write(mark, "failed close", 12) != 12) abort();
    real(fd);
    errno = atoi(number);
    return -1;
}
