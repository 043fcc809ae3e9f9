// SPDX-License-Identifier: MIT
// UTime, STime and StartTime columns: fields 14, 15 and 22 of the process's
// "stat".
#pragma once

#include <cstddef>

#include "line/line_buffer.hpp"
#include "procfs/process_directory.hpp"

// Largest stat file accepted; the kernel's stays well under 1.5 kB.
inline constexpr std::size_t STAT_CAPACITY = 4096;

// The three times in the kernel's clock ticks, unconverted, each followed by
// a comma; a value above INT64_MAX reads as INT64_MAX.
//
// Field 2, the command name, ends at the last ')' of the file, so a name with
// spaces, parentheses or newlines cannot shift the fields after it. From there
// on fields are single-space separated words of at most 63 characters, and the
// three wanted ones are tokens of one to 20 digits, each ended by a blank (or,
// for field 22, the end of the file). A file over STAT_CAPACITY bytes fails.
[[nodiscard]] bool read_cpu_times(const process_directory& process, line_buffer& line);
