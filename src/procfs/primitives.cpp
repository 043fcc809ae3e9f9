#include "procfs/primitives.hpp"

namespace {

// Large enough that "smaps_rollup" and "status" arrive in one read.
constexpr std::size_t STREAM_BUFFER_SIZE = 8192;
std::array<char, STREAM_BUFFER_SIZE> stream_buffer;

}  // namespace

bool proc_path(proc_path_buffer& path, const char* pid, const char* file)
{
    const int length = std::snprintf(path.data(), path.size(), "/proc/%s/%s", pid, file);
    return length > 0 && static_cast<std::size_t>(length) < path.size();
}

stream_handle open_proc_file(const char* pid, const char* file)
{
    proc_path_buffer path;
    if (!proc_path(path, pid, file)) {
        return nullptr;
    }
    stream_handle stream{std::fopen(path.data(), "r")};
    // A stream given its buffer before the first read neither allocates one
    // nor asks the kernel for the file's block size.
    if (stream && std::setvbuf(stream.get(), stream_buffer.data(), _IOFBF, stream_buffer.size()) != 0) {
        return nullptr;
    }
    return stream;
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
