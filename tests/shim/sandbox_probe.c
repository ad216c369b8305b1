/* SPDX-License-Identifier: BSD-2-Clause */
/* Test-only, preloaded into the program: as the program ends, tries to create
 * the files OMBRIX_PROBE_OUTSIDE and (if set) OMBRIX_PROBE_INSIDE, and writes
 * what happened to OMBRIX_PROBE_REPORT, one line each: "created" or
 * "refused". The report is opened as the program starts, before it could
 * confine itself, so that the answer can leave the sandbox. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int report = -1;

__attribute__((constructor)) static void open_report(void) {
    const char* path = getenv("OMBRIX_PROBE_REPORT");
    if (path != NULL) report = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

static void try_create(const char* variable) {
    const char* path = getenv(variable);
    if (path == NULL || report < 0) return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const char* line = fd >= 0 ? "created\n" : "refused\n";
    if (fd >= 0) close(fd);
    if (write(report, line, strlen(line)) < 0) abort();
}

__attribute__((destructor)) static void probe(void) {
    try_create("OMBRIX_PROBE_OUTSIDE");
    try_create("OMBRIX_PROBE_INSIDE");
}
