/* SPDX-License-Identifier: BSD-2-Clause */
/* Benchmark floor: LENGTH bytes at OFFSET of IN into a new file OUT, the
 * way the kernel moves them fastest without passing through the process
 * (splice through a pipe enlarged to 1 MiB on Linux, copy_file_range
 * elsewhere), and nothing else.
 *   copy_floor IN OFFSET LENGTH OUT */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 5) {
        fputs("usage: copy_floor IN OFFSET LENGTH OUT\n", stderr);
        return 64;
    }
    const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    const int out = open(argv[4], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (in < 0 || out < 0) return perror("open"), 1;
    off_t offset = (off_t)strtoull(argv[2], NULL, 0);
    size_t left = (size_t)strtoull(argv[3], NULL, 0);
#if defined(__linux__)
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return perror("pipe2"), 1;
    const int size = fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    const size_t round = size > 0 ? (size_t)size : 65536;
    while (left > 0) {
        const ssize_t taken = splice(in, &offset, ends[1], NULL, left < round ? left : round, 0);
        if (taken <= 0) return perror("splice"), 1;
        for (ssize_t pending = taken; pending > 0;) {
            const ssize_t given = splice(ends[0], NULL, out, NULL, (size_t)pending, 0);
            if (given <= 0) return perror("splice"), 1;
            pending -= given;
        }
        left -= (size_t)taken;
    }
#else
    while (left > 0) {
        const ssize_t copied = copy_file_range(in, &offset, out, NULL, left, 0);
        if (copied <= 0) return perror("copy_file_range"), 1;
        left -= (size_t)copied;
    }
#endif
    return close(out) == 0 ? 0 : 1;
}
