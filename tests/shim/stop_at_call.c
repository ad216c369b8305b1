/* SPDX-License-Identifier: BSD-2-Clause */
/* Test-only, preloaded into the program: stops it right after a chosen call,
 * so that a test can change the world at that moment and let it go on.
 *
 * OMBRIX_STOP_AT is a comma-separated list of `call` or `call:n`, the n-th
 * (default first) successful occurrence of:
 *   mkdirat    mkdirat or mkdir
 *   create     open, openat (and their 64 names) with O_CREAT
 *   write      a transfer of at least one byte into a regular file other
 *              than the standard streams: write, writev, pwrite, splice,
 *              sendfile or copy_file_range
 *   mmap       a mapping of a regular file
 *   elf_begin  libelf's elf_begin
 *   fork       fork, in the parent; `forked` is the same fork in the child
 *   rename     rename, renameat or renameat2
 *   unlinkat   unlinkat or unlink
 * OMBRIX_STOP_ONLY_NAME, when set and not empty, counts only the calls of
 * mkdirat, create, rename (by the new name) and unlinkat whose path ends in
 * that name.
 *
 * After the real call has returned, and only if it succeeded, the line
 * "<pid> <call> <n>" is appended to the file OMBRIX_STOP_MARK names and the
 * process stops itself with SIGSTOP; once continued it returns what the call
 * returned, errno included. The mark is opened and "loaded <pid>" written to
 * it as the program starts, before it could confine itself, so that a test
 * can tell a system where preloading has no effect from a failure.
 *
 * Counts belong to the process: a child made by fork starts with the
 * parent's counts at that moment and goes on counting on its own.
 *
 * With OMBRIX_STOP_UNCONFINED set and not empty, the program runs as on a
 * kernel without a sandbox: Landlock's calls fail with ENOSYS and a seccomp
 * filter with EINVAL, which the program takes as "none here". */
#define _GNU_SOURCE
#include "interpose.h"

#include <errno.h>
#include <fcntl.h>
#include <libelf.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sendfile.h>
#endif

enum call { mkdirat_call, create_call, write_call, mmap_call, elf_begin_call, fork_call, forked_call, rename_call,
            unlinkat_call, call_kinds };

static const char* const names[call_kinds] = {
    [mkdirat_call] = "mkdirat", [create_call] = "create", [write_call] = "write",
    [mmap_call] = "mmap", [elf_begin_call] = "elf_begin", [fork_call] = "fork",
    [forked_call] = "forked", [rename_call] = "rename", [unlinkat_call] = "unlinkat",
};

struct stop {
    enum call call;
    unsigned long occurrence;
};

static struct stop stops[32];
static int stop_count;
static int watched[call_kinds];
static unsigned long counts[call_kinds];
static const char* only_name;
static int mark_fd = -1;

/* Written with the real write, so that the mark is never counted, and
 * without stdio, which a child just made by fork may not use. */
static void append_to_mark(const char* text, size_t length) {
    static ssize_t (*real_write)(int, const void*, size_t);
    if (mark_fd < 0) return;
    if (real_write == NULL) *(void**)&real_write = dlsym(RTLD_NEXT, "write");
    if (real_write(mark_fd, text, length) != (ssize_t)length) abort();
}

static size_t put_text(char* at, const char* text) {
    const size_t length = strlen(text);
    memcpy(at, text, length);
    return length;
}

static size_t put_number(char* at, unsigned long number) {
    char digits[24];
    size_t count = 0;
    do digits[count++] = (char)('0' + number % 10); while ((number /= 10) != 0);
    for (size_t i = 0; i < count; ++i) at[i] = digits[count - 1 - i];
    return count;
}

static void refuse_setting(const char* entry, size_t length) {
    static const char prefix[] = "stop_at_call: cannot stop at \"";
    (void)!write(STDERR_FILENO, prefix, sizeof prefix - 1);
    (void)!write(STDERR_FILENO, entry, length);
    (void)!write(STDERR_FILENO, "\"\n", 2);
    abort();
}

static void read_stops(const char* list) {
    while (list != NULL && *list != '\0') {
        const char* end = strchr(list, ',');
        const size_t length = end != NULL ? (size_t)(end - list) : strlen(list);
        if (length == 0) {  /* "a,,b" and a trailing comma */
            list = end != NULL ? end + 1 : NULL;
            continue;
        }
        const char* colon = memchr(list, ':', length);
        const size_t name_length = colon != NULL ? (size_t)(colon - list) : length;
        int kind = 0;
        while (kind < call_kinds && !(strlen(names[kind]) == name_length && memcmp(names[kind], list, name_length) == 0)) {
            ++kind;
        }
        unsigned long occurrence = 1;
        if (colon != NULL) {
            /* Digits only: strtoul would take a sign and blanks too. */
            const char* digits = colon + 1;
            char* after = NULL;
            if (*digits >= '0' && *digits <= '9') occurrence = strtoul(digits, &after, 10);
            if (after != list + length) occurrence = 0;
        }
        if (kind == call_kinds || occurrence == 0 || stop_count == (int)(sizeof stops / sizeof stops[0])) {
            refuse_setting(list, length);
        }
        stops[stop_count++] = (struct stop){(enum call)kind, occurrence};
        watched[kind] = 1;
        list = end != NULL ? end + 1 : NULL;
    }
}

