/* SPDX-License-Identifier: BSD-2-Clause */
/* Benchmark floor: every file of a MANIFEST ("offset length path" lines, as
 * make_inputs writes them) created below OUT with the bytes at that place in
 * BUNDLE: each directory made and kept open once, each file created
 * exclusively through its directory's descriptor, filled from one reused
 * buffer, closed. No names checked, no table read, no sandbox.
 *   create_floor BUNDLE MANIFEST OUT */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { most_directories = 1024 };
static char* names[most_directories];
static int fds[most_directories];
static int count;

/* The directory `path` below `root`, made and opened on first use. */
static int directory(int root, const char* path) {
    for (int i = 0; i < count; ++i) {
        if (strcmp(names[i], path) == 0) return fds[i];
    }
    const char* slash = strrchr(path, '/');
    int parent = root;
    const char* leaf = path;
    if (slash != NULL) {
        char* above = strndup(path, (size_t)(slash - path));
        parent = directory(root, above);
        free(above);
        leaf = slash + 1;
    }
    (void)mkdirat(parent, leaf, 0777);
    const int fd = openat(parent, leaf, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || count == most_directories) return perror(path), exit(1), -1;
    names[count] = strdup(path);
    fds[count++] = fd;
    return fd;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fputs("usage: create_floor BUNDLE MANIFEST OUT\n", stderr);
        return 64;
    }
    const int bundle = open(argv[1], O_RDONLY | O_CLOEXEC);
    FILE* manifest = fopen(argv[2], "r");
    (void)mkdir(argv[3], 0777);
    const int root = open(argv[3], O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (bundle < 0 || manifest == NULL || root < 0) return perror("open"), 1;
    size_t capacity = 1 << 20;
    char* buffer = malloc(capacity);
    unsigned long long offset, length;
    char path[4096];
    while (fscanf(manifest, "%llu %llu %4095s", &offset, &length, path) == 3) {
        if (length > capacity) buffer = realloc(buffer, capacity = (size_t)length);
        if (buffer == NULL || pread(bundle, buffer, (size_t)length, (off_t)offset) != (ssize_t)length) {
            return perror("pread"), 1;
        }
        char* slash = strrchr(path, '/');
        int parent = root;
        const char* leaf = path;
        if (slash != NULL) {
            *slash = '\0';
            parent = directory(root, path);
            leaf = slash + 1;
        }
        const int file = openat(parent, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (file < 0 || write(file, buffer, (size_t)length) != (ssize_t)length || close(file) != 0) {
            return perror(leaf), 1;
        }
    }
    return 0;
}
