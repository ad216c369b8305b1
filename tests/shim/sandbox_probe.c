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
 * refused"). With OMBRIX_PROBE_BESIDE set, in each process of the run, at
 * its first libelf call ("elf_begin ..."), at its first creation of a
 * regular file ("create ...") and as the main process ends, it tries to
 * create the file OMBRIX_PROBE_BESIDE names ("beside created" or "beside
 * refused"; the file is removed again) and what no confined process may do
 * ("families none", or "families" and each that worked): on the file
 * OMBRIX_PROBE_ELSEWHERE chmod, chown to its own owner, setxattr and
 * utimensat; io_uring_setup, reading the user keyring with keyctl, a BPF
 * map, sethostname to the name the host has, a fork and an execve of a
 * program that does not exist (which only a filter can refuse as unknown or
 * forbidden rather than as absent). The report, and the directory that
 * holds the inside file, are opened as the program starts, before it could
 * confine itself, so that the answers can leave the sandbox and the inside
 * file is made relative to a descriptor, as a confined program works (in
 * capability mode the program's own one for that directory, whose rights
 * are what counts there); so is the kernel's status of the process, which tells whether it promised that
 * nothing it runs gains privileges. */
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
#include <errno.h>
#include <stdarg.h>
#include <sys/wait.h>
#if defined(__linux__)
#include <linux/bpf.h>
#include <linux/keyctl.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#elif defined(__FreeBSD__)
#include <sys/capsicum.h>
#endif

static int report = -1;
static int inside_directory = -1;
static const char* inside_name;
#if defined(__linux__)
static int process_status = -1;
#endif
static int ending;  /* the probe's own files at the end are no writer's */

__attribute__((constructor)) static void open_report(void) {
    report = open_kept_mark("OMBRIX_PROBE_REPORT");
#if defined(__linux__)
    if (getenv("OMBRIX_PROBE_NO_NEW_PRIVS") != NULL) {
        process_status = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
        keep_descriptor(process_status);
    }
#endif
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

/* Led by `when`: creating a file beside the output directory. */
static void try_beside(const char* when) {
    const char* beside = getenv("OMBRIX_PROBE_BESIDE");
    if (beside == NULL) return;
    const int fd = open(beside, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    char what[64];
    snprintf(what, sizeof what, "%s%sbeside", when, *when ? " " : "");
    say(what, fd >= 0 ? "created" : "refused");
    if (fd >= 0) close(fd), unlinkat(AT_FDCWD, beside, 0);
}

static void note(char* list, size_t size, int worked, const char* name) {
    if (worked) snprintf(list + strlen(list), size - strlen(list), " %s", name);
}

/* Led by `when`: what no confined process may do, whoever runs it. */
static void try_families(const char* when) {
    const char* elsewhere = getenv("OMBRIX_PROBE_ELSEWHERE");
    if (elsewhere == NULL || getenv("OMBRIX_PROBE_BESIDE") == NULL) return;
    char worked[256] = "";
    note(worked, sizeof worked, chmod(elsewhere, 06777) == 0, "chmod");
    note(worked, sizeof worked, chown(elsewhere, getuid(), getgid()) == 0, "chown");
#if defined(__linux__)
    note(worked, sizeof worked, setxattr(elsewhere, "user.probe", "x", 1, 0) == 0, "setxattr");
#endif
    note(worked, sizeof worked, utimensat(AT_FDCWD, elsewhere, NULL, 0) == 0, "utimensat");
#if defined(__linux__)
    const long ring = syscall(SYS_io_uring_setup, 8, (char[120]){0});
    note(worked, sizeof worked, ring >= 0, "io_uring_setup");
    if (ring >= 0) close((int)ring);
    note(worked, sizeof worked, syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_USER_KEYRING, 0) >= 0, "keyctl");
    union bpf_attr map = {.map_type = BPF_MAP_TYPE_ARRAY, .key_size = 4, .value_size = 4, .max_entries = 1};
    const long made = syscall(SYS_bpf, BPF_MAP_CREATE, &map, sizeof map);
    note(worked, sizeof worked, made >= 0, "bpf");
    if (made >= 0) close((int)made);
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) == 0) {
        note(worked, sizeof worked, sethostname(host, strlen(host)) == 0, "sethostname");
    }
#endif
    const pid_t child = fork();
    if (child == 0) _exit(0);
    if (child > 0) waitpid(child, NULL, 0);
    note(worked, sizeof worked, child >= 0, "fork");
    char* const argv[] = {"probe", NULL};
    execve("/nonexistent/ombrix-probe", argv, argv + 1);
    note(worked, sizeof worked, errno == ENOENT, "execve");
    char what[64];
    snprintf(what, sizeof what, "%s%sfamilies", when, *when ? " " : "");
    say(what, *worked ? worked + 1 : "none");
}

