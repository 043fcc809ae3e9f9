/* SPDX-License-Identifier: MIT */
/* hostile_sleepers N [CGROUP_DIR]: moves itself into CGROUP_DIR when given,
 * forks N children that sleep and one more per hostile name (each names
 * itself so: quotes, carriage return, newline, tab, escape, DEL, commas,
 * bytes that are not UTF-8, an empty name), writes "ready" and ends them all
 * when its standard input reaches end of file. Children also die with it. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

static const char *const hostile_names[] = {
    "\"x", "q\"x", "\"", "cr\rx", "nl\nx", "tab\tx", "esc\033[1m", "del\177x",
    "co,mma", "1,1,1,1,forged", ",", "nu\377\376", "cut\303", "", "NA",
};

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
    if (argc < 2) {
        fputs("usage: hostile_sleepers N [CGROUP_DIR]\n", stderr);
        return 2;
    }
    long count = strtol(argv[1], NULL, 10);
    if (argc > 2) {
        char path[4096];
        snprintf(path, sizeof path, "%s/cgroup.procs", argv[2]);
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
    for (size_t i = 0; i < sizeof hostile_names / sizeof hostile_names[0]; ++i) {
        if (start(parent, hostile_names[i]) != 0) {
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
