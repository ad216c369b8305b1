/* SPDX-License-Identifier: BSD-2-Clause */
/* Test-only, preloaded into the program: one of Landlock's calls fails with
 * a chosen error, as a malformed ruleset or a kernel that refuses it would
 * make it fail. OMBRIX_LANDLOCK_FAIL is "call:errno", the call one of
 * create_ruleset (not the question of the version), add_rule or
 * restrict_self, the errno a number. Each failure it makes appends
 * "failed <call>" to the file OMBRIX_LANDLOCK_MARK, which it opens as the
 * program starts, before it could confine itself, and writes "loaded" to,
 * so that a test can tell a system where preloading has no effect. As the
 * program ends it tries to make a UDP socket and appends "socket made" or
 * "socket refused": a run without Landlock must still be filtered. Linux
 * only: elsewhere it never acts. */
#define _GNU_SOURCE
#include "interpose.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int mark = -1;
#if defined(__linux__)
static long failing = -1;  /* the system call's number */
static int error;
static const char* name;
#endif

__attribute__((constructor)) static void start(void) {
    mark = open_kept_mark("OMBRIX_LANDLOCK_MARK");
    if (mark >= 0 && write(mark, "loaded\n", 7) != 7) abort();
#if defined(__linux__)
    static const struct {
        const char* name;
        long number;
    } calls[] = {{"create_ruleset", SYS_landlock_create_ruleset},
                 {"add_rule", SYS_landlock_add_rule},
                 {"restrict_self", SYS_landlock_restrict_self}};
    const char* setting = getenv("OMBRIX_LANDLOCK_FAIL");
    const char* colon = setting != NULL ? strchr(setting, ':') : NULL;
    if (colon == NULL) return;
    for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) {
        if (strlen(calls[i].name) == (size_t)(colon - setting) && memcmp(calls[i].name, setting, (size_t)(colon - setting)) == 0) {
            failing = calls[i].number;
            name = calls[i].name;
        }
    }
    error = atoi(colon + 1);
    if (failing < 0 || error <= 0) abort();
#endif
}

#if defined(__linux__)
long syscall(long number, ...) {
    REAL(syscall);
    SYSCALL_ARGUMENTS(number, a);
    /* The version is asked with no attributes; only a real ruleset fails. */
    const int version_question = number == SYS_landlock_create_ruleset && a[0] == 0;
    if (number == failing && !version_question) {
        if (mark >= 0) {
            char line[64];
            const size_t length = (size_t)snprintf(line, sizeof line, "failed %s\n", name);
            if (write(mark, line, length) != (ssize_t)length) abort();
        }
        errno = error;
        return -1;
    }
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
#endif

__attribute__((destructor)) static void try_a_socket(void) {
    if (mark < 0) return;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const char* line = fd >= 0 ? "socket made\n" : "socket refused\n";
    if (write(mark, line, strlen(line)) != (ssize_t)strlen(line)) abort();
    if (fd >= 0) close(fd);
}
