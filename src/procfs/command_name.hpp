// Comm column, from /proc/<pid>/comm.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>

#include "report/line_buffer.hpp"

inline constexpr std::size_t COMMAND_READ_MAX = 63;

// The first line, at most COMMAND_READ_MAX characters with its newline, less
// its last character; the text ends at its first NUL. Empty when the process
// emptied its own name.
struct command_name {
    std::array<char, COMMAND_READ_MAX + 1> text;
};

// Fails only when nothing can be read.
[[nodiscard]] bool parse_command_name(std::FILE* in, command_name& name);

// The name and its comma; an empty name gives an empty column.
[[nodiscard]] bool append_command_name(line_buffer& line, const command_name& name);

[[nodiscard]] bool read_command_name(const char* pid, line_buffer& line);
