/* SPDX-License-Identifier: BSD-2-Clause */
/* Test-only, preloaded into the program: stops it right after (or right
 * before) a chosen call, so that a test can change the world at that moment
 * and let it go on; or records every such call, for a test to learn the
 * moments a run has.
 *
 * OMBRIX_STOP_AT is a comma-separated list of `call`, `call:n` or
 * `call:n:before`, the n-th (default first) successful occurrence of the
 * call below, each perhaps after `main/` or `child/` to stop only in the
 * process the program was started as, or only in a child made by fork
 * (counting goes on in both):
 *   mkdirat    mkdirat or mkdir
 *   create     open, openat (and their 64 names) with O_CREAT
 *   open       open, openat (and their 64 names), whatever the flags
 *   write      a transfer of at least one byte into a regular file other
 *              than the standard streams: write, writev, pwrite, splice,
 *              sendfile or copy_file_range
 *   close      close of a regular file open for writing, other than the
 *              standard streams
 *   mmap       a mapping of a regular file
 *   elf_begin  libelf's elf_begin
 *   fork       fork, in the parent; `forked` is the same fork in the child
 *   rename     rename, renameat or renameat2
 *   unlinkat   unlinkat or unlink
 *   unlease    fcntl F_SETLEASE to F_UNLCK, the program letting a lease on
 *              the input go when another process wants to write it (Linux)
 * OMBRIX_STOP_ONLY_NAME, when set and not empty, counts only the calls of
 * mkdirat, create, rename (by the new name) and unlinkat whose path ends in
 * that name.
 *
 * After the real call has returned, and only if it succeeded, the line
 * "<pid> <call> <n>" is appended to the file OMBRIX_STOP_MARK names and the
 * process stops itself with SIGSTOP; once continued it returns what the call
 * returned, errno included. With `:before` the process stops instead just
 * before the first attempt at such a call (one that would count: with
 * O_CREAT for create, on a regular file for write, ...) made after n-1
 * successful ones, whether it then succeeds or not, and the line is
 * "<pid> <call> <n> before"; each before-stop is made once.
 * The mark is opened and "loaded <pid>" written to it as the program starts,
 * before it could confine itself, so that a test can tell a system where
 * preloading has no effect from a failure. "forked <pid>" is written by
 * every child made by fork as it starts, and "ended <pid> <status>" by a
 * process that ends by _exit or _Exit ("ended <pid> -" by exit or a return
 * from main, whose status the stand-in does not see): one ended by a signal
 * writes nothing.
 *
 * With OMBRIX_STOP_TRACE naming a file, every successful call of every kind
 * above is counted and recorded there, in order, as
 * "<pid> <main|child> <call> <n> <flags> <path>": the open flags in
 * hexadecimal for open and create ("-" for others), and the path the call
 * acted on, resolved through the descriptors it was given where the system
 * says (/proc/self/fd on Linux; the name as given elsewhere), or "-".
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
#include <limits.h>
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
            unlinkat_call, open_call, close_call, unlease_call, call_kinds };

static const char* const names[call_kinds] = {
    [mkdirat_call] = "mkdirat", [create_call] = "create", [write_call] = "write",
    [mmap_call] = "mmap", [elf_begin_call] = "elf_begin", [fork_call] = "fork",
    [forked_call] = "forked", [rename_call] = "rename", [unlinkat_call] = "unlinkat",
    [open_call] = "open", [close_call] = "close", [unlease_call] = "unlease",
};

struct stop {
    enum call call;
    unsigned long occurrence;
    int before;
    int fired;
    int only_in;  /* 0: any process; 1: the one started; 2: a child */
};

static struct stop stops[32];
static int stop_count;
static int watched[call_kinds];
static int watched_before[call_kinds];
static unsigned long counts[call_kinds];
static const char* only_name;
static int mark_fd = -1;
static int trace_fd = -1;
static int in_child;

/* Written with the real write, so that the mark is never counted, and
 * without stdio, which a child just made by fork may not use. */
static void append_to(int fd, const char* text, size_t length) {
    static ssize_t (*real_write)(int, const void*, size_t);
    if (fd < 0) return;
    if (real_write == NULL) *(void**)&real_write = dlsym(RTLD_NEXT, "write");
    if (real_write(fd, text, length) != (ssize_t)length) abort();
}

