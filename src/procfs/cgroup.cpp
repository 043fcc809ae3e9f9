#include "procfs/cgroup.hpp"

#include <string_view>

#include "procfs/primitives.hpp"

namespace {

constexpr std::string_view UNIFIED_PREFIX = "0::/";

}  // namespace

bool parse_cgroup_path(std::FILE* file, cgroup_path& path)
{
    stream_source in{file};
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
            break;
        }
        if (c == EOF || (c != '\n' && skip_line(in))) {
            return false;
        }
    }

    path.length = 0;
    for (int c = in.get(); c != '\n' && c != EOF && path.length < CGROUP_PATH_MAX; c = in.get()) {
        path.text[path.length++] = static_cast<char>(c);
    }
    path.text[path.length] = '\0';
    return true;
}

bool append_cgroup_path(line_buffer& line, const cgroup_path& path)
{
    return line_append(line, "%s,", path.text.data());
}

bool read_cgroup_path(const char* pid, line_buffer& line)
{
    cgroup_path path;
    {
        const stream_handle file = open_proc_file(pid, "cgroup");
        if (!file || !parse_cgroup_path(file.get(), path)) {
            return false;
        }
    }
    return append_cgroup_path(line, path);
}
