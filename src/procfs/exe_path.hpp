// SPDX-License-Identifier: MIT
// Exe column: the target of the process's "exe" link.
#pragma once

#include <cstddef>

#include "line/line_buffer.hpp"
#include "procfs/process_directory.hpp"

inline constexpr std::size_t EXE_TARGET_MAX = 4096;

// Appends as much of the target as fits while leaving room for the line's
// newline, made safe as a text column; nothing for an empty target. A link
// that is refused (EACCES) or whose target is longer than the kernel gives
// (ENAMETOOLONG) leaves the column empty. A link that is missing (ENOENT)
// while the process lives on in threads other than the leading one, which
// has ended, is read from the first thread that has one. Any other failure to
// read it (the process exited, a kernel thread has no executable) fails.
[[nodiscard]] bool read_exe_path(const process_directory& process, line_buffer& line);
