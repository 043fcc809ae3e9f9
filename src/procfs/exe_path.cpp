// SPDX-License-Identifier: MIT
#include "procfs/exe_path.hpp"

#include <array>
#include <cerrno>
#include <string_view>

#include <unistd.h>

#include "line/columns.hpp"

namespace {

using exe_target = std::array<char, EXE_TARGET_MAX>;

ssize_t read_target(int dir, exe_target& target)
{
    // readlinkat adds no terminator, so only the returned length bounds the text.
    return readlinkat(dir, "exe", target.data(), EXE_TARGET_MAX);
}

bool append_target(line_buffer& line, exe_target& target, std::size_t length)
{
    // line_append_text refuses empty text, so an empty target has to succeed here.
    if (length == 0) {
        return true;
    }
    // One byte for the newline, one for the terminator.
    const std::size_t remaining = line_remaining(line);
    if (remaining <= 2) {
        return false;
    }
    // With 511 bytes already in the line, remaining is 219 and at most 217 bytes of the target are
    // kept.
    const std::size_t shown = length < remaining - 2 ? length : remaining - 2;
    make_text_safe(target.data(), shown);
    return line_append_text(line, std::string_view(target.data(), shown));
}

}  // namespace

bool read_exe_path(const process_directory& process, line_buffer& line)
{
    exe_target target;
    ssize_t length = read_target(process.dir, target);
    int error = length < 0 ? errno : 0;
    if (error == ENOENT) {
        thread_list threads(process);
        unique_fd thread;
        // Only a missing link moves on to the next thread; success or another error ends the
        // search.
        while (error == ENOENT && threads.next(thread)) {
            length = read_target(thread.get(), target);
            error = length < 0 ? errno : 0;
        }
    }
    // These two errors succeed with nothing appended; ENOENT left after the last thread fails.
    if (error != 0) {
        return error == EACCES || error == ENAMETOOLONG;
    }
    return append_target(line, target, static_cast<std::size_t>(length));
}
