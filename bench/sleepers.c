// SPDX-License-Identifier: MIT
/* sleepers [-n NAME]... [-m MAPPINGS] [-r MIB] [-u MIB] [-h MIB] N [CGROUP_DIR]:
 * moves itself into CGROUP_DIR when given, forks N children that sleep and
 * one more for each NAME, which names itself so, writes "ready" once every
 * child is ready and ends them all when its standard input reaches end of
 * file. Children also die with it.
 *
 * The N children can be given large address spaces first: -m MAPPINGS
 * mappings of one page each (neighbours differ in protection, so the kernel
 * keeps them apart), -r MIB of memory written in 4 KiB pages, -u MIB mapped
 * and never touched, -h MIB written in transparent huge pages where the
 * kernel gives them (madvise). */
#define _GNU_SOURCE
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

struct shape {
    long mappings;
    long resident_mib;
    long untouched_mib;
    long huge_mib;
};

static const size_t MIB = 1024 * 1024;
static const size_t HUGE_PAGE = 2 * 1024 * 1024;

static void *map(size_t length)
{
    void *area = mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return area == MAP_FAILED ? NULL : area;
}

static void touch(char *area, size_t length, size_t step)
{
    for (size_t at = 0; at < length; at += step) {
        area[at] = 1;
    }
}

/* Gives the calling child its address space; 0 on success. */
static int take_shape(const struct shape *shape)
{
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    if (shape->mappings > 0) {
        char *area = map((size_t)shape->mappings * page);
        if (area == NULL) {
            return -1;
        }
        for (long i = 0; i < shape->mappings; i += 2) {
            if (mprotect(area + (size_t)i * page, page, PROT_READ) != 0) {
                return -1;
            }
        }
    }
    if (shape->resident_mib > 0) {
        size_t length = (size_t)shape->resident_mib * MIB;
        char *area = map(length);
        if (area == NULL) {
            return -1;
        }
        (void)madvise(area, length, MADV_NOHUGEPAGE);
        touch(area, length, page);
    }
    if (shape->untouched_mib > 0 && map((size_t)shape->untouched_mib * MIB) == NULL) {
        return -1;
    }
    if (shape->huge_mib > 0) {
        size_t length = (size_t)shape->huge_mib * MIB;
        char *area = map(length + HUGE_PAGE);
        if (area == NULL) {
            return -1;
        }
        char *aligned = (char *)(((uintptr_t)area + HUGE_PAGE - 1) & ~(uintptr_t)(HUGE_PAGE - 1));
        (void)madvise(aligned, length, MADV_HUGEPAGE);
        touch(aligned, length, page);
    }
    return 0;
}

/* Forks a child that takes SHAPE (NULL: none), names itself NAME (NULL:
 * keeps its name), writes one byte to READY and sleeps. */
static int start(pid_t parent, const char *name, const struct shape *shape, int ready)
{
    pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(0);
        }
        if (name != NULL) {
            prctl(PR_SET_NAME, name);
        }
        char byte = shape != NULL && take_shape(shape) != 0 ? 'f' : 'r';
        if (write(ready, &byte, 1) != 1) {
            _exit(1);
        }
        close(ready);
        for (;;) {
            pause();
        }
    }
    return 0;
}

static int option(const char *text, long *value)
{
    char *end;
    *value = strtol(text, &end, 10);
    return *text != '\0' && *end == '\0' && *value >= 0 ? 0 : -1;
}

int main(int argc, char **argv)
{
    struct shape shape = {0, 0, 0, 0};
    int first = 1; /* the first argument after the options */
    while (first + 1 < argc && argv[first][0] == '-' && strlen(argv[first]) == 2) {
        long *value = NULL;
        switch (argv[first][1]) {
        case 'n': break;
        case 'm': value = &shape.mappings; break;
        case 'r': value = &shape.resident_mib; break;
        case 'u': value = &shape.untouched_mib; break;
        case 'h': value = &shape.huge_mib; break;
        default: first = argc; continue;
        }
        if (value != NULL && option(argv[first + 1], value) != 0) {
            first = argc;
            continue;
        }
        first += 2;
    }
    if (first >= argc) {
        fputs("usage: sleepers [-n NAME]... [-m MAPPINGS] [-r MIB] [-u MIB] [-h MIB] N [CGROUP_DIR]\n", stderr);
        return 2;
    }
    long count = strtol(argv[first], NULL, 10);
    if (first + 1 < argc) {
        char path[4096];
        snprintf(path, sizeof path, "%s/cgroup.procs", argv[first + 1]);
        FILE *procs = fopen(path, "w");
        if (procs == NULL || fprintf(procs, "%d\n", (int)getpid()) < 0 || fclose(procs) != 0) {
            perror(path);
            return 3;
        }
    }
    setpgid(0, 0); /* its own group, so that ending it ends only the sleepers */
    int ready[2];
    if (pipe(ready) != 0) {
        perror("pipe");
        return 4;
    }
    int shaped = shape.mappings > 0 || shape.resident_mib > 0 || shape.untouched_mib > 0 || shape.huge_mib > 0;
    pid_t parent = getpid();
    long started = 0;
    for (long i = 0; i < count; ++i, ++started) {
        if (start(parent, NULL, shaped ? &shape : NULL, ready[1]) != 0) {
            perror("fork");
            return 4;
        }
    }
    for (int i = 1; i < first; i += 2) {
        if (strcmp(argv[i], "-n") == 0) {
            if (start(parent, argv[i + 1], NULL, ready[1]) != 0) {
                perror("fork");
                return 4;
            }
            ++started;
        }
    }
    close(ready[1]);
    for (long i = 0; i < started; ++i) {
        char byte;
        if (read(ready[0], &byte, 1) != 1 || byte != 'r') {
            fputs("sleepers: a child could not take its shape\n", stderr);
            signal(SIGTERM, SIG_IGN);
            kill(0, SIGTERM);
            return 5;
        }
    }
    close(ready[0]);
    fputs("ready\n", stdout);
    fflush(stdout);
    char byte;
    while (read(0, &byte, 1) > 0) {
    }
    signal(SIGTERM, SIG_IGN);
    kill(0, SIGTERM);
    while (wait(NULL) > 0) {
    }
    return 0;
}
