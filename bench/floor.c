// SPDX-License-Identifier: MIT
/* The least any program can do for the report's columns: for every process
 * directory, open, read whole and close the five files, and read the exe
 * link. A process with a file that cannot be opened has no line (a kernel
 * thread has no smaps_rollup), so the rest of it is not read. Raw system
 * calls, no parsing, no output. */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

static char buffer[65536];

int main(void)
{
    static const char *const files[] = {"smaps_rollup", "cgroup", "status", "comm", "stat"};
    DIR *proc = opendir("/proc");
    if (proc == NULL) {
        return 1;
    }
    struct dirent *entry;
    while ((entry = readdir(proc)) != NULL) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
            continue;
        }
        char path[64];
        for (unsigned i = 0; i < sizeof files / sizeof files[0]; ++i) {
            snprintf(path, sizeof path, "/proc/%s/%s", entry->d_name, files[i]);
            int fd = open(path, O_RDONLY);
            if (fd < 0) {
                goto next;
            }
            while (read(fd, buffer, sizeof buffer) > 0) {
            }
            close(fd);
        }
        snprintf(path, sizeof path, "/proc/%s/exe", entry->d_name);
        (void)readlink(path, buffer, sizeof buffer);
    next:;
    }
    closedir(proc);
    return 0;
}
