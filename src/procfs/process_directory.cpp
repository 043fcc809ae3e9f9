// SPDX-License-Identifier: MIT
#include "procfs/process_directory.hpp"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "procfs/scanners.hpp"

namespace {

// Opens `name` under `dir`, noting a failure that is the tool's own.
unique_fd open_noting_resource_failure(int dir, const char* name, int flags)
{
    const int fd = openat(dir, name, flags | O_CLOEXEC);
    if (fd < 0) {
        note_if_resource_failure(errno);
    }
    return unique_fd(fd);
}

// The kernel gives a process's "task" directory a link count of 2 plus the
// number of its threads, so 3 or less says that no thread but the leader is
// there, without the directory's open, its reads and its close (the case of
// every kernel thread). A file system that does not count (a link count of 1)
// says nothing, nor does a failed look.
bool may_hold_other_threads(int dir)
{
    struct stat task {};
    return fstatat(dir, "task", &task, 0) != 0 || task.st_nlink < 2 || task.st_nlink > 3;
}

}  // namespace

unique_fd open_directory(int parent, const char* name)
{
    return open_noting_resource_failure(parent, name, O_PATH | O_DIRECTORY);
}

thread_list::thread_list(const process_directory& process)
    : task_(may_hold_other_threads(process.dir)
                ? open_noting_resource_failure(process.dir, "task", O_RDONLY | O_DIRECTORY)
                : unique_fd()),
      leader_(process.pid)
{
}

bool thread_list::next(unique_fd& thread)
{
    for (;;) {
        if (next_ == end_) {
            if (!task_.is_open()) {
                return false;
            }
            const ssize_t got = getdents64(task_.get(), entries_.data(), entries_.size());
            if (got <= 0) {
                return false;
            }
            next_ = 0;
            end_ = static_cast<std::size_t>(got);
        }
        const auto* const entry = reinterpret_cast<const dirent64*>(entries_.data() + next_);
        next_ += entry->d_reclen;
        if (is_digit(entry->d_name[0]) && std::strcmp(entry->d_name, leader_) != 0) {
            thread = open_directory(task_.get(), entry->d_name);
            if (thread.is_open()) {
                return true;
            }
        }
    }
}
