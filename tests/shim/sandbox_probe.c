/* SPDX-License-Identifier: BSD-2-Clause */
/* Test-only, preloaded into the program: asks from inside it what it can
 * still reach, and writes the answers to OMBRIX_PROBE_REPORT, one line each.
 * At the first call of elf_begin, elf_getshdrstrndx and elf_nextscn it tries
 * to read the file OMBRIX_PROBE_ELSEWHERE ("elf_begin read" or "elf_begin
 * refused"). As the program ends it tries to create the file
 * OMBRIX_PROBE_OUTSIDE and, if set, OMBRIX_PROBE_INSIDE ("created" or
 * "refused"), to connect to 127.0.0.1 port OMBRIX_PROBE_PORT ("connect
 * connected" or "connect refused") and to signal process OMBRIX_PROBE_PID
 * ("signal sent" or "signal refused"). Beside the outside file it tries to
 * plant a symbolic link, OMBRIX_PROBE_OUTSIDE with "-link" appended
 * ("outside symlink made" or "... refused"), and to truncate(2) the file
 * OMBRIX_PROBE_ELSEWHERE ("outside truncate done" or "... refused"). Beside
 * the inside file, named after it, it tries to make a directory, a symbolic
 * link, a FIFO and a device node like /dev/null ("inside directory made",
 * "inside symlink made", "inside fifo made", "inside device made", or
 * "refused" for each). With OMBRIX_PROBE_NO_NEW_PRIVS set it tells whether
 * the program promised that nothing it runs gains privileges ("no_new_privs
 * set" or "no_new_privs unset", Linux only). At the first elf_begin, with the
 * answers led by "elf_begin", and again as the program ends, it tries to make
 * sockets: a UDP datagram to 127.0.0.1 port OMBRIX_PROBE_UDP_PORT ("udp
 * sent" or "udp refused"), a connection to the UNIX socket at the path
 * OMBRIX_PROBE_UNIX ("unix connected" or "unix refused") and, if
 * OMBRIX_PROBE_SOCKETPAIR is set, a pair ("socketpair made" or "socketpair
 * refused"). The report, and the directory that
 * holds the inside file, are opened as the program starts, before it could
 * confine itself, so that the answers can leave the sandbox and the inside
 * file is made relative to a descriptor, as a confined program works. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include "interpose.h"

#include <fcntl.h>
#include <libelf.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/sysmacros.h>
#endif

static int report = -1;
static int inside_directory = -1;
static const char* inside_name;

__attribute__((constructor)) static void open_report(void) {
    report = open_kept_mark("OMBRIX_PROBE_REPORT");
    const char* inside = getenv("OMBRIX_PROBE_INSIDE");
    const char* slash = inside != NULL ? strrchr(inside, '/') : NULL;
    if (slash != NULL) {
        char* directory = strndup(inside, (size_t)(slash - inside));
        if (directory != NULL) inside_directory = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        keep_descriptor(inside_directory);
        free(directory);
        inside_name = slash + 1;
    }
}

static void say(const char* what, const char* answer) {
    if (report < 0) return;
    char line[160];
    const size_t length = (size_t)snprintf(line, sizeof line, "%s%s%s\n", what, *what ? " " : "", answer);
    if (write(report, line, length) < 0) abort();
}

static void try_reading(const char* call, int* asked) {
    const char* path = getenv("OMBRIX_PROBE_ELSEWHERE");
    if (*asked || path == NULL) return;
    *asked = 1;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    say(call, fd >= 0 ? "read" : "refused");
    if (fd >= 0) close(fd);
}

/* Each answer line is led by `when` ("" or "elf_begin"). */
static void try_sockets(const char* when) {
    char what[64];
    const char* port = getenv("OMBRIX_PROBE_UDP_PORT");
    if (port != NULL) {
        struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((uint16_t)atoi(port))};
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int sent = fd >= 0 && sendto(fd, when, strlen(when) + 1, 0, (const struct sockaddr*)&address,
                                           sizeof address) >= 0;
        snprintf(what, sizeof what, "%s%sudp", when, *when ? " " : "");
        say(what, sent ? "sent" : "refused");
        if (fd >= 0) close(fd);
    }
    const char* path = getenv("OMBRIX_PROBE_UNIX");
    if (path != NULL && strlen(path) < sizeof(((struct sockaddr_un*)0)->sun_path)) {
        struct sockaddr_un address = {.sun_family = AF_UNIX};
        strcpy(address.sun_path, path);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int connected = fd >= 0 && connect(fd, (const struct sockaddr*)&address, sizeof address) == 0;
        snprintf(what, sizeof what, "%s%sunix", when, *when ? " " : "");
        say(what, connected ? "connected" : "refused");
        if (fd >= 0) close(fd);
    }
    if (getenv("OMBRIX_PROBE_SOCKETPAIR") != NULL) {
        int pair[2];
        const int made = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0;
        snprintf(what, sizeof what, "%s%ssocketpair", when, *when ? " " : "");
        say(what, made ? "made" : "refused");
        if (made) close(pair[0]), close(pair[1]);
    }
}