__attribute__((constructor)) static void start(void) {
    /* The mark first: while nothing is watched, opening it is not counted. */
    const char* mark = getenv("OMBRIX_STOP_MARK");
    if (mark != NULL) mark_fd = open(mark, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    keep_descriptor(mark_fd);
    char line[64];
    size_t length = put_text(line, "loaded ");
    length += put_number(line + length, (unsigned long)getpid());
    line[length++] = '\n';
    append_to_mark(line, length);
    const char* name = getenv("OMBRIX_STOP_ONLY_NAME");
    if (name != NULL && *name != '\0') only_name = name;
    read_stops(getenv("OMBRIX_STOP_AT"));
}

/* Whether the last component of `path`, trailing slashes aside, is the
 * name counted; calls without a path are always counted. */
static int named(const char* path) {
    if (only_name == NULL || path == NULL) return 1;
    size_t end = strlen(path);
    while (end > 1 && path[end - 1] == '/') --end;
    size_t start = end;
    while (start > 0 && path[start - 1] != '/') --start;
    return end - start == strlen(only_name) && memcmp(path + start, only_name, end - start) == 0;
}

/* Counts one successful call and stops if it is one of those asked for. */
static void happened(enum call call) {
    const unsigned long occurrence = __atomic_add_fetch(&counts[call], 1, __ATOMIC_RELAXED);
    for (int i = 0; i < stop_count; ++i) {
        if (stops[i].call != call || stops[i].occurrence != occurrence) continue;
        char line[96];
        size_t length = put_number(line, (unsigned long)getpid());
        line[length++] = ' ';
        length += put_text(line + length, names[call]);
        line[length++] = ' ';
        length += put_number(line + length, occurrence);
        line[length++] = '\n';
        append_to_mark(line, length);
        raise(SIGSTOP);
        return;
    }
}

static void happened_at(enum call call, int succeeded, const char* path) {
    if (!succeeded || !watched[call] || !named(path)) return;
    const int saved = errno;
    happened(call);
    errno = saved;
}

static void transferred(int fd, ssize_t moved) {
    struct stat status;
    if (moved <= 0 || !watched[write_call] || fd <= STDERR_FILENO || fd == mark_fd) return;
    const int saved = errno;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) happened(write_call);
    errno = saved;
}

static void mapped(int fd, int flags, void* address) {
    struct stat status;
    if (address == MAP_FAILED || !watched[mmap_call] || fd < 0 || (flags & MAP_ANONYMOUS) != 0) return;
    const int saved = errno;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) happened(mmap_call);
    errno = saved;
}

/* The mode follows the flags only when a file may be made; as a variadic
 * argument it was promoted to int. */
static int needs_mode(int flags) {
#if defined(O_TMPFILE)
    if ((flags & O_TMPFILE) == O_TMPFILE) return 1;
#endif
    return (flags & O_CREAT) != 0;
}

#define STOP_AFTER_OPEN(name) \
    int name(const char* path, int flags, ...) { \
        REAL(name); \
        va_list arguments; \
        va_start(arguments, flags); \
        const mode_t mode = needs_mode(flags) ? (mode_t)va_arg(arguments, int) : 0; \
        va_end(arguments); \
        const int fd = real(path, flags, mode); \
        happened_at(create_call, fd >= 0 && (flags & O_CREAT) != 0, path); \
        return fd; \
    }
#define STOP_AFTER_OPENAT(name) \
    int name(int directory, const char* path, int flags, ...) { \
        REAL(name); \
        va_list arguments; \
        va_start(arguments, flags); \
        const mode_t mode = needs_mode(flags) ? (mode_t)va_arg(arguments, int) : 0; \
        va_end(arguments); \
        const int fd = real(directory, path, flags, mode); \
        happened_at(create_call, fd >= 0 && (flags & O_CREAT) != 0, path); \
        return fd; \
    }
STOP_AFTER_OPEN(open)
STOP_AFTER_OPENAT(openat)
#if defined(__GLIBC__)
STOP_AFTER_OPEN(open64)
STOP_AFTER_OPENAT(openat64)
#endif

int mkdir(const char* path, mode_t mode) {
    REAL(mkdir);
    const int result = real(path, mode);
    happened_at(mkdirat_call, result == 0, path);
    return result;
}

