// SPDX-License-Identifier: MIT
#include "procfs/cpu_times.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::size_t TIME_DIGITS = 20;
constexpr int FIELDS_BEFORE_UTIME = 11;      // fields 3 to 13
constexpr int FIELDS_BEFORE_STARTTIME = 6;   // fields 16 to 21

struct cpu_times {
    std::int64_t utime;
    std::int64_t stime;
    std::int64_t starttime;
};

bool read_time(memory_source& in, std::int64_t& value)
{
    std::array<char, TIME_DIGITS + 1> digits;
    if (!read_digit_token(in, digits.data(), TIME_DIGITS)) {
        return false;
    }
    value = static_cast<std::int64_t>(decimal_value(digits.data(), INT64_MAX));
    return true;
}

// `content` is the whole file.
bool parse_stat(const char* content, std::size_t length, cpu_times& times)
{
    const void* const last_parenthesis = memrchr(content, ')', length);
    if (last_parenthesis == nullptr) {
        return false;
    }
    memory_source in{static_cast<const char*>(last_parenthesis) + 1, content + length};
    return in.get() == ' ' && skip_words(in, FIELDS_BEFORE_UTIME) && read_time(in, times.utime) &&
           read_time(in, times.stime) && skip_words(in, FIELDS_BEFORE_STARTTIME) &&
           read_time(in, times.starttime);
}

}  // namespace

bool read_cpu_times(const process& proc, line_buffer& line)
{
    cpu_times times;
    {
        proc_file file(proc.dir, "stat");
        const char* content = nullptr;
        std::size_t length = 0;
        if (!file.is_open() || !file.read_whole(STAT_CAPACITY, content, length) ||
            !parse_stat(content, length, times)) {
            return false;
        }
    }
    const std::array<std::int64_t, 3> columns{times.utime, times.stime, times.starttime};
    return line_append_number_fields(line, columns);
}