static void append_to_mark(const char* text, size_t length) { append_to(mark_fd, text, length); }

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
        size_t length = end != NULL ? (size_t)(end - list) : strlen(list);
        if (length == 0) {  /* "a,,b" and a trailing comma */
            list = end != NULL ? end + 1 : NULL;
            continue;
        }
        const char* const entry = list;
        const size_t entry_length = length;
        int in = 0;
        if (length > 5 && memcmp(list, "main/", 5) == 0) in = 1, list += 5, length -= 5;
        else if (length > 6 && memcmp(list, "child/", 6) == 0) in = 2, list += 6, length -= 6;
        const char* colon = memchr(list, ':', length);
        const size_t name_length = colon != NULL ? (size_t)(colon - list) : length;
        int kind = 0;
        while (kind < call_kinds && !(strlen(names[kind]) == name_length && memcmp(names[kind], list, name_length) == 0)) {
            ++kind;
        }
        unsigned long occurrence = 1;
        int before = 0;
        if (colon != NULL) {
            /* Digits only: strtoul would take a sign and blanks too. */
            const char* digits = colon + 1;
            char* after = NULL;
            if (*digits >= '0' && *digits <= '9') occurrence = strtoul(digits, &after, 10);
            static const char before_suffix[] = ":before";
            if (after != NULL && (size_t)(list + length - after) == sizeof before_suffix - 1 &&
                memcmp(after, before_suffix, sizeof before_suffix - 1) == 0) {
                before = 1;
                after += sizeof before_suffix - 1;
            }
            if (after != list + length) occurrence = 0;
        }
        /* The child's side of a fork has no moment before it. */
        if (kind == call_kinds || occurrence == 0 || (before && kind == forked_call) ||
            stop_count == (int)(sizeof stops / sizeof stops[0])) {
            refuse_setting(entry, entry_length);
        }
        stops[stop_count++] = (struct stop){(enum call)kind, occurrence, before, 0, in};
        if (before) {
            watched_before[kind] = 1;
        } else {
            watched[kind] = 1;
        }
        list = end != NULL ? end + 1 : NULL;
    }
}