int mkdirat(int directory, const char* path, mode_t mode) {
    REAL(mkdirat);
    const int result = real(directory, path, mode);
    happened_at(mkdirat_call, result == 0, path);
    return result;
}

int rename(const char* from, const char* to) {
    REAL(rename);
    const int result = real(from, to);
    happened_at(rename_call, result == 0, to);
    return result;
}

int renameat(int from_directory, const char* from, int to_directory, const char* to) {
    REAL(renameat);
    const int result = real(from_directory, from, to_directory, to);
    happened_at(rename_call, result == 0, to);
    return result;
}

#if defined(__GLIBC__)
int renameat2(int from_directory, const char* from, int to_directory, const char* to, unsigned flags) {
    REAL(renameat2);
    const int result = real(from_directory, from, to_directory, to, flags);
    happened_at(rename_call, result == 0, to);
    return result;
}
#endif

int unlink(const char* path) {
    REAL(unlink);
    const int result = real(path);
    happened_at(unlinkat_call, result == 0, path);
    return result;
}

int unlinkat(int directory, const char* path, int flags) {
    REAL(unlinkat);
    const int result = real(directory, path, flags);
    happened_at(unlinkat_call, result == 0, path);
    return result;
}

ssize_t write(int fd, const void* bytes, size_t length) {
    REAL(write);
    const ssize_t written = real(fd, bytes, length);
    transferred(fd, written);
    return written;
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
    REAL(writev);
    const ssize_t written = real(fd, parts, count);
    transferred(fd, written);
    return written;
}

ssize_t pwrite(int fd, const void* bytes, size_t length, off_t offset) {
    REAL(pwrite);
    const ssize_t written = real(fd, bytes, length, offset);
    transferred(fd, written);
    return written;
}

ssize_t copy_file_range(int in, off_t* in_offset, int out, off_t* out_offset, size_t length, unsigned flags) {
    REAL(copy_file_range);
    const ssize_t copied = real(in, in_offset, out, out_offset, length, flags);
    transferred(out, copied);
    return copied;
}

#if defined(__linux__)
ssize_t splice(int in, off_t* in_offset, int out, off_t* out_offset, size_t length, unsigned flags) {
    REAL(splice);
    const ssize_t moved = real(in, in_offset, out, out_offset, length, flags);
    transferred(out, moved);
    return moved;
}

ssize_t sendfile(int out, int in, off_t* offset, size_t length) {
    REAL(sendfile);
    const ssize_t sent = real(out, in, offset, length);
    transferred(out, sent);
    return sent;
}
#endif

#if defined(__GLIBC__)
ssize_t pwrite64(int fd, const void* bytes, size_t length, off64_t offset) {
    REAL(pwrite64);
    const ssize_t written = real(fd, bytes, length, offset);
    transferred(fd, written);
    return written;
}

ssize_t sendfile64(int out, int in, off64_t* offset, size_t length) {
    REAL(sendfile64);
    const ssize_t sent = real(out, in, offset, length);
    transferred(out, sent);
    return sent;
}
#endif

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    REAL(mmap);
    void* const mapping = real(address, length, protection, flags, fd, offset);
    mapped(fd, flags, mapping);
    return mapping;
}

#if defined(__GLIBC__)
void* mmap64(void* address, size_t length, int protection, int flags, int fd, off64_t offset) {
    REAL(mmap64);
    void* const mapping = real(address, length, protection, flags, fd, offset);
    mapped(fd, flags, mapping);
    return mapping;
}
#endif

Elf* elf_begin(int fd, Elf_Cmd command, Elf* parent) {
    REAL(elf_begin);
    Elf* const elf = real(fd, command, parent);
    happened_at(elf_begin_call, elf != NULL, NULL);
    return elf;
}

pid_t fork(void) {
    REAL(fork);
    const pid_t child = real();
    if (child > 0) happened_at(fork_call, 1, NULL);
    if (child == 0) happened_at(forked_call, 1, NULL);
    return child;
}

#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/syscall.h>

static int unconfined(void) {
    const char* value = getenv("OMBRIX_STOP_UNCONFINED");
    return value != NULL && *value != '\0';
}

long syscall(long number, ...) {
    REAL(syscall);
    SYSCALL_ARGUMENTS(number, a);
    if (unconfined() && number >= 444 && number <= 446) {  /* landlock_create_ruleset, _add_rule, _restrict_self */
        errno = ENOSYS;
        return -1;
    }
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

int prctl(int option, ...) {
    REAL(prctl);
    va_list arguments;
    va_start(arguments, option);
    unsigned long a[4];
    for (int i = 0; i < 4; ++i) a[i] = va_arg(arguments, unsigned long);
    va_end(arguments);
    if (unconfined() && option == PR_SET_SECCOMP) {
        errno = EINVAL;
        return -1;
    }
    return real(option, a[0], a[1], a[2], a[3]);
}
#endif
