// SPDX-License-Identifier: MIT
// The report's way to standard output: whole lines, gathered into blocks.
#pragma once

#include <array>
#include <cstddef>

// Lines are gathered and written in blocks that end at the end of a line, so
// no line straddles two writes. When a write fails or comes up short on a
// regular file, the file is cut back to the end of the last whole line
// written, so that what stays on disk is whole lines only; on a pipe or a
// terminal nothing more can be done. After a failure every further add fails.
class report_output {
public:
    // Over a hundred lines per write, and few enough pages that the tool's
    // memory does not grow with the number of processes.
    static constexpr std::size_t OUTPUT_BLOCK_SIZE = 8 * 1024;

    explicit report_output(int fd) : fd_(fd) {}

    // Adds one whole line; writes the block first when the line would not fit.
    [[nodiscard]] bool add(const char* text, std::size_t length);

    // Writes what is gathered.
    [[nodiscard]] bool flush();

private:
    void cut_back_to_last_line(std::size_t written);

    int fd_;
    bool failed_ = false;
    std::size_t used_ = 0;
    std::array<char, OUTPUT_BLOCK_SIZE> block_;
};
