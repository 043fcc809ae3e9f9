// SPDX-License-Identifier: MIT
/* sleepers N [CGROUP_DIR]: moves itself into CGROUP_DIR when given, forks N
 * children that sleep, writes "ready" and ends them all when its standard
 * input reaches end of file. Children also die with it. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        return 2;
    }
    long count = strtol(argv[1], NULL, 10);
    if (argc > 2) {
        char path[4096];
        snprintf(path, sizeof path, "%s/cgroup.procs", argv[2]);
        FILE *procs = fopen(path, "w");
        if (procs == NULL || fprintf(procs, "%d\n", (int)getpid()) < 0 || fclose(procs) != 0) {
            return 3;
        }
    }
    setpgid(0, 0); /* its own group, so that ending it ends only the sleepers */
    pid_t parent = getpid();
    for (long i = 0; i < count; ++i) {
        pid_t pid = fork();
        if (pid < 0) {
            return 4;
        }
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) {
                _exit(0);
            }
            for (;;) {
                pause();
            }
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
