#include "procfs/exe_path.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "procfs/primitives.hpp"

bool append_exe_path(line_buffer& line, char* target, std::size_t length)
{
    length = strnlen(target, length);  // a link target holds no NUL; stop at one
    if (length == 0) {
        return true;
    }
    // One byte for the newline, one for the terminator.
    const std::int32_t room = line_remaining(line) - 2;
    if (room <= 0) {
        return false;
    }
    const std::size_t shown = length < static_cast<std::size_t>(room) ? length : static_cast<std::size_t>(room);
    for (std::size_t i = 0; i < shown; ++i) {
        if (target[i] == '\n' || target[i] == '\r') {
            target[i] = '?';
        }
    }
    return line_append(line, "%.*s", static_cast<int>(shown), target);
}

bool read_exe_path(const char* pid, line_buffer& line)
{
    proc_path_buffer path;
    if (!proc_path(path, pid, "exe")) {
        return false;
    }
    std::array<char, EXE_TARGET_MAX + 1> target;
    const ssize_t length = readlink(path.data(), target.data(), EXE_TARGET_MAX);
    if (length < 0) {
        return errno == EACCES;
    }
    target[static_cast<std::size_t>(length)] = '\0';
    return append_exe_path(line, target.data(), static_cast<std::size_t>(length));
}
