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

// A line of the list up to its path, "hierarchy:controllers:/", read as its
// fields: the hierarchy, each comma-separated controller, then the character
// that begins the path.
struct line_head {
    bounded_field<UNIFIED_HIERARCHY.size()> hierarchy;
    bool no_controllers = false;
    bool holds_systemd = false;  // a controller is "name=systemd"
    // '/' when the path follows; a newline or EOF when the line or the file
    // ended first; any other character when the rest of the line is no path.
    int end = EOF;

    // "0::/", the unified hierarchy's.
    [[nodiscard]] bool unified() const { return end == '/' && hierarchy.is(UNIFIED_HIERARCHY) && no_controllers; }
    // A legacy hierarchy's whose controllers hold "name=systemd": the one
    // systemd keeps its tree of slices and services in.
    [[nodiscard]] bool systemd() const { return end == '/' && holds_systemd; }
};

line_head read_line_head(proc_file& in)
{
    line_head head;
    head.hierarchy = read_field<UNIFIED_HIERARCHY.size()>(in, ':');
    if (head.hierarchy.end != ':') {
        head.end = head.hierarchy.end;
        return head;
    }
    auto item = read_field<SYSTEMD_CONTROLLER.size()>(in, ',');
    head.no_controllers = item.length == 0 && item.end == ':';
    head.holds_systemd = item.is(SYSTEMD_CONTROLLER);
    while (item.end == ',') {
        item = read_field<SYSTEMD_CONTROLLER.size()>(in, ',');
        head.holds_systemd = head.holds_systemd || item.is(SYSTEMD_CONTROLLER);
    }
    head.end = item.end == ':' ? in.get() : item.end;
    return head;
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

}  // namespace

bool read_cgroup_path(const process_directory& process, line_buffer& line)
{
    // The rule, in its order: the first unified line's group, unless it is
    // the root; else the first systemd line's; else none. A unified group
    // other than the root settles it, so reading stops there. Each path
    // streams into its place as it is read.
    group_path unified;
    group_path systemd;
    {
        proc_file file(process.dir, "cgroup");
        if (!file.is_open()) {
            return false;
        }
        bool more = true;
        while (more && unified.length == 0) {
            const line_head head = read_line_head(file);
            if (head.unified() && !unified.found) {
                more = take_path(file, unified);
            } else if (head.systemd() && !systemd.found) {
                more = take_path(file, systemd);
            } else {
                more = head.end == '\n' || (head.end != EOF && file.skip_line());
            }
        }
    }
    // A unified root beside a systemd group: a legacy host where cgroup2 was
    // mounted later, which shows every process in its root.
    group_path& path = unified.length > 0 || !systemd.found ? unified : systemd;
    make_text_safe(path.text.data(), path.length);
    return line_append_field(line, std::string_view(path.text.data(), path.length));
}
