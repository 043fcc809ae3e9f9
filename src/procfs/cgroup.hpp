// Cgroup column: the unified-hierarchy entry of /proc/<pid>/cgroup.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>

#include "report/line_buffer.hpp"

inline constexpr std::size_t CGROUP_PATH_MAX = 256;

// The group's path without its leading '/', cut to CGROUP_PATH_MAX
// characters; empty for the root group.
struct cgroup_path {
    std::array<char, CGROUP_PATH_MAX + 1> text;
    std::size_t length;
};

// Finds the first line that begins with "0::/"; fails when there is none.
[[nodiscard]] bool parse_cgroup_path(std::FILE* in, cgroup_path& path);

// The path and its comma; the root group gives an empty column.
[[nodiscard]] bool append_cgroup_path(line_buffer& line, const cgroup_path& path);

[[nodiscard]] bool read_cgroup_path(const char* pid, line_buffer& line);
