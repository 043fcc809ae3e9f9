// SPDX-License-Identifier: MIT
#include "procfs/memory_rollup.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "line/columns.hpp"
#include "procfs/proc_file.hpp"
#include "procfs/scanners.hpp"

namespace {

constexpr std::int64_t COUNTER_NOT_READ = -1;

// One counter per key of rollup_field_names, in the same order, as the number
// stands in the file (kB); COUNTER_NOT_READ for a key that was not read.
struct memory_rollup {
    std::array<std::int64_t, ROLLUP_FIELD_COUNT> counters;
};

// A value has at most this many digits: 99,999,999,999 kB, about 93 TiB.
constexpr std::size_t COUNTER_DIGITS_MAX = 11;
constexpr std::size_t KEY_CAPACITY = 20;  // 19 characters and the colon
constexpr std::size_t NO_SLOT = ROLLUP_FIELD_COUNT;

// The key of the next line, up to its colon; false when no colon comes among
// its first KEY_CAPACITY characters, before a newline or the end of the file.
bool read_key(proc_file& in, std::array<char, KEY_CAPACITY>& key, std::string_view& taken)
{
    for (std::size_t length = 0; length < KEY_CAPACITY; ++length) {
        const int c = in.get();
        if (c == ':') {
            taken = std::string_view(key.data(), length);
            return true;
        }
        if (c == '\n' || c == EOF) {
            return false;
        }
        key[length] = static_cast<char>(c);
    }
    return false;
}

std::size_t slot_of(std::string_view key)
{
    std::size_t slot = 0;
    while (slot < ROLLUP_FIELD_COUNT && rollup_field_names[slot] != key) {
        ++slot;
    }
    return slot;
}

// False when the file ends before the end of its first line.
bool parse_rollup(proc_file& in, memory_rollup& rollup)
{
    rollup.counters.fill(COUNTER_NOT_READ);
    if (!in.skip_line()) {
        return false;
    }
    // The kernel writes each key once: once all nine are read, the rest of
    // the file cannot change the columns and is not read.
    constexpr unsigned ALL_READ = (1U << ROLLUP_FIELD_COUNT) - 1;
    unsigned read_slots = 0;
    std::array<char, KEY_CAPACITY> key_area;
    std::string_view key;
    while (read_key(in, key_area, key)) {
        const std::size_t slot = slot_of(key);
        if (slot != NO_SLOT) {
            std::array<char, COUNTER_DIGITS_MAX + 1> digits;
            if (!read_digit_token(in, digits.data(), COUNTER_DIGITS_MAX)) {
                break;
            }
            rollup.counters[slot] = static_cast<std::int64_t>(decimal_value(digits.data(), INT64_MAX));
            read_slots |= 1U << slot;
            if (read_slots == ALL_READ) {
                break;
            }
        }
        if (!in.skip_line()) {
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
    return parse_rollup(file, rollup) ? summary::read : summary::empty;
}

}  // namespace

bool read_memory_rollup(const process_directory& process, line_buffer& line)
{
    memory_rollup rollup;
    summary result = read_summary(process.dir, rollup);
    if (result == summary::empty) {
        thread_list threads(process);
        unique_fd thread;
        while (result != summary::read && threads.next(thread)) {
            result = read_summary(thread.get(), rollup);
        }
    }
    return result == summary::read && line_append_number_fields(line, rollup.counters);
}