__attribute__((constructor)) static void start(void) {
    /* The mark first: while nothing is watched, opening it is not counted. */
    mark_fd = open_kept_mark("OMBRIX_STOP_MARK");
    char line[64];
    size_t length = put_text(line, "loaded ");
    length += put_number(line + length, (unsigned long)getpid());
    line[length++] = '\n';
    append_to_mark(line, length);
    const char* trace = getenv("OMBRIX_STOP_TRACE");
    if (trace != NULL && *trace != '\0') {
        trace_fd = open(trace, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        keep_descriptor(trace_fd);
    }
    const char* name = getenv("OMBRIX_STOP_ONLY_NAME");
    if (name != NULL && *name != '\0') only_name = name;
    read_stops(getenv("OMBRIX_STOP_AT"));
    /* Tracing counts every kind; a before-stop needs its kind's count. */
    for (int kind = 0; kind < call_kinds; ++kind) {
        if (trace_fd >= 0 || watched_before[kind]) watched[kind] = 1;
    }
}

static void say_ended(const char* status) {
    char line[64];
    size_t length = put_text(line, "ended ");
    length += put_number(line + length, (unsigned long)getpid());
    line[length++] = ' ';
    length += put_text(line + length, status);
    line[length++] = '\n';
    append_to_mark(line, length);
}

__attribute__((destructor)) static void finish(void) { say_ended("-"); }

static void say_exit_status(int status) {
    char digits[24];
    const size_t length = put_number(digits, (unsigned long)(unsigned)status);
    digits[length] = '\0';
    say_ended(digits);
}

void _exit(int status) {
    REAL(_exit);
    say_exit_status(status);
    real(status);
    __builtin_unreachable();
}

void _Exit(int status) {
    REAL(_Exit);
    say_exit_status(status);
    real(status);
    __builtin_unreachable();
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

/* Where a call acted, for the trace: the file behind `fd`, or `name` in the
 * directory behind `directory`. */
struct place {
    int directory;
    const char* name;
    int fd;
    long flags;  /* -1 for none */
};

static const struct place nowhere = {AT_FDCWD, NULL, -1, -1};

static size_t put_resolved(char* at, size_t room, const struct place* where) {
#if defined(__linux__)
    char link[48];
    size_t length = 0;
    if (where->fd >= 0 || (where->name != NULL && where->name[0] != '/')) {
        ssize_t got = -1;
        if (where->fd < 0 && where->directory == AT_FDCWD) {
            if (getcwd(at, room) != NULL) got = (ssize_t)strlen(at);
        } else {
            size_t l = put_text(link, "/proc/self/fd/");
            l += put_number(link + l, (unsigned long)(where->fd >= 0 ? where->fd : where->directory));
            link[l] = '\0';
            got = readlink(link, at, room - 1);
        }
        if (got < 0) return put_text(at, "?");
        length = (size_t)got;
        if (where->fd >= 0) return length;
        if (length + 1 < room) at[length++] = '/';
    }
    const size_t name_length = strlen(where->name);
    if (length + name_length >= room) return length;
    memcpy(at + length, where->name, name_length);
    return length + name_length;
#else
    if (where->name == NULL) return put_text(at, "-");
    const size_t name_length = strlen(where->name);
    if (name_length >= room) return put_text(at, "?");
    memcpy(at, where->name, name_length);
    return name_length;
#endif
}

static void trace_call(enum call call, unsigned long occurrence, const struct place* where) {
    static const char hex[] = "0123456789abcdef";
    char line[PATH_MAX + 128];
    size_t length = put_number(line, (unsigned long)getpid());
    length += put_text(line + length, in_child ? " child " : " main ");
    length += put_text(line + length, names[call]);
    line[length++] = ' ';
    length += put_number(line + length, occurrence);
    line[length++] = ' ';
    if (where->flags < 0) {
        line[length++] = '-';
    } else {
        char digits[16];
        size_t count = 0;
        unsigned long flags = (unsigned long)where->flags;
        do digits[count++] = hex[flags % 16]; while ((flags /= 16) != 0);
        length += put_text(line + length, "0x");
        while (count > 0) line[length++] = digits[--count];
    }
    line[length++] = ' ';
    if (where->fd < 0 && where->name == NULL) {
        line[length++] = '-';
    } else {
        length += put_resolved(line + length, sizeof line - length - 1, where);
    }
    line[length++] = '\n';
    append_to(trace_fd, line, length);
}

static int stops_here(const struct stop* stop) { return stop->only_in == 0 || stop->only_in == (in_child ? 2 : 1); }

static void say_stop(enum call call, unsigned long occurrence, int before) {
    char line[96];
    size_t length = put_number(line, (unsigned long)getpid());
    line[length++] = ' ';
    length += put_text(line + length, names[call]);
    line[length++] = ' ';
    length += put_number(line + length, occurrence);
    if (before) length += put_text(line + length, " before");
    line[length++] = '\n';
    append_to_mark(line, length);
    raise(SIGSTOP);
}

/* Counts one successful call and stops if it is one of those asked for. */
static void happened(enum call call, const struct place* where) {
    const unsigned long occurrence = __atomic_add_fetch(&counts[call], 1, __ATOMIC_RELAXED);
    if (trace_fd >= 0) trace_call(call, occurrence, where);
    for (int i = 0; i < stop_count; ++i) {
        if (stops[i].before || stops[i].call != call || stops[i].occurrence != occurrence || !stops_here(&stops[i])) {
            continue;
        }
        say_stop(call, occurrence, 0);
        return;
    }
}

/* Stops before an attempt at a call, if it is the one asked for. */
static void about_to(enum call call, int counted, const char* path) {
    if (!counted || !watched_before[call] || !named(path)) return;
    const unsigned long occurrence = __atomic_load_n(&counts[call], __ATOMIC_RELAXED) + 1;
    for (int i = 0; i < stop_count; ++i) {
        if (!stops[i].before || stops[i].fired || stops[i].call != call || stops[i].occurrence != occurrence ||
            !stops_here(&stops[i])) {
            continue;
        }
        stops[i].fired = 1;
        const int saved = errno;
        say_stop(call, occurrence, 1);
        errno = saved;
        return;
    }
}

static void happened_at(enum call call, int succeeded, const char* path) {
    if (!succeeded || !watched[call] || !named(path)) return;
    const int saved = errno;
    happened(call, &nowhere);
    errno = saved;
}

static void happened_in(enum call call, int succeeded, const char* path, struct place where) {
    if (!succeeded || !watched[call] || !named(path)) return;
    const int saved = errno;
    happened(call, &where);
    errno = saved;
}

/* A regular file other than the standard streams and the stand-in's own. */
static int regular_file(int fd) {
    struct stat status;
    if (fd <= STDERR_FILENO || fd == mark_fd || fd == trace_fd) return 0;
    const int saved = errno;
    const int regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    errno = saved;
    return regular;
}

static int output_file(int fd) {
    if (!regular_file(fd)) return 0;
    const int saved = errno;
    const int flags = fcntl(fd, F_GETFL);
    errno = saved;
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

static void transferring(int fd) {
    if (watched_before[write_call]) about_to(write_call, regular_file(fd), NULL);
}

static void transferred(int fd, ssize_t moved) {
    if (moved <= 0 || !watched[write_call] || !regular_file(fd)) return;
    const int saved = errno;
    happened(write_call, &(struct place){AT_FDCWD, NULL, fd, -1});
    errno = saved;
}

static int mappable(int fd, int flags) {
    struct stat status;
    if (fd < 0 || (flags & MAP_ANONYMOUS) != 0) return 0;
    const int saved = errno;
    const int regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    errno = saved;
    return regular;
}

static void mapped(int fd, int flags, void* address) {
    if (address == MAP_FAILED || !watched[mmap_call] || !mappable(fd, flags)) return;
    const int saved = errno;
    happened(mmap_call, &(struct place){AT_FDCWD, NULL, fd, -1});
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

static void opened(int fd, int flags, const char* path) {
    const struct place where = {AT_FDCWD, NULL, fd, flags};
    happened_in(create_call, fd >= 0 && (flags & O_CREAT) != 0, path, where);
    happened_in(open_call, fd >= 0, NULL, where);
}

#define STOP_AFTER_OPEN(name) \
    int name(const char* path, int flags, ...) { \
        REAL(name); \
        va_list arguments; \
        va_start(arguments, flags); \
        const mode_t mode = needs_mode(flags) ? (mode_t)va_arg(arguments, int) : 0; \
        va_end(arguments); \
        about_to(open_call, 1, NULL); \
        about_to(create_call, (flags & O_CREAT) != 0, path); \
        const int fd = real(path, flags, mode); \
        opened(fd, flags, path); \
        return fd; \
    }
#define STOP_AFTER_OPENAT(name) \
    int name(int directory, const char* path, int flags, ...) { \
        REAL(name); \
        va_list arguments; \
        va_start(arguments, flags); \
        const mode_t mode = needs_mode(flags) ? (mode_t)va_arg(arguments, int) : 0; \
        va_end(arguments); \
        about_to(open_call, 1, NULL); \
        about_to(create_call, (flags & O_CREAT) != 0, path); \
        const int fd = real(directory, path, flags, mode); \
        opened(fd, flags, path); \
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
    about_to(mkdirat_call, 1, path);
    const int result = real(path, mode);
    happened_in(mkdirat_call, result == 0, path, (struct place){AT_FDCWD, path, -1, -1});
    return result;
}

int mkdirat(int directory, const char* path, mode_t mode) {
    REAL(mkdirat);
    about_to(mkdirat_call, 1, path);
    const int result = real(directory, path, mode);
    happened_in(mkdirat_call, result == 0, path, (struct place){directory, path, -1, -1});
    return result;
}

int rename(const char* from, const char* to) {
    REAL(rename);
    about_to(rename_call, 1, to);
    const int result = real(from, to);
    happened_in(rename_call, result == 0, to, (struct place){AT_FDCWD, to, -1, -1});
    return result;
}

int renameat(int from_directory, const char* from, int to_directory, const char* to) {
    REAL(renameat);
    about_to(rename_call, 1, to);
    const int result = real(from_directory, from, to_directory, to);
    happened_in(rename_call, result == 0, to, (struct place){to_directory, to, -1, -1});
    return result;
}

#if defined(__GLIBC__)
int renameat2(int from_directory, const char* from, int to_directory, const char* to, unsigned flags) {
    REAL(renameat2);
    about_to(rename_call, 1, to);
    const int result = real(from_directory, from, to_directory, to, flags);
    happened_in(rename_call, result == 0, to, (struct place){to_directory, to, -1, -1});
    return result;
}
#endif

int unlink(const char* path) {
    REAL(unlink);
    about_to(unlinkat_call, 1, path);
    const int result = real(path);
    happened_in(unlinkat_call, result == 0, path, (struct place){AT_FDCWD, path, -1, -1});
    return result;
}

int unlinkat(int directory, const char* path, int flags) {
    REAL(unlinkat);
    about_to(unlinkat_call, 1, path);
    const int result = real(directory, path, flags);
    happened_in(unlinkat_call, result == 0, path, (struct place){directory, path, -1, -1});
    return result;
}

ssize_t write(int fd, const void* bytes, size_t length) {
    REAL(write);
    transferring(fd);
    const ssize_t written = real(fd, bytes, length);
    transferred(fd, written);
    return written;
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
    REAL(writev);
    transferring(fd);
    const ssize_t written = real(fd, parts, count);
    transferred(fd, written);
    return written;
}

ssize_t pwrite(int fd, const void* bytes, size_t length, off_t offset) {
    REAL(pwrite);
    transferring(fd);
    const ssize_t written = real(fd, bytes, length, offset);
    transferred(fd, written);
    return written;
}

ssize_t copy_file_range(int in, off_t* in_offset, int out, off_t* out_offset, size_t length, unsigned flags) {
    REAL(copy_file_range);
    transferring(out);
    const ssize_t copied = real(in, in_offset, out, out_offset, length, flags);
    transferred(out, copied);
    return copied;
}

#if defined(__linux__)
ssize_t splice(int in, off_t* in_offset, int out, off_t* out_offset, size_t length, unsigned flags) {
    REAL(splice);
    transferring(out);
    const ssize_t moved = real(in, in_offset, out, out_offset, length, flags);
    transferred(out, moved);
    return moved;
}

ssize_t sendfile(int out, int in, off_t* offset, size_t length) {
    REAL(sendfile);
    transferring(out);
    const ssize_t sent = real(out, in, offset, length);
    transferred(out, sent);
    return sent;
}
#endif

#if defined(__GLIBC__)
ssize_t pwrite64(int fd, const void* bytes, size_t length, off64_t offset) {
    REAL(pwrite64);
    transferring(fd);
    const ssize_t written = real(fd, bytes, length, offset);
    transferred(fd, written);
    return written;
}

ssize_t sendfile64(int out, int in, off64_t* offset, size_t length) {
    REAL(sendfile64);
    transferring(out);
    const ssize_t sent = real(out, in, offset, length);
    transferred(out, sent);
    return sent;
}
#endif

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    REAL(mmap);
    if (watched_before[mmap_call]) about_to(mmap_call, mappable(fd, flags), NULL);
    void* const mapping = real(address, length, protection, flags, fd, offset);
    mapped(fd, flags, mapping);
    return mapping;
}

#if defined(__GLIBC__)
void* mmap64(void* address, size_t length, int protection, int flags, int fd, off64_t offset) {
    REAL(mmap64);
    if (watched_before[mmap_call]) about_to(mmap_call, mappable(fd, flags), NULL);
    void* const mapping = real(address, length, protection, flags, fd, offset);
    mapped(fd, flags, mapping);
    return mapping;
}
#endif

Elf* elf_begin(int fd, Elf_Cmd command, Elf* parent) {
    REAL(elf_begin);
    about_to(elf_begin_call, 1, NULL);
    Elf* const elf = real(fd, command, parent);
    happened_at(elf_begin_call, elf != NULL, NULL);
    return elf;
}

pid_t fork(void) {
    REAL(fork);
    about_to(fork_call, 1, NULL);
    const pid_t child = real();
    if (child == 0) {
        in_child = 1;
        char line[64];
        size_t length = put_text(line, "forked ");
        length += put_number(line + length, (unsigned long)getpid());
        line[length++] = '\n';
        append_to_mark(line, length);
    }
    if (child > 0) happened_at(fork_call, 1, NULL);
    if (child == 0) happened_at(forked_call, 1, NULL);
    return child;
}

int fcntl(int fd, int command, ...) {
    REAL(fcntl);
    /* Every argument fcntl takes, an int or a pointer, passes as a word. */
    va_list arguments;
    va_start(arguments, command);
    void* const argument = va_arg(arguments, void*);
    va_end(arguments);
    const int result = real(fd, command, argument);
#if defined(F_SETLEASE)
    if (command == F_SETLEASE && (long)argument == F_UNLCK) happened_at(unlease_call, result == 0, NULL);
#endif
    return result;
}

int close(int fd) {
    REAL(close);
    const int output = (watched[close_call] || watched_before[close_call]) && output_file(fd);
    about_to(close_call, output, NULL);
    /* Named while it is still open. */
    char path[PATH_MAX + 1];
    struct place where = nowhere;
#if defined(__linux__)
    if (output && trace_fd >= 0) {
        const size_t length = put_resolved(path, sizeof path, &(struct place){AT_FDCWD, NULL, fd, -1});
        path[length] = '\0';
        where.name = path;
    }
#else
    (void)path;
#endif
    const int result = real(fd);
    if (result == 0 && output && watched[close_call]) {
        const int saved = errno;
        happened(close_call, &where);
        errno = saved;
    }
    return result;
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
    if (unconfined() && (number == SYS_landlock_create_ruleset || number == SYS_landlock_add_rule ||
                         number == SYS_landlock_restrict_self)) {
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
