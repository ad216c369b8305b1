/* SPDX-License-Identifier: BSD-2-Clause */
/* Times whole commands side by side: round after round, each command runs
 * once, in an order that turns each round, so that a change in the
 * machine's load (another job, the page cache, the CPU's clock) falls on
 * every command alike instead of on whichever ran last.
 *   interleave RUNS WARMUP PREPARE COMMAND...
 * PREPARE runs with /bin/sh -c before every run, untimed (":" for none).
 * Each COMMAND is split at blanks into its words (no quoting: the paths
 * benchmarks make have no blanks) and started without a shell, its output
 * thrown away. Prints one line per command: its median and smallest wall
 * time in milliseconds, and its largest peak resident memory in KiB.
 * A command that fails in any run fails the whole measurement; one written
 * as "!COMMAND" must fail instead. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { most_commands = 8, most_words = 32 };

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

/* Runs `words` with its output on /dev/null; returns its wall time and
 * adds its peak memory to `peak_kib`. */
static double run(char* const* words, int must_fail, long* peak_kib) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    /* A failure asked for says nothing worth reading, once per run. */
    if (must_fail) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const double start = now_ms();
    if (posix_spawnp(&pid, words[0], &actions, NULL, words, environ) != 0) {
        perror(words[0]);
        exit(1);
    }
    int status;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) {
        perror("wait4");
        exit(1);
    }
    const double elapsed = now_ms() - start;
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0) != must_fail) {
        fprintf(stderr, "interleave: %s %s (status %d)\n", words[0], must_fail ? "did not fail" : "failed", status);
        exit(1);
    }
    if (usage.ru_maxrss > *peak_kib) *peak_kib = usage.ru_maxrss;
    return elapsed;
}

static void prepare(const char* command) {
    if (strcmp(command, ":") == 0) return;
    char* words[] = {"sh", "-c", (char*)command, NULL};
    long unused = 0;
    run(words, 0, &unused);
}

static int by_value(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv) {
    if (argc < 5 || argc - 4 > most_commands) {
        fputs("usage: interleave RUNS WARMUP PREPARE COMMAND...\n", stderr);
        return 64;
    }
    const int runs = atoi(argv[1]), warmup = atoi(argv[2]);
    const int commands = argc - 4;
    if (runs < 1 || warmup < 0) {
        fputs("interleave: RUNS must be at least 1, WARMUP at least 0\n", stderr);
        return 64;
    }
    char* words[most_commands][most_words + 1];
    int must_fail[most_commands] = {0};
    for (int c = 0; c < commands; ++c) {
        int count = 0;
        if (argv[4 + c][0] == '!') must_fail[c] = 1, ++argv[4 + c];
        for (char* word = strtok(argv[4 + c], " "); word != NULL; word = strtok(NULL, " ")) {
            if (count == most_words) {
                fputs("interleave: too many words\n", stderr);
                return 64;
            }
            words[c][count++] = word;
        }
        if (count == 0) return fputs("interleave: empty command\n", stderr), 64;
        words[c][count] = NULL;
    }
    double* times = calloc((size_t)(commands * runs), sizeof *times);
    long peaks[most_commands] = {0};
    if (times == NULL) return perror("calloc"), 1;
    for (int round = -warmup; round < runs; ++round) {
        for (int turn = 0; turn < commands; ++turn) {
            const int c = (turn + (round < 0 ? 0 : round)) % commands;
            prepare(argv[3]);
            const double elapsed = run(words[c], must_fail[c], &peaks[c]);
            if (round >= 0) times[c * runs + round] = elapsed;
        }
    }
    for (int c = 0; c < commands; ++c) {
        double* mine = times + c * runs;
        qsort(mine, (size_t)runs, sizeof *mine, by_value);
        const double median = runs % 2 == 1 ? mine[runs / 2] : (mine[runs / 2 - 1] + mine[runs / 2]) / 2;
        printf("%.3f %.3f %ld\n", median, mine[0], peaks[c]);
    }
    free(times);
    return 0;
}
