// SPDX-License-Identifier: MIT
// One report line, built by bounded appends into fixed storage.
//
// src/line/ holds what the readers and the driver share: the line, its byte
// budget and the columns' names and text rule. Its files include no header of
// the tool's from another directory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

// Byte budget of a process line (the line, its newline and the terminator):
//   nine memory counters and Threads   10 x (11 + 1) = 120
//   Cgroup                              256 + 1      = 257
//   Pid                                  10 + 1      =  11
//   Comm                                 62 + 1      =  63
//   UTime, STime, StartTime           3 x (19 + 1)   =  60
//                                     everything before Exe: 511
// which leaves at least 219 bytes for Exe, the newline and the terminator.
// A longer Exe is cut so that the line still ends with its newline.
inline constexpr std::size_t LINE_CAPACITY = 730;
// The longest line, its newline included (the documents give it as a number,
// which Documents.line_width compares with this one).
inline constexpr std::size_t LINE_WIDTH = LINE_CAPACITY - 1;

struct line_buffer {
    std::array<char, LINE_CAPACITY> storage{};
    std::size_t cursor = 0;  // length of the text; storage[cursor] is its terminator
};

// Empty text, full capacity.
void line_reset(line_buffer& line);

// Bytes still available at the cursor, counting the one for the terminator.
[[nodiscard]] inline std::size_t line_remaining(const line_buffer& line)
{
    return LINE_CAPACITY - line.cursor;
}

[[nodiscard]] inline const char* line_text(const line_buffer& line)
{
    return line.storage.data();
}

// Appends `text` only when it is non-empty and fits with its terminator;
// otherwise the line stays as it was and the result is false.
[[nodiscard]] inline bool line_append_text(line_buffer& line, std::string_view text)
{
    if (text.empty() || text.size() >= LINE_CAPACITY - line.cursor) {
        return false;
    }
    std::memcpy(line.storage.data() + line.cursor, text.data(), text.size());
    line.cursor += text.size();
    line.storage[line.cursor] = '\0';
    return true;
}

// Appends `text` and the comma that ends its column; an empty text gives the
// comma alone. When both do not fit with the terminator, the line stays as it
// was.
[[nodiscard]] inline bool line_append_field(line_buffer& line, std::string_view text)
{
    if (text.size() + 1 >= LINE_CAPACITY - line.cursor) {
        return false;
    }
    std::memcpy(line.storage.data() + line.cursor, text.data(), text.size());
    line.cursor += text.size();
    return line_append_text(line, ",");
}

// Appends `value` in decimal and the comma that ends its column, on the terms
// of line_append_field.
[[nodiscard]] bool line_append_number_field(line_buffer& line, std::int64_t value);

// Appends each of `values` as line_append_number_field does, all or none:
// when one does not fit, the line stays as it was.
[[nodiscard]] bool line_append_number_fields(line_buffer& line, std::span<const std::int64_t> values);
