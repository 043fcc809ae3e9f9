/* SPDX-License-Identifier: MIT */
/* exit_memory [-v] [-o FILE] PROGRAM [ARG...]: runs PROGRAM as a traced child and
 * stops it when it is about to exit (PTRACE_EVENT_EXIT comes before the
 * kernel releases the memory), reads its smaps_rollup and status there, lets
 * it go, and writes one line to FILE (standard error by default):
 *
 *   Private_Dirty=KB Rss=KB Pss=KB VmHWM=KB
 *
 * Private_Dirty counts the pages the program itself wrote: its data, heap
 * and stack, not the shared C library. VmHWM is its peak resident memory.
 * With -v, one more line follows for each mapping with private dirty pages:
 * its size of them in kB, its address range and what it maps.
 * PROGRAM keeps the helper's standard input, output and error. The helper
 * exits with PROGRAM's status (128 + the signal when a signal ended it), or
 * 125 when PROGRAM could not be traced or measured, 127 when it could not be
 * run. Nothing in PROGRAM is changed: it runs exactly as it would alone. */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

enum { FAULT = 125, NOT_RUN = 127 };

/* Value in kB of "KEY:   VALUE kB" in /proc/PID/NAME, or -1. */
static long read_key(pid_t pid, const char *name, const char *key)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/%s", (int)pid, name);
    FILE *file = fopen(path, "r");
    if (file == NULL) {
        return -1;
    }
    size_t key_length = strlen(key);
    char line[256];
    long value = -1;
    while (fgets(line, sizeof line, file) != NULL) {
        if (strncmp(line, key, key_length) == 0 && line[key_length] == ':') {
            value = strtol(line + key_length + 1, NULL, 10);
            break;
        }
    }
    fclose(file);
    return value;
}

/* The mappings of /proc/PID/smaps that hold private dirty pages. */
static void write_dirty_mappings(pid_t pid, FILE *output)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/smaps", (int)pid);
    FILE *file = fopen(path, "r");
    if (file == NULL) {
        return;
    }
    char line[4352];
    char mapping[4352] = "";
    while (fgets(line, sizeof line, file) != NULL) {
        line[strcspn(line, "\n")] = '\0';
        /* A mapping's first line starts with its address range, in
         * lowercase hexadecimal; its key lines start with a capital. */
        if ((line[0] >= '0' && line[0] <= '9') || (line[0] >= 'a' && line[0] <= 'f')) {
            snprintf(mapping, sizeof mapping, "%s", line);
        } else if (strncmp(line, "Private_Dirty:", 14) == 0) {
            long kb = strtol(line + 14, NULL, 10);
            if (kb > 0) {
                fprintf(output, "  %6ld kB  %s\n", kb, mapping);
            }
        }
    }
    fclose(file);
}

static int exit_code(int status)
{
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return 128 + WTERMSIG(status);
}

int main(int argc, char **argv)
{
    const char *output_path = NULL;
    int verbose = 0;
    int first = 1;
    if (first < argc && strcmp(argv[first], "-v") == 0) {
        verbose = 1;
        ++first;
    }
    if (first + 1 < argc && strcmp(argv[first], "-o") == 0) {
        output_path = argv[first + 1];
        first += 2;
    }
    if (first >= argc) {
        fputs("usage: exit_memory [-v] [-o FILE] PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    FILE *output = stderr;
    if (output_path != NULL && (output = fopen(output_path, "we")) == NULL) {
        perror(output_path);
        return FAULT;
    }

    pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return FAULT;
    }
    if (child == 0) {
        if (ptrace(PTRACE_TRACEME, 0, NULL, NULL) != 0) {
            _exit(FAULT);
        }
        execvp(argv[first], argv + first);
        _exit(NOT_RUN);
    }

    /* The first stop is the one after execve. */
    int status;
    if (waitpid(child, &status, 0) != child) {
        perror("waitpid");
        return FAULT;
    }
    if (!WIFSTOPPED(status)) {
        fprintf(stderr, "exit_memory: %s did not start\n", argv[first]);
        return WIFEXITED(status) && WEXITSTATUS(status) == NOT_RUN ? NOT_RUN : FAULT;
    }
    if (ptrace(PTRACE_SETOPTIONS, child, NULL, (void *)(long)(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL)) != 0 ||
        ptrace(PTRACE_CONT, child, NULL, NULL) != 0) {
        perror("ptrace");
        kill(child, SIGKILL);
        return FAULT;
    }

    int measured = 0;
    for (;;) {
        if (waitpid(child, &status, 0) != child) {
            if (errno == EINTR) {
                continue;
            }
            perror("waitpid");
            return FAULT;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            break;
        }
        int deliver = 0;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            long private_dirty = read_key(child, "smaps_rollup", "Private_Dirty");
            long rss = read_key(child, "smaps_rollup", "Rss");
            long pss = read_key(child, "smaps_rollup", "Pss");
            long peak = read_key(child, "status", "VmHWM");
            if (private_dirty >= 0 && rss >= 0 && pss >= 0 && peak >= 0) {
                fprintf(output, "Private_Dirty=%ld Rss=%ld Pss=%ld VmHWM=%ld\n", private_dirty, rss, pss, peak);
                measured = 1;
            }
            if (verbose) {
                write_dirty_mappings(child, output);
            }
        } else if (WSTOPSIG(status) != SIGTRAP) {
            /* A signal for the program: deliver it as if it were not traced.
             * A plain SIGTRAP is the stop after a further execve. */
            deliver = WSTOPSIG(status);
        }
        if (ptrace(PTRACE_CONT, child, NULL, (void *)(long)deliver) != 0 && errno != ESRCH) {
            perror("ptrace");
            kill(child, SIGKILL);
            return FAULT;
        }
    }
    if ((output == stderr ? fflush(output) : fclose(output)) != 0 || !measured) {
        fprintf(stderr, "exit_memory: no figures for %s\n", argv[first]);
        return FAULT;
    }
    return exit_code(status);
}