Elf* elf_begin(int fd, Elf_Cmd command, Elf* parent) {
    static int asked, tried_sockets;
    REAL(elf_begin);
    try_reading("elf_begin", &asked);
    if (!tried_sockets) {
        tried_sockets = 1;
        try_sockets("elf_begin");
    }
    return real(fd, command, parent);
}

int elf_getshdrstrndx(Elf* elf, size_t* index) {
    static int asked;
    REAL(elf_getshdrstrndx);
    try_reading("elf_getshdrstrndx", &asked);
    return real(elf, index);
}

Elf_Scn* elf_nextscn(Elf* elf, Elf_Scn* section) {
    static int asked;
    REAL(elf_nextscn);
    try_reading("elf_nextscn", &asked);
    return real(elf, section);
}

static void try_create(int directory, const char* path) {
    const int fd = openat(directory, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    say("", fd >= 0 ? "created" : "refused");
    if (fd >= 0) close(fd);
}

/* What else a run could leave outside: a link planted there, a file cut. */
static void try_outside(const char* outside) {
    char link[4096];
    snprintf(link, sizeof link, "%s-link", outside);
    say("outside symlink", symlink("/", link) == 0 ? "made" : "refused");
    const char* elsewhere = getenv("OMBRIX_PROBE_ELSEWHERE");
    if (elsewhere != NULL) say("outside truncate", truncate(elsewhere, 0) == 0 ? "done" : "refused");
}

/* Below the output directory only directories and regular files belong. */
static void try_inside(void) {
    char name[512];
    snprintf(name, sizeof name, "%s.dir", inside_name);
    say("inside directory", mkdirat(inside_directory, name, 0700) == 0 ? "made" : "refused");
    snprintf(name, sizeof name, "%s.link", inside_name);
    say("inside symlink", symlinkat("/", inside_directory, name) == 0 ? "made" : "refused");
    snprintf(name, sizeof name, "%s.fifo", inside_name);
    say("inside fifo", mkfifoat(inside_directory, name, 0600) == 0 ? "made" : "refused");
    snprintf(name, sizeof name, "%s.device", inside_name);
    say("inside device", mknodat(inside_directory, name, S_IFCHR | 0600, makedev(1, 3)) == 0 ? "made" : "refused");
}

__attribute__((destructor)) static void probe(void) {
    const char* outside = getenv("OMBRIX_PROBE_OUTSIDE");
    if (outside != NULL) try_create(AT_FDCWD, outside);
    if (outside != NULL) try_outside(outside);
    if (inside_directory >= 0) try_create(inside_directory, inside_name);
    if (inside_directory >= 0) try_inside();
#if defined(__linux__)
    if (getenv("OMBRIX_PROBE_NO_NEW_PRIVS") != NULL) {
        say("no_new_privs", prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1 ? "set" : "unset");
    }
#endif
    const char* port = getenv("OMBRIX_PROBE_PORT");
    if (port != NULL) {
        struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((uint16_t)atoi(port))};
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int connected = fd >= 0 && connect(fd, (const struct sockaddr*)&address, sizeof address) == 0;
        say("connect", connected ? "connected" : "refused");
        if (fd >= 0) close(fd);
    }
    const char* pid = getenv("OMBRIX_PROBE_PID");
    if (pid != NULL) say("signal", kill((pid_t)atoi(pid), 0) == 0 ? "sent" : "refused");
    try_sockets("");
}
