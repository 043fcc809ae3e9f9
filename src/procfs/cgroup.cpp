#include "procfs/cgroup.hpp"

#include <string_view>

#include "procfs/primitives.hpp"

namespace {

constexpr std::string_view UNIFIED_PREFIX = "0::/";

template <typename Source>
bool parse_unified_line(Source& in, cgroup_path& path)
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

}  // namespace

bool parse_cgroup_path(std::FILE* file, cgroup_path& path)
{
    stream_source in{file};
    return parse_unified_line(in, path);
}

bool append_cgroup_path(line_buffer& line, const cgroup_path& path)
{
    return line_append(line, "%s,", path.text.data());
}

bool read_cgroup_path(const char* pid, line_buffer& line)
{
    cgroup_path path;
    {
        proc_file file(pid, "cgroup");
        if (!file.is_open() || !parse_unified_line(file, path)) {
            return false;
        }
    }
    return append_cgroup_path(line, path);
}
