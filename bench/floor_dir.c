/* SPDX-License-Identifier: MIT */
/* The least work for a record that cannot join two processes: for every
 * process directory, open the directory once, open, read whole and close the
 * five files relative to it, read the exe link relative to it, and close it.
 * A process ID used again by a new process while this runs has a new
 * directory, which the open descriptor never reaches. A process with a file
 * that cannot be opened has no record (a kernel thread has no smaps_rollup),
 * so the rest of it is not read. Raw system calls, no parsing, no output.
 *
 * Built with -DLOOK_AT_TASK it also looks at the "task" directory of a process
 * whose summary is refused, with one fstatat, as a sound tool must: the
 * kernel refuses the summary of a kernel thread as it refuses that of a
 * process whose leading thread has ended while others run on. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static char buffer[65536];

int main(void)
{
    static const char *const files[] = {"smaps_rollup", "cgroup", "status", "comm", "stat"};
    DIR *proc = opendir("/proc");
    if (proc == NULL) {
        return 1;
    }
    int proc_fd = dirfd(proc);
    struct dirent *entry;
    while ((entry = readdir(proc)) != NULL) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
            continue;
        }
        /* O_PATH: the cheapest open of a directory that is only looked in. */
        int dir = openat(proc_fd, entry->d_name, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) {
            continue;
        }
        for (unsigned i = 0; i < sizeof files / sizeof files[0]; ++i) {
            int fd = openat(dir, files[i], O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
#ifdef LOOK_AT_TASK
                struct stat task;
                if (i == 0) {
                    (void)fstatat(dir, "task", &task, 0);
                }
#endif
                goto next;
            }
            while (read(fd, buffer, sizeof buffer) > 0) {
            }
            close(fd);
        }
        (void)readlinkat(dir, "exe", buffer, sizeof buffer);
    next:
        close(dir);
    }
    closedir(proc);
    return 0;
}
