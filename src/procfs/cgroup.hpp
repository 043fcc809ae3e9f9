// SPDX-License-Identifier: MIT
// Cgroup column: the process's group from its "cgroup" list.
#pragma once

#include <cstddef>

#include "line/line_buffer.hpp"
#include "procfs/process_directory.hpp"

inline constexpr std::size_t CGROUP_PATH_MAX = 256;

// The path of the first line that begins with "0::/" (the unified
// hierarchy), without its leading '/', cut to CGROUP_PATH_MAX characters, made
// safe as a text column, and its comma; the root group gives an empty column.
// Without a unified line (a host with legacy hierarchies only), or when it
// names the root group, the path of the first line of the form
// "hierarchy:controllers:/path" whose comma-separated controllers hold the
// item "name=systemd" is taken instead, if there is one. Without either line
// the column is empty. Fails only when the list cannot be opened.
[[nodiscard]] bool read_cgroup_path(const process_directory& process, line_buffer& line);
