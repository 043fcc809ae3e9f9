// SPDX-License-Identifier: MIT
#include "procfs/primitives.hpp"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::array<char, PROC_READ_BUFFER_SIZE> read_buffer;

bool resource_failure = false;

// Notes a failed open that is the tool's own and not the process's.
int checked_open(int fd)
{
    if (fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOMEM)) {
        resource_failure = true;
    }
    return fd;
}

// A read refused for want of kernel memory is the tool's failure too.
ssize_t read_retrying(int fd, char* into, std::size_t size)
{
    ssize_t got = 0;
    do {
        got = read(fd, into, size);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && errno == ENOMEM) {
        resource_failure = true;
    }
    return got;
}

}  // namespace

unique_fd::~unique_fd()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

unique_fd& unique_fd::operator=(unique_fd&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

unique_fd open_directory(int parent, const char* name)
{
    return unique_fd(checked_open(openat(parent, name, O_PATH | O_DIRECTORY | O_CLOEXEC)));
}

bool take_resource_failure()
{
    const bool failed = resource_failure;
    resource_failure = false;
    return failed;
}

proc_file::proc_file(int dir, const char* name)
    : fd_(checked_open(openat(dir, name, O_RDONLY | O_CLOEXEC))), open_error_(fd_.is_open() ? 0 : errno)
{
}

bool proc_file::fill(std::size_t want)
{
    // Move what is still unread to the front, then fill up behind it.
    auto held = static_cast<std::size_t>(end_ - next_);
    if (held > 0 && next_ != read_buffer.data()) {
        std::memmove(read_buffer.data(), next_, held);
    }
    next_ = read_buffer.data();
    while (held < want && !at_end_) {
        const std::size_t room = read_buffer.size() - held;
        const ssize_t got = fd_.is_open() ? read_retrying(fd_.get(), read_buffer.data() + held, room) : -1;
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

bool proc_file::skip_through(char byte, std::size_t max)
{
    while (max > 0) {
        if (next_ == end_ && !fill(1)) {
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
    fill(limit + 1);
    data = next_;
    length = static_cast<std::size_t>(end_ - next_);
    next_ = end_ = read_buffer.data();
    return length <= limit;
}

namespace {

// The kernel gives a process's "task" directory a link count of 2 plus the
// number of its threads, so 3 or less says that no thread but the leader is
// there, without the directory's open, its reads and its close (the case of
// every kernel thread). A file system that does not count (a link count of 1)
// says nothing, nor does a failed look.
bool may_hold_other_threads(int dir)
{
    struct stat task {};
    return fstatat(dir, "task", &task, 0) != 0 || task.st_nlink < 2 || task.st_nlink > 3;
}

}  // namespace

thread_list::thread_list(const process& proc)
    : task_(may_hold_other_threads(proc.dir)
                ? checked_open(openat(proc.dir, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
                : -1),
      leader_(proc.pid)
{
}

bool thread_list::next(unique_fd& thread)
{
    for (;;) {
        if (next_ == end_) {
            if (!task_.is_open()) {
                return false;
            }
            const ssize_t got = getdents64(task_.get(), entries_.data(), entries_.size());
            if (got <= 0) {
                return false;
            }
            next_ = 0;
            end_ = static_cast<std::size_t>(got);
        }
        const auto* const entry = reinterpret_cast<const dirent64*>(entries_.data() + next_);
        next_ += entry->d_reclen;
        if (is_digit(entry->d_name[0]) && std::strcmp(entry->d_name, leader_) != 0) {
            thread = open_directory(task_.get(), entry->d_name);
            if (thread.is_open()) {
                return true;
            }
        }
    }
}

bool skip_words(memory_source& in, int count)
{
    const char* at = in.next;
    bool skipped = true;
    for (int word = 0; word < count && skipped; ++word) {
        // The space must come among the word's first WORD_MAX + 1
        // characters, before a newline and the end of the text.
        const auto held = static_cast<std::size_t>(in.end - at);
        const char* const last = at + (held < WORD_MAX + 1 ? held : WORD_MAX + 1);
        while (at != last && *at != ' ' && *at != '\n') {
            ++at;
        }
        skipped = at != last && *at == ' ';
        at += at != last ? 1 : 0;
    }
    in.next = at;
    return skipped;
}

std::uint64_t decimal_value(std::string_view digits, std::uint64_t limit)
{
    std::uint64_t value = 0;
    for (const char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (limit - digit) / 10) {
            return limit;
        }
        value = value * 10 + digit;
    }
    return value;
}
