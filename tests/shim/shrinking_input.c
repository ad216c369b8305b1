/* SPDX-License-Identifier: BSD-2-Clause */
/* Test-only, preloaded into the program: another process shrinking the input
 * while it runs, at a moment the test chooses. OMBRIX_SHRINK_INPUT names the
 * input and OMBRIX_SHRINK_TO the size it is cut to (default 0);
 * OMBRIX_SHRINK_AT is the moment, once:
 *   "begin"   as soon as libelf has the input (elf_begin),
 *   "access"  at the first existence test (faccessat),
 *   "create"  when the first output file has been created (openat with O_CREAT),
 *   "copy"    when the kernel is first asked to copy from the input
 *             (copy_file_range, or splice from it),
 *   "map"     as soon as the program has mapped the input (mmap),
 *   "warn"    right after the first line written to standard error.
 * With OMBRIX_SHRINK_RESTORE set, the bytes cut off are written back right
 * after the next data written into an output file (write or the kernel's
 * copy): a cut that the program could only tell by the file's times.
 * Having cut, it writes "cut" to the file OMBRIX_SHRINK_DONE names, so that a
 * test can tell a system where preloading has no effect (a libelf linked in
 * statically, say) from a failure. Both files are opened as the program
 * starts, before it could confine itself; the cutting and restoring are done
 * by a helper process started then, which holds the input open for writing
 * and acts when told through a pipe, as another process would: the program
 * itself may not change a file once it is confined. */
#define _GNU_SOURCE
#include "interpose.h"

#include <fcntl.h>
#include <libelf.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <unistd.h>

static int input_fd = -1;
static int done_fd = -1;
static int cut_done;
static int to_helper = -1;
static int from_helper = -1;
static int restore_pending;

/* What the helper below is told: cut to `size` (keeping what it cuts off
 * when `keep`), or put back what it kept. */
struct command {
    char what;  /* 'c' or 'r' */
    off_t size;
    int keep;
};

/* The other process: cuts the input to a size, and later writes back what
 * it cut off, each when told; ends with the program. */
static void helper(int commands, int answers) {
#if defined(__linux__)
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    char* cut_off = NULL;
    off_t cut_from = 0;
    size_t cut_length = 0;
    for (;;) {
        struct command command;
        if (read(commands, &command, sizeof command) != (ssize_t)sizeof command) _exit(0);
        if (command.what == 'c') {
            cut_from = command.size;
            if (command.keep) {
                struct stat status;
                if (fstat(input_fd, &status) != 0 || status.st_size < cut_from) abort();
                cut_length = (size_t)(status.st_size - cut_from);
                cut_off = malloc(cut_length + 1);
                if (cut_off == NULL || pread(input_fd, cut_off, cut_length, cut_from) != (ssize_t)cut_length) abort();
            }
            if (ftruncate(input_fd, cut_from) != 0) abort();
        } else if (cut_off != NULL) {
            if (pwrite(input_fd, cut_off, cut_length, cut_from) != (ssize_t)cut_length) abort();
            free(cut_off);
            cut_off = NULL;
        }
        if (write(answers, "k", 1) != 1) abort();
    }
}

__attribute__((constructor)) static void open_files(void) {
    const char* input = getenv("OMBRIX_SHRINK_INPUT");
    done_fd = open_kept_mark("OMBRIX_SHRINK_DONE");
    if (input == NULL) return;
    input_fd = open(input, O_RDWR | O_CLOEXEC);
    int commands[2], answers[2];
    if (input_fd < 0 || pipe2(commands, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) abort();
    const pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
        /* Nothing of the run's output passes through it. */
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(commands[1]);
        close(answers[0]);
        helper(commands[0], answers[1]);
    }
    close(commands[0]);
    close(answers[1]);
    close(input_fd);
    input_fd = -1;
    to_helper = commands[1];
    from_helper = answers[0];
    keep_descriptor(to_helper);
    keep_descriptor(from_helper);
}

static void tell_helper(char what, off_t size, int keep) {
    struct command command;
    memset(&command, 0, sizeof command);  /* its padding goes down the pipe too */
    command.what = what;
    command.size = size;
    command.keep = keep;
    char answer;
    if (write(to_helper, &command, sizeof command) != (ssize_t)sizeof command || read(from_helper, &answer, 1) != 1) {
        abort();
    }
}

static void cut_at(const char* moment) {
    const char* when = getenv("OMBRIX_SHRINK_AT");
    if (cut_done || to_helper < 0 || when == NULL || strcmp(when, moment) != 0) return;
    cut_done = 1;
    const char* to = getenv("OMBRIX_SHRINK_TO");
    const int keep = getenv("OMBRIX_SHRINK_RESTORE") != NULL;
    tell_helper('c', to != NULL ? (off_t)strtoull(to, NULL, 10) : 0, keep);
    restore_pending = keep;
    if (done_fd >= 0 && write(done_fd, "cut", 3) != 3) abort();
}

/* After data went into an output file (a regular file the program made). */
static void restore_after_writing(int fd) {
    struct stat status;
    if (!restore_pending || fd <= STDERR_FILENO || fd == done_fd || fd == to_helper || fstat(fd, &status) != 0 ||
        !S_ISREG(status.st_mode)) {
        return;
    }
    restore_pending = 0;
    tell_helper('r', 0, 0);
}

ssize_t write(int fd, const void* bytes, size_t length) {
    REAL(write);
    const ssize_t written = real(fd, bytes, length);
    restore_after_writing(fd);
    if (fd == STDERR_FILENO) cut_at("warn");
    return written;
}

static int is_input(int fd) {
    struct stat a, b;
    const char* input = getenv("OMBRIX_SHRINK_INPUT");
    return fd >= 0 && input != NULL && fstat(fd, &a) == 0 && stat(input, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    REAL(mmap);
    void* mapped = real(address, length, protection, flags, fd, offset);
    if (mapped != MAP_FAILED && is_input(fd)) cut_at("map");
    return mapped;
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
    const ssize_t copied = real(in, in_offset, out, out_offset, length, flags);
    restore_after_writing(out);
    return copied;
}

#if defined(__linux__)
ssize_t splice(int in, loff_t* in_offset, int out, loff_t* out_offset, size_t length, unsigned flags) {
    REAL(splice);
    if (is_input(in)) cut_at("copy");
    const ssize_t moved = real(in, in_offset, out, out_offset, length, flags);
    restore_after_writing(out);
    return moved;
}
#endif
