/* SPDX-License-Identifier: BSD-2-Clause */
/* Where the kernel's copy starts to pay: for module sizes from 64 KiB to
 * 2 MiB, 64 MiB of modules written into fresh files below DIR, each from an
 * unaligned offset of INPUT, once written from a fresh mapping of INPUT and
 * once spliced through a pipe enlarged to 1 MiB (made for each module, as
 * the program makes it), the two in turn; prints the better of 20 rounds of
 * each and their ratio. Run it with INPUT and DIR on each file system that
 * matters. Linux only: elsewhere the kernel's copy needs no pipe.
 *   copy_threshold INPUT DIR   (INPUT: at least 66 MiB) */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { rounds = 20, budget = 64 << 20, misalignment = 13 };

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static void die(const char* what) {
    perror(what);
    exit(1);
}

static void from_mapping(int out, const unsigned char* bytes, size_t length) {
    for (size_t done = 0; done < length;) {
        const ssize_t written = write(out, bytes + done, length - done);
        if (written <= 0) die("write");
        done += (size_t)written;
    }
}

static void through_pipe(int out, int in, off_t offset, size_t length) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) die("pipe2");
    const int size = fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    const size_t round = size > 0 ? (size_t)size : 65536;
    for (size_t done = 0; done < length;) {
        const ssize_t taken = splice(in, &offset, ends[1], NULL, length - done < round ? length - done : round, 0);
        if (taken <= 0) die("splice");
        for (ssize_t left = taken; left > 0;) {
            const ssize_t given = splice(ends[0], NULL, out, NULL, (size_t)left, 0);
            if (given <= 0) die("splice");
            left -= given;
        }
        done += (size_t)taken;
    }
    close(ends[0]);
    close(ends[1]);
}

/* Writes budget bytes as modules of `size` into a fresh DIR/t; returns
 * the time taken. */
static double one_round(int in, size_t file_size, const char* dir, size_t size, int spliced) {
    char command[4096];
    snprintf(command, sizeof command, "rm -rf '%s/t' && mkdir '%s/t'", dir, dir);
    if (system(command) != 0) die("mkdir");
    snprintf(command, sizeof command, "%s/t", dir);
    const int directory = open(command, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) die(command);
    /* A fresh mapping, as each run of the program has. */
    const unsigned char* map = mmap(NULL, file_size, PROT_READ, MAP_PRIVATE, in, 0);
    if (map == MAP_FAILED) die("mmap");
    const double start = now_ms();
    for (size_t i = 0; i < budget / size; ++i) {
        char name[32];
        snprintf(name, sizeof name, "m%zu", i);
        const int out = openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out < 0) die("openat");
        const size_t offset = misalignment + i * size;
        if (spliced) {
            through_pipe(out, in, (off_t)offset, size);
        } else {
            from_mapping(out, map + offset, size);
        }
        close(out);
    }
    const double elapsed = now_ms() - start;
    munmap((void*)map, file_size);
    close(directory);
    return elapsed;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fputs("usage: copy_threshold INPUT DIR\n", stderr);
        return 64;
    }
    const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (in < 0 || fstat(in, &status) != 0) die(argv[1]);
    if ((size_t)status.st_size < (size_t)budget + misalignment) {
        fputs("copy_threshold: INPUT is smaller than 64 MiB\n", stderr);
        return 64;
    }
    for (size_t size = 64 << 10; size <= 2 << 20; size *= 2) {
        double best[2] = {1e18, 1e18};
        for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                const int spliced = (turn + round) % 2;
                const double elapsed = one_round(in, (size_t)status.st_size, argv[2], size, spliced);
                if (elapsed < best[spliced]) best[spliced] = elapsed;
            }
        }
        printf("%5zu KiB x %4zu: from the mapping %7.2f ms, through a pipe %7.2f ms, pipe/mapping %.2f\n",
               size >> 10, (size_t)budget / size, best[0], best[1], best[1] / best[0]);
        fflush(stdout);
    }
    char command[4096];
    snprintf(command, sizeof command, "rm -rf '%s/t'", argv[2]);
    return system(command) == 0 ? 0 : 1;
}
