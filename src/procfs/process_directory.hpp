// SPDX-License-Identifier: MIT
// A process's open directory and the directories of its threads.
//
// src/procfs/ holds the process file readers. Its files include the tool's
// headers of src/procfs/ and src/line/ only.
#pragma once

#include <array>
#include <cstddef>

#include "procfs/resources.hpp"

// The process a record is built for: its directory, open for the whole
// record, and its ID text, the directory's name, which is never converted.
struct process_directory {
    int dir;
    const char* pid;
};

// Opens the directory `name` under the directory `parent`. The descriptor can
// only reach files relative to it (O_PATH): it names the process that had the
// name when it was opened, even if the name is given to another one later.
[[nodiscard]] unique_fd open_directory(int parent, const char* name);

// The threads of a process but its leading one, whose directory is the
// process's own, from its "task" directory, one directory at a time in the
// order the kernel lists them. When the directory's link count tells that the
// process has no thread but the leader, the directory is not opened and the
// list is empty.
class thread_list {
public:
    explicit thread_list(const process_directory& process);
    thread_list(const thread_list&) = delete;
    thread_list& operator=(const thread_list&) = delete;

    // Opens the next thread's directory; false at the end of the list, or
    // when the list cannot be read.
    [[nodiscard]] bool next(unique_fd& thread);

private:
    unique_fd task_;
    const char* leader_;
    alignas(8) std::array<char, 2048> entries_;
    std::size_t next_ = 0;
    std::size_t end_ = 0;
};