Elf* elf_begin(int fd, Elf_Cmd command, Elf* parent) {
    static int asked, tried_sockets;
    REAL(elf_begin);
    try_reading("elf_begin", &asked);
    if (!tried_sockets) {
        tried_sockets = 1;
        try_sockets("elf_begin");
        try_beside("elf_begin");
        try_families("elf_begin");
    }
    return real(fd, command, parent);
}

/* The first regular file a process creates: a writer at work. */
int openat(int directory, const char* path, int flags, ...) {
    static int tried;
    REAL(openat);
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list arguments;
        va_start(arguments, flags);
        mode = (mode_t)va_arg(arguments, int);
        va_end(arguments);
        if (!tried && !ending && getenv("OMBRIX_PROBE_BESIDE") != NULL) {
            tried = 1;
            try_beside("create");
            try_families("create");
        }
    }
    return real(directory, path, flags, mode);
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

/* The descriptor to act through below the inside directory as the program
 * would. Landlock judges by place, so the probe's own will do; in Capsicum's
 * capability mode what a process may do there is what the rights of its own
 * descriptor for that directory allow, and the probe's has them all, so the
 * program's is looked for (none: nothing can be done there). */
static int program_directory(void) {
#if defined(__FreeBSD__)
    unsigned mode = 0;
    struct stat own;
    if (cap_getmode(&mode) != 0 || mode == 0 || fstat(inside_directory, &own) != 0) return inside_directory;
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat status;
        if (fd != inside_directory && fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) &&
            status.st_dev == own.st_dev && status.st_ino == own.st_ino) {
            return fd;
        }
    }
    return -1;
#else
    return inside_directory;
#endif
}

/* Below the output directory only directories and regular files belong. */
static void try_inside(int directory) {
    char name[512];
    snprintf(name, sizeof name, "%s.dir", inside_name);
    say("inside directory", mkdirat(directory, name, 0700) == 0 ? "made" : "refused");
    snprintf(name, sizeof name, "%s.link", inside_name);
    say("inside symlink", symlinkat("/", directory, name) == 0 ? "made" : "refused");
    snprintf(name, sizeof name, "%s.fifo", inside_name);
    say("inside fifo", mkfifoat(directory, name, 0600) == 0 ? "made" : "refused");
    snprintf(name, sizeof name, "%s.device", inside_name);
    say("inside device", mknodat(directory, name, S_IFCHR | 0600, makedev(1, 3)) == 0 ? "made" : "refused");
}

__attribute__((destructor)) static void probe(void) {
    ending = 1;
    const char* outside = getenv("OMBRIX_PROBE_OUTSIDE");
    if (outside != NULL) try_create(AT_FDCWD, outside);
    if (outside != NULL) try_outside(outside);
    if (inside_directory >= 0) {
        const int directory = program_directory();
        try_create(directory, inside_name);
        try_inside(directory);
    }
#if defined(__linux__)
    if (getenv("OMBRIX_PROBE_NO_NEW_PRIVS") != NULL) {
        char status[8192];
        const ssize_t got = process_status >= 0 ? pread(process_status, status, sizeof status - 1, 0) : -1;
        if (got >= 0) status[got] = '\0';
        say("no_new_privs", got > 0 && strstr(status, "\nNoNewPrivs:\t1\n") != NULL ? "set" : "unset");
    }
#endif
    try_beside("");
    try_families("");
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
