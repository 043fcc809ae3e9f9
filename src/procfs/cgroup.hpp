// SPDX-License-Identifier: MIT
// Cgroup column: the unified-hierarchy entry of the process's "cgroup".
#pragma once

#include <cstddef>

#include "procfs/primitives.hpp"
#include "report/line_buffer.hpp"

inline constexpr std::size_t CGROUP_PATH_MAX = 256;

// The path of the first line that begins with "0::/", without its leading
// '/', cut to CGROUP_PATH_MAX characters, made safe as a text column, and its
// comma; the root group gives an empty column. Fails when there is no such
// line.
[[nodiscard]] bool read_cgroup_path(const process& proc, line_buffer& line);
