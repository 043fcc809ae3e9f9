// SPDX-License-Identifier: MIT
#include "procfs/cgroup.hpp"

#include <array>
#include <string_view>

#include "report/columns.hpp"

namespace {

constexpr std::string_view UNIFIED_PREFIX = "0::/";

// Leaves `in` just after the prefix of the unified line; false when there is
// none.
bool find_unified_line(proc_file& in)
{
    for (;;) {
        std::size_t matched = 0;
        int c = 0;
        while (matched < UNIFIED_PREFIX.size()) {
            c = in.get();
            if (c != UNIFIED_PREFIX[matched]) {
                break;
            }
            ++matched;
        }
        if (matched == UNIFIED_PREFIX.size()) {
            return true;
        }
        if (c == EOF || (c != '\n' && skip_line(in))) {
            return false;
        }
    }
}

}  // namespace

bool read_cgroup_path(const process& proc, line_buffer& line)
{
    std::array<char, CGROUP_PATH_MAX + 1> path;
    std::size_t length = 0;
    {
        proc_file file(proc.dir, "cgroup");
        if (!file.is_open() || !find_unified_line(file)) {
            return false;
        }
        for (int c = file.get(); c != '\n' && c != EOF && length < CGROUP_PATH_MAX; c = file.get()) {
            path[length++] = static_cast<char>(c);
        }
    }
    path[length] = '\0';
    make_text_safe(path.data(), length);
    return line_append(line, "%s,", path.data());
}
