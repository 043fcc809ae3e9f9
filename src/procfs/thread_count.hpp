// SPDX-License-Identifier: MIT
// Threads column, from the "Threads:" line of the process's "status".
#pragma once

#include <cstdint>

#include "line/line_buffer.hpp"
#include "procfs/process_directory.hpp"

// The count and its comma. The file is read in pieces of at most 255
// characters, each ending after a newline or its 255th character, and the
// first piece that begins with "Threads:" is taken. After its first word must
// come a decimal integer that fits in 32 bits. Fails when there is no such
// piece or no such integer.
[[nodiscard]] bool read_thread_count(const process_directory& process, line_buffer& line);
