// SPDX-License-Identifier: MIT
// A process file, read through a buffer of its own. A character is one byte,
// and end of file includes a read error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>

#include "procfs/resources.hpp"

inline constexpr std::size_t PROC_READ_BUFFER_SIZE = 8192;

// An open process file and its buffer, large enough that "smaps_rollup" and
// "status" arrive in one read. It is a byte source (get() gives the next byte
// as an unsigned char value, or EOF) and closes its file when destroyed. A
// file that could not be opened reads as an empty one.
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

    // Consumes up to and including the next newline; false when the file
    // ended first.
    [[nodiscard]] bool skip_line();

    // Copies the next bytes into `into` and consumes them, up to and
    // including the next newline and at most `max` of them; gives how many.
    // 0 only at end of file.
    [[nodiscard]] std::size_t take_line(char* into, std::size_t max);

    // Reads the rest of the file and gives all of it when it holds at most
    // `limit` bytes; fails when it is longer, or when `limit` is not less
    // than the buffer's size.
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
    std::array<char, PROC_READ_BUFFER_SIZE> buffer_;
};
