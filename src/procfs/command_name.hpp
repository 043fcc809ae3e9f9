// SPDX-License-Identifier: MIT
// Comm column, from the process's "comm".
#pragma once

#include <cstddef>

#include "line/line_buffer.hpp"
#include "procfs/process_directory.hpp"

inline constexpr std::size_t COMMAND_READ_MAX = 63;

// The first line, at most COMMAND_READ_MAX characters with its newline, ended
// at its first NUL, less its last character (the kernel's newline), made safe
// as a text column, then its comma. A process that emptied its own name gives
// an empty column. Fails only when the file cannot be opened or nothing can be
// read.
[[nodiscard]] bool read_command_name(const process_directory& process, line_buffer& line);
