#include "procfs/primitives.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::array<char, PROC_READ_BUFFER_SIZE> read_buffer;

}  // namespace

bool proc_path(proc_path_buffer& path, const char* pid, const char* file)
{
    // "/proc/%s/%s", assembled directly: this runs six times per process.
    constexpr char PREFIX[] = "/proc/";
    const std::size_t prefix = sizeof PREFIX - 1;
    const std::size_t pid_length = std::strlen(pid);
    const std::size_t file_length = std::strlen(file);
    if (prefix + pid_length + 1 + file_length >= path.size()) {
        return false;
    }
    char* at = path.data();
    std::memcpy(at, PREFIX, prefix);
    at += prefix;
    std::memcpy(at, pid, pid_length);
    at += pid_length;
    *at++ = '/';
    std::memcpy(at, file, file_length + 1);
    return true;
}

proc_file::proc_file(const char* pid, const char* file)
{
    proc_path_buffer path;
    if (proc_path(path, pid, file)) {
        fd_ = open(path.data(), O_RDONLY | O_CLOEXEC);
    }
}

proc_file::~proc_file()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool proc_file::refill()
{
    if (at_end_ || fd_ < 0) {
        return false;
    }
    ssize_t length = 0;
    do {
        length = read(fd_, read_buffer.data(), read_buffer.size());
    } while (length < 0 && errno == EINTR);
    if (length <= 0) {
        at_end_ = true;  // end of file, or a read error, which counts as one
        return false;
    }
    next_ = read_buffer.data();
    end_ = next_ + length;
    return true;
}

bool proc_file::skip_through(char byte, std::size_t max)
{
    while (max > 0) {
        if (next_ == end_ && !refill()) {
            return true;
        }
        const std::size_t available = static_cast<std::size_t>(end_ - next_);
        const std::size_t span = available < max ? available : max;
        const void* const found = std::memchr(next_, byte, span);
        if (found != nullptr) {
            next_ = static_cast<const char*>(found) + 1;
            return false;
        }
        next_ += span;
        max -= span;
    }
    return false;
}

bool proc_file::read_whole(std::size_t limit, const char*& data, std::size_t& length)
{
    // One byte of room beyond the limit tells a file that is too long.
    limit = limit < read_buffer.size() ? limit : read_buffer.size() - 1;
    // Move what is still unread to the front, then fill up behind it.
    const std::size_t pending = static_cast<std::size_t>(end_ - next_);
    if (pending > 0 && next_ != read_buffer.data()) {
        std::memmove(read_buffer.data(), next_, pending);
    }
    std::size_t filled = pending;
    while (!at_end_ && filled <= limit) {
        ssize_t got = 0;
        do {
            got = read(fd_, read_buffer.data() + filled, read_buffer.size() - filled);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            at_end_ = true;
        } else {
            filled += static_cast<std::size_t>(got);
        }
    }
    next_ = end_ = read_buffer.data();
    if (filled > limit) {
        return false;
    }
    data = read_buffer.data();
    length = filled;
    return true;
}

std::uint64_t decimal_value(const char* digits, std::uint64_t limit)
{
    std::uint64_t value = 0;
    for (; *digits != '\0'; ++digits) {
        const auto digit = static_cast<std::uint64_t>(*digits - '0');
        if (value > (limit - digit) / 10) {
            return limit;
        }
        value = value * 10 + digit;
    }
    return value;
}
