// SPDX-License-Identifier: MIT
// A process's open directory, the directories of its threads, and the
// descriptors that reach them.
//
// src/procfs/ holds the process file readers. Its files include the tool's
// headers of src/procfs/ and src/line/ only.
#pragma once

#include <array>
#include <cstddef>

// A file descriptor, closed when destroyed.
class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    ~unique_fd();
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    unique_fd(unique_fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    unique_fd& operator=(unique_fd&& other) noexcept;

    [[nodiscard]] bool is_open() const { return fd_ >= 0; }
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_ = -1;
};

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

// Notes the failure `error` of an open or a read of a process file or
// directory when it is the tool's own and says nothing about the process: it
// ran out of descriptors or memory (EMFILE, ENFILE, ENOMEM).
void note_if_resource_failure(int error);

// True once a failure was noted by note_if_resource_failure: the report is
// incomplete then. Reading it clears it.
[[nodiscard]] bool take_resource_failure();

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
