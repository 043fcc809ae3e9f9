// Threads column, from the "Threads:" line of /proc/<pid>/status.
#pragma once

#include <cstdint>
#include <cstdio>

#include "report/line_buffer.hpp"

// Reads the file in pieces of at most 255 characters, each ending after a
// newline or its 255th character, and takes the first piece that begins with
// "Threads:". After its first word must come a decimal integer that fits in
// 32 bits. Fails when there is no such piece or no such integer.
[[nodiscard]] bool parse_thread_count(std::FILE* in, std::int32_t& threads);

// The count and its comma.
[[nodiscard]] bool append_thread_count(line_buffer& line, std::int32_t threads);

[[nodiscard]] bool read_thread_count(const char* pid, line_buffer& line);
