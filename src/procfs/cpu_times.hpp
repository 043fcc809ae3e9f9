// UTime, STime and StartTime columns: fields 14, 15 and 22 of /proc/<pid>/stat.
#pragma once

#include <cstdint>
#include <cstdio>

#include "report/line_buffer.hpp"

// In the kernel's clock ticks, unconverted; a value above INT64_MAX reads as
// INT64_MAX.
struct cpu_times {
    std::uint64_t utime;
    std::uint64_t stime;
    std::uint64_t starttime;
};

// Largest stat file accepted; the kernel's stays well under 1.5 kB.
inline constexpr std::size_t STAT_CAPACITY = 4096;

// Field 2, the command name, ends at the last ')' of the file, so a name with
// spaces, parentheses or newlines cannot shift the fields after it. From there
// on fields are single-space separated words of at most 63 characters, and the
// three wanted ones are tokens of one to 20 digits, each ended by a blank (or,
// for field 22, the end of the file).
[[nodiscard]] bool parse_cpu_times(std::FILE* in, cpu_times& times);

// UTime, STime and StartTime, each followed by a comma.
[[nodiscard]] bool append_cpu_times(line_buffer& line, const cpu_times& times);

[[nodiscard]] bool read_cpu_times(const char* pid, line_buffer& line);
