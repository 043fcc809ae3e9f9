// SPDX-License-Identifier: MIT
// Reaching a process's files through its open directory, and the
// byte-scanning operations every reader shares. A character is one byte, a
// digit is '0' to '9', a blank is a space or a tab, and end of file includes a
// read error.
//
// src/procfs/ holds the process file readers. Its files include the tool's
// headers of src/procfs/ and src/line/ only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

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
struct process {
    int dir;
    const char* pid;
};

// Opens the directory `name` under the directory `parent`. The descriptor can
// only reach files relative to it (O_PATH): it names the process that had the
// name when it was opened, even if the name is given to another one later.
[[nodiscard]] unique_fd open_directory(int parent, const char* name);

// True once an open of a process file or directory has failed because the
// tool itself ran out of descriptors or memory (EMFILE, ENFILE, ENOMEM), or a
// read of a process file failed for want of memory (ENOMEM), which says
// nothing about the process; the report is incomplete then. Reading it clears
// it.
[[nodiscard]] bool take_resource_failure();

inline constexpr std::size_t PROC_READ_BUFFER_SIZE = 8192;

// An open process file, read through one fixed buffer shared by all process
// files, so only one of them may be open at a time. Large enough that
// "smaps_rollup" and "status" arrive in one read. It is a byte source (see
// below) and closes its file when destroyed.
class proc_file {
public:
    // Opens the file `name` of the directory `dir` for reading; is_open()
    // tells whether it worked.
    proc_file(int dir, const char* name);
    proc_file(const proc_file&) = delete;
    proc_file& operator=(const proc_file&) = delete;

    [[nodiscard]] bool is_open() const { return fd_.is_open(); }
    // Why the open failed (an errno value); 0 when it worked.
    [[nodiscard]] int open_error() const { return open_error_; }

    int get()
    {
        if (next_ == end_ && !fill(1)) {
            return EOF;
        }
        return static_cast<unsigned char>(*next_++);
    }

    // Consumes up to `max` bytes, stopping after the first `byte`; true when
    // it met end of file first.
    bool skip_through(char byte, std::size_t max);

    // Reads the rest of the file, up to `limit` bytes in all, and gives all
    // of it; fails when the file is longer than that.
    [[nodiscard]] bool read_whole(std::size_t limit, const char*& data, std::size_t& length);

private:
    // Reads until `want` bytes are held or the file ends; false when none are
    // held.
    bool fill(std::size_t want);

    unique_fd fd_;
    int open_error_ = 0;
    bool at_end_ = false;
    const char* next_ = nullptr;
    const char* end_ = nullptr;
};

// The threads of a process but its leading one, whose directory is the
// process's own, from its "task" directory, one directory at a time in the
// order the kernel lists them. When the directory's link count tells that the
// process has no thread but the leader, the directory is not opened and the
// list is empty.
class thread_list {
public:
    explicit thread_list(const process& proc);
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

// A byte source over text in memory: get() returns the next byte as an
// unsigned char value, or EOF.
struct memory_source {
    const char* next;
    const char* end;
    int get() { return next < end ? static_cast<unsigned char>(*next++) : EOF; }
};

[[nodiscard]] constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
[[nodiscard]] constexpr bool is_blank(int c) { return c == ' ' || c == '\t'; }

// Optional blanks, then one to `cap` digits ended by a blank or end of file,
// which is consumed. The digits land in `digits` (cap + 1 bytes) terminated.
// Anything else (a newline, a sign, a letter, too many digits) fails.
template <typename Source>
[[nodiscard]] bool read_digit_token(Source& in, char* digits, std::size_t cap)
{
    int c = in.get();
    while (is_blank(c)) {
        c = in.get();
    }
    std::size_t stored = 0;
    while (is_digit(c)) {
        if (stored == cap) {
            return false;
        }
        digits[stored++] = static_cast<char>(c);
        c = in.get();
    }
    if (stored == 0 || !(is_blank(c) || c == EOF)) {
        return false;
    }
    digits[stored] = '\0';
    return true;
}

// Consumes up to and including the next newline; true when it met end of file
// instead.
inline bool skip_line(proc_file& in)
{
    return in.skip_through('\n', SIZE_MAX);
}

inline constexpr int WORD_MAX = 63;

// Consumes `count` words, each ended by a single space and at most WORD_MAX
// characters long. A newline or end of file before the space, or a longer
// word, fails; what was read stays consumed.
[[nodiscard]] bool skip_words(memory_source& in, int count);

// The value of a string of decimal digits, or `limit` when it is larger.
[[nodiscard]] std::uint64_t decimal_value(std::string_view digits, std::uint64_t limit);
