// Exe column: the target of the /proc/<pid>/exe link.
#pragma once

#include <cstddef>

#include "report/line_buffer.hpp"

inline constexpr std::size_t EXE_TARGET_MAX = 4096;

// Appends as much of the target as fits while leaving room for the line's
// newline, with every newline and carriage return written as '?' so that no
// file name can end the line early. Nothing is appended for an empty target.
// Modifies the part of `target` it writes.
[[nodiscard]] bool append_exe_path(line_buffer& line, char* target, std::size_t length);

// A link that is refused (EACCES) leaves the column empty; any other failure
// to read it (the process exited, a kernel thread has no executable) fails.
[[nodiscard]] bool read_exe_path(const char* pid, line_buffer& line);
