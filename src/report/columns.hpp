// SPDX-License-Identifier: MIT
// Column names of the report. Depends on nothing.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

inline constexpr std::size_t ROLLUP_FIELD_COUNT = 9;

// The memory summary keys, in column order: the first nine header names and
// the keys the memory reader looks for.
inline constexpr std::array<std::string_view, ROLLUP_FIELD_COUNT> rollup_field_names{
    "Rss",           "Pss",           "Pss_Dirty", "Shared_Clean", "Shared_Dirty",
    "Private_Clean", "Private_Dirty", "Swap",      "SwapPss",
};

// The header after the nine memory columns.
inline constexpr std::string_view REPORT_HEADER_TAIL =
    "Cgroup,Threads,Pid,Comm,UTime,STime,StartTime,Exe";

// Cgroup, Comm and Exe hold names any process chooses. In them a double quote,
// DEL and every byte below 0x20 (tab, carriage return, newline, escape...) is
// written as '?', so that no value can end its line early, open a quoted CSV
// field or send a terminal a control sequence. Commas and bytes from 0x80 up
// stay as they are.
[[nodiscard]] constexpr bool is_unsafe_text_byte(unsigned char c)
{
    return c < 0x20 || c == '"' || c == 0x7f;
}

constexpr void make_text_safe(char* text, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        if (is_unsafe_text_byte(static_cast<unsigned char>(text[i]))) {
            text[i] = '?';
        }
    }
}
