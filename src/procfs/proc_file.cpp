// SPDX-License-Identifier: MIT
#include "procfs/proc_file.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

proc_file::proc_file(int dir, const char* name) : fd_(openat(dir, name, O_RDONLY | O_CLOEXEC))
{
    if (!fd_.is_open()) {
        open_error_ = errno;
        note_if_resource_failure(open_error_);
        at_end_ = true;  // read as an empty file
    }
}

bool proc_file::fill(std::size_t want)
{
    // Move what is still unread to the front, then fill up behind it.
    auto held = static_cast<std::size_t>(end_ - next_);
    if (held > 0 && next_ != buffer_.data()) {
        std::memmove(buffer_.data(), next_, held);
    }
    next_ = buffer_.data();
    while (held < want && !at_end_) {
        const std::size_t room = buffer_.size() - held;
        ssize_t got = -1;
        while ((got = read(fd_.get(), buffer_.data() + held, room)) < 0 && errno == EINTR) {
        }
        if (got < 0) {
            note_if_resource_failure(errno);  // ENOMEM: the kernel's memory, not the process
        }
        // End of file, or a read error, which counts as one. A process file,
        // like a regular file, gives all it has when there is room for it: a
        // read that comes up short has reached the end too, and asking again
        // would only cost a system call that returns nothing.
        if (got <= 0 || static_cast<std::size_t>(got) < room) {
            at_end_ = true;
        }
        if (got > 0) {
            held += static_cast<std::size_t>(got);
        }
    }
    end_ = next_ + held;
    return held > 0;
}

bool proc_file::skip_line()
{
    while (next_ != end_ || fill(1)) {
        const void* const newline = std::memchr(next_, '\n', static_cast<std::size_t>(end_ - next_));
        if (newline != nullptr) {
            next_ = static_cast<const char*>(newline) + 1;
            return true;
        }
        next_ = end_;
    }
    return false;
}

std::size_t proc_file::take_line(char* into, std::size_t max)
{
    std::size_t taken = 0;
    while (taken < max && (next_ != end_ || fill(1))) {
        const auto held = static_cast<std::size_t>(end_ - next_);
        const std::size_t span = held < max - taken ? held : max - taken;
        const void* const newline = std::memchr(next_, '\n', span);
        const std::size_t count =
            newline != nullptr ? static_cast<std::size_t>(static_cast<const char*>(newline) - next_) + 1 : span;
        std::memcpy(into + taken, next_, count);
        next_ += count;
        taken += count;
        if (newline != nullptr) {
            break;
        }
    }
    return taken;
}

bool proc_file::read_whole(std::size_t limit, const char*& data, std::size_t& length)
{
    if (limit >= buffer_.size()) {
        return false;
    }
    // One byte of room beyond the limit tells a file that is too long.
    fill(limit + 1);
    data = next_;
    length = static_cast<std::size_t>(end_ - next_);
    next_ = end_ = buffer_.data();
    return length <= limit;
}
