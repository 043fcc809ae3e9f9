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
