// SPDX-License-Identifier: MIT
#include "procfs/memory_rollup.hpp"

#include <cerrno>
#include <string_view>

namespace {

constexpr std::size_t KEY_CAPACITY = 20;    // 19 characters and the colon

// Reads "key:" into `key`; false when the line holds no colon among its first
// KEY_CAPACITY characters, or ends first.
template <typename Source>
bool read_key(Source& in, std::array<char, KEY_CAPACITY>& key, std::string_view& found)
{
    for (std::size_t read = 0; read < KEY_CAPACITY; ++read) {
        const int c = in.get();
        if (c == ':') {
            found = std::string_view(key.data(), read);
            return true;
        }
        if (c == '\n' || c == EOF) {
            return false;
        }
        key[read] = static_cast<char>(c);
    }
    return false;
}

// False when the file ends before the end of its first line.
template <typename Source>
bool parse_rollup(Source& in, memory_rollup& rollup)
{
    rollup.counters.fill(COUNTER_NOT_READ);
    if (skip_line(in)) {
        return false;
    }

    std::array<char, KEY_CAPACITY> key_area;
    std::array<char, COUNTER_DIGITS_MAX + 1> digits;
    constexpr unsigned ALL_READ = (1U << ROLLUP_FIELD_COUNT) - 1;
    unsigned read_slots = 0;
    std::size_t search_start = 0;
    std::string_view key;
    while (read_key(in, key_area, key)) {
        // Keys usually come in table order, so the search starts one past the
        // last match and normally succeeds at once.
        std::size_t slot = search_start;
        std::size_t tried = 0;
        while (tried < ROLLUP_FIELD_COUNT && rollup_field_names[slot] != key) {
            slot = (slot + 1) % ROLLUP_FIELD_COUNT;
            ++tried;
        }
        if (tried < ROLLUP_FIELD_COUNT) {
            if (!read_digit_token(in, digits.data(), COUNTER_DIGITS_MAX)) {
                break;
            }
            rollup.counters[slot] = static_cast<std::int64_t>(decimal_value(digits.data(), INT64_MAX));
            search_start = (slot + 1) % ROLLUP_FIELD_COUNT;
            // The kernel writes each key once: with all nine read, the rest of
            // the file cannot change the columns, so it is not read.
            read_slots |= 1U << slot;
            if (read_slots == ALL_READ) {
                break;
            }
        }
        if (skip_line(in)) {
            break;
        }
    }
    return true;
}

enum class summary { read, empty, unreadable };

summary read_summary(int dir, memory_rollup& rollup)
{
    proc_file file(dir, "smaps_rollup");
    if (!file.is_open()) {
        // A process whose leading thread has ended has no memory of its own
        // to show: the kernel refuses to open its summary (ESRCH).
        return file.open_error() == ESRCH ? summary::empty : summary::unreadable;
    }
    memory_source taken{};
    bool parsed = false;
    if (file.take_whole(taken)) {
        memory_source whole = taken;
        parsed = parse_rollup(whole, rollup);
    } else {
        parsed = parse_rollup(file, rollup);
    }
    return parsed ? summary::read : summary::empty;
}

bool append_memory_rollup(line_buffer& line, const memory_rollup& rollup)
{
    const auto& c = rollup.counters;
    return line_append(line, "%lld,%lld,%lld,%lld,%lld,%lld,%lld,%lld,%lld,",
                       static_cast<long long>(c[0]), static_cast<long long>(c[1]),
                       static_cast<long long>(c[2]), static_cast<long long>(c[3]),
                       static_cast<long long>(c[4]), static_cast<long long>(c[5]),
                       static_cast<long long>(c[6]), static_cast<long long>(c[7]),
                       static_cast<long long>(c[8]));
}

}  // namespace

bool read_memory_rollup(const process& proc, line_buffer& line)
{
    memory_rollup rollup;
    summary result = read_summary(proc.dir, rollup);
    if (result == summary::empty) {
        thread_list threads(proc);
        unique_fd thread;
        while (result != summary::read && threads.next(thread)) {
            result = read_summary(thread.get(), rollup);
        }
    }
    return result == summary::read && append_memory_rollup(line, rollup);
}
