// SPDX-License-Identifier: MIT
#include "procfs/cgroup.hpp"

#include <array>
#include <string_view>

#include "line/columns.hpp"

namespace {

constexpr std::string_view SYSTEMD_CONTROLLER = "name=systemd";

// A path without its leading '/', cut to CGROUP_PATH_MAX characters.
struct group_path {
    std::array<char, CGROUP_PATH_MAX> text;
    std::size_t length = 0;
    bool found = false;
};

// Stores the rest of the line as the path and consumes it with its newline;
// true when the file ended.
bool take_path(proc_file& in, group_path& path)
{
    path.found = true;
    for (;;) {
        const int c = in.get();
        if (c == '\n' || c == EOF) {
            return c == EOF;
        }
        if (path.length < CGROUP_PATH_MAX) {
            path.text[path.length++] = static_cast<char>(c);
        }
    }
}

// Consumes the rest of the line after `c` (the last character read); true
// when the file ended.
bool finish_line(proc_file& in, int c)
{
    return c == EOF || (c != '\n' && skip_line(in));
}

// Reads one line of the list "hierarchy:controllers:/path". A line that
// begins with "0::/" is the unified hierarchy's; a line whose controller list
// holds the item "name=systemd" is that of the legacy hierarchy systemd
// keeps its tree of slices and services in. The first of each is kept.
// True when the file ended.
bool read_line(proc_file& in, group_path& unified, group_path& systemd)
{
    // The hierarchy number; "0" followed by "::/" is the unified line.
    std::size_t prefix = 0;
    int c = in.get();
    while (c != ':' && c != '\n' && c != EOF) {
        prefix = prefix == 0 && c == '0' ? 1 : SIZE_MAX;
        c = in.get();
    }
    if (c != ':') {
        return c == EOF;
    }
    // The controller list, item by item.
    bool systemd_item = false;
    std::size_t matched = 0;  // characters of the item matched so far, or SIZE_MAX
    for (;;) {
        c = in.get();
        if (c == ':' || c == ',' || c == '\n' || c == EOF) {
            systemd_item = systemd_item || matched == SYSTEMD_CONTROLLER.size();
            matched = 0;
            if (c != ',') {
                break;
            }
        } else if (matched < SYSTEMD_CONTROLLER.size() && c == SYSTEMD_CONTROLLER[matched]) {
            ++matched;
        } else {
            matched = SIZE_MAX;
        }
        prefix = SIZE_MAX;  // the unified line has an empty controller list
    }
    if (c != ':') {
        return c == EOF;
    }
    c = in.get();
    if (c != '/') {
        return finish_line(in, c);
    }
    if (prefix == 1 && !unified.found) {
        return take_path(in, unified);
    }
    if (systemd_item && !systemd.found) {
        return take_path(in, systemd);
    }
    return skip_line(in);
}

}  // namespace

bool read_cgroup_path(const process& proc, line_buffer& line)
{
    group_path unified;
    group_path systemd;
    {
        proc_file file(proc.dir, "cgroup");
        if (!file.is_open()) {
            return false;
        }
        // A unified line that names a group other than the root settles it.
        while (!read_line(file, unified, systemd) && !(unified.found && unified.length > 0)) {
        }
    }
    // In the unified root while systemd's legacy hierarchy names a group: a
    // legacy host where cgroup2 was mounted later, which shows every process
    // in its root. Without either line no group is known.
    group_path& path = unified.found && (unified.length > 0 || !systemd.found) ? unified : systemd;
    make_text_safe(path.text.data(), path.length);
    return line_append_field(line, std::string_view(path.text.data(), path.length));
}
