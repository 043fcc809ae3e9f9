// SPDX-License-Identifier: MIT
#include "procfs/cpu_times.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "procfs/proc_file.hpp"
#include "procfs/scanners.hpp"

namespace {

constexpr std::size_t TIME_DIGITS = 20;
constexpr std::size_t WORD_MAX = 63;
constexpr int FIELDS_BEFORE_UTIME = 11;      // fields 3 to 13
constexpr int FIELDS_BEFORE_STARTTIME = 6;   // fields 16 to 21

struct cpu_times {
    std::int64_t utime;
    std::int64_t stime;
    std::int64_t starttime;
};

// Consumes `count` words, each ended by a single space and at most WORD_MAX
// characters long. A newline or end of file before the space, or a longer
// word, fails.
bool skip_words(text_in_memory& in, int count)
{
    for (int word = 0; word < count; ++word) {
        // The space must come among the word's first WORD_MAX + 1
        // characters, before a newline and the end of the text.
        const auto held = static_cast<std::size_t>(in.end - in.next);
        const char* const last = in.next + (held < WORD_MAX + 1 ? held : WORD_MAX + 1);
        while (in.next != last && *in.next != ' ' && *in.next != '\n') {
            ++in.next;
        }
        if (in.next == last || *in.next != ' ') {
            return false;
        }
        ++in.next;
    }
    return true;
}

bool read_time(text_in_memory& in, std::int64_t& value)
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
    text_in_memory in{static_cast<const char*>(last_parenthesis) + 1, content + length};
    return in.get() == ' ' && skip_words(in, FIELDS_BEFORE_UTIME) && read_time(in, times.utime) &&
           read_time(in, times.stime) && skip_words(in, FIELDS_BEFORE_STARTTIME) &&
           read_time(in, times.starttime);
}

}  // namespace

bool read_cpu_times(const process_directory& process, line_buffer& line)
{
    cpu_times times;
    {
        proc_file file(process.dir, "stat");
        const char* content = nullptr;
        std::size_t length = 0;
        if (!file.read_whole(STAT_CAPACITY, content, length) || !parse_stat(content, length, times)) {
            return false;
        }
    }
    const std::array<std::int64_t, 3> columns{times.utime, times.stime, times.starttime};
    return line_append_number_fields(line, columns);
}
