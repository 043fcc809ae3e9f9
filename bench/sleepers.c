// SPDX-License-Identifier: MIT
/* sleepers [-n NAME]... N [CGROUP_DIR]: moves itself into CGROUP_DIR when
 * given, forks N children that sleep and one more for each NAME, which names
 * itself so, writes "ready" and ends them all when its standard input reaches
 * end of file. Children also die with it. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

/* Forks a child that names itself NAME (NULL: keeps its name) and sleeps. */
static int start(pid_t parent, const char *name)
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
        for (;;) {
            pause();
        }
    }
    return 0;
}

int main(int argc, char **argv)
{
    int first = 1; /* the first argument after the names */
    while (first + 1 < argc && strcmp(argv[first], "-n") == 0) {
        first += 2;
    }
    if (first >= argc) {
        fputs("usage: sleepers [-n NAME]... N [CGROUP_DIR]\n", stderr);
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
    pid_t parent = getpid();
    for (long i = 0; i < count; ++i) {
        if (start(parent, NULL) != 0) {
            perror("fork");
            return 4;
        }
    }
    for (int i = 2; i < first; i += 2) {
        if (start(parent, argv[i]) != 0) {
            perror("fork");
            return 4;
        }
    }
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
