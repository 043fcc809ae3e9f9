// SPDX-License-Identifier: MIT
#include "procfs/cgroup.hpp"

#include <array>
#include <cstdio>
#include <string_view>

#include "line/columns.hpp"
#include "procfs/proc_file.hpp"

namespace {

constexpr std::string_view UNIFIED_HIERARCHY = "0";
constexpr std::string_view SYSTEMD_CONTROLLER = "name=systemd";

// A field of a line, up to the character that ends it: its length and, when
// it is no longer than N characters, its text.
template <std::size_t N>
struct bounded_field {
    std::array<char, N> kept;
    std::size_t length = 0;
    int end = EOF;  // the character that ended it

    [[nodiscard]] bool is(std::string_view text) const
    {
        return length == text.size() && std::string_view(kept.data(), length) == text;
    }
};

// Reads up to and including the next ':', `separator`, newline or end of
// file.
template <std::size_t N>
bounded_field<N> read_field(proc_file& in, char separator)
{
    bounded_field<N> field;
    for (;;) {
        const int c = in.get();
        if (c == ':' || c == separator || c == '\n' || c == EOF) {
            field.end = c;
            return field;
        }
        if (field.length < N) {
            field.kept[field.length] = static_cast<char>(c);
        }
        ++field.length;
    }
}

// A path without its leading '/', cut to CGROUP_PATH_MAX characters.
struct group_path {
    std::array<char, CGROUP_PATH_MAX> text;
    std::size_t length = 0;
    bool found = false;
};

// Stores the rest of the line as the path and consumes it with its newline;
// false when the file ended first.
bool take_path(proc_file& in, group_path& path)
{
    path.found = true;
    for (;;) {
        const int c = in.get();
        if (c == '\n' || c == EOF) {
            return c == '\n';
        }
        if (path.length < CGROUP_PATH_MAX) {
            path.text[path.length++] = static_cast<char>(c);
        }
    }
}

// Reads one line of the list, "hierarchy:controllers:/path". A line that
// begins with "0::/" is the unified hierarchy's; a line whose controller list
// holds the item "name=systemd" is that of the legacy hierarchy systemd
// keeps its tree of slices and services in. The first of each is kept.
// False when the file ended.
bool read_line(proc_file& in, group_path& unified, group_path& systemd)
{
    const auto hierarchy = read_field<UNIFIED_HIERARCHY.size()>(in, ':');
    if (hierarchy.end != ':') {
        return hierarchy.end == '\n';
    }
    auto item = read_field<SYSTEMD_CONTROLLER.size()>(in, ',');
    const bool no_controllers = item.length == 0 && item.end == ':';
    bool systemd_item = item.is(SYSTEMD_CONTROLLER);
    while (item.end == ',') {
        item = read_field<SYSTEMD_CONTROLLER.size()>(in, ',');
        systemd_item = systemd_item || item.is(SYSTEMD_CONTROLLER);
    }
    if (item.end != ':') {
        return item.end == '\n';
    }
    const int slash = in.get();
    if (slash != '/') {
        return slash == '\n' || (slash != EOF && in.skip_line());
    }
    if (hierarchy.is(UNIFIED_HIERARCHY) && no_controllers && !unified.found) {
        return take_path(in, unified);
    }
    if (systemd_item && !systemd.found) {
        return take_path(in, systemd);
    }
    return in.skip_line();
}

}  // namespace

bool read_cgroup_path(const process_directory& process, line_buffer& line)
{
    group_path unified;
    group_path systemd;
    {
        proc_file file(process.dir, "cgroup");
        if (!file.is_open()) {
            return false;
        }
        // A unified line that names a group other than the root settles it.
        while (read_line(file, unified, systemd) && !(unified.found && unified.length > 0)) {
        }
    }
    // In the unified root while systemd's legacy hierarchy names a group: a
    // legacy host where cgroup2 was mounted later, which shows every process
    // in its root. Without either line no group is known.
    group_path& path = unified.found && (unified.length > 0 || !systemd.found) ? unified : systemd;
    make_text_safe(path.text.data(), path.length);
    return line_append_field(line, std::string_view(path.text.data(), path.length));
}
