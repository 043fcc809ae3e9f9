// SPDX-License-Identifier: MIT
// The tool's own resources while it reads process files: the descriptors it
// holds, and the failures that say it ran out of descriptors or memory, which
// say nothing about a process.
#pragma once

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

// Notes the failure `error` of an open or a read of a process file or
// directory when it is the tool's own and says nothing about the process: it
// ran out of descriptors or memory (EMFILE, ENFILE, ENOMEM).
void note_if_resource_failure(int error);

// True once a failure was noted by note_if_resource_failure: the report is
// incomplete then. Reading it clears it.
[[nodiscard]] bool take_resource_failure();
