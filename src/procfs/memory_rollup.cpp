// SPDX-License-Identifier: MIT
#include "procfs/memory_rollup.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

constexpr std::size_t KEY_CAPACITY = 20;    // 19 characters and the colon
// The digits of a value and the character that ends them.
constexpr std::size_t VALUE_LOOK_AHEAD = COUNTER_DIGITS_MAX + 1;

// Wanted keys by a hash of their length and their first and last
// characters, which sets each of the nine apart: a key is compared with one
// name at most.
constexpr std::size_t KEY_BUCKETS = 16;
constexpr std::size_t NO_SLOT = ROLLUP_FIELD_COUNT;

constexpr std::size_t key_bucket(std::string_view key)
{
    return (key.size() * 5 + static_cast<unsigned char>(key.front()) + static_cast<unsigned char>(key.back())) %
           KEY_BUCKETS;
}

constexpr std::array<std::size_t, KEY_BUCKETS> slots_by_bucket = [] {
    std::array<std::size_t, KEY_BUCKETS> slots{};
    slots.fill(NO_SLOT);
    for (std::size_t slot = 0; slot < ROLLUP_FIELD_COUNT; ++slot) {
        slots[key_bucket(rollup_field_names[slot])] = slot;
    }
    return slots;
}();

constexpr bool every_key_has_its_bucket()
{
    for (std::size_t slot = 0; slot < ROLLUP_FIELD_COUNT; ++slot) {
        if (slots_by_bucket[key_bucket(rollup_field_names[slot])] != slot) {
            return false;
        }
    }
    return true;
}
static_assert(every_key_has_its_bucket(), "two wanted keys share a bucket");

struct rollup_reading {
    memory_rollup& rollup;
    unsigned read_slots = 0;
};

// The slot of a wanted key, or NO_SLOT.
[[gnu::always_inline]] inline std::size_t slot_of(std::string_view key)
{
    if (key.empty()) {
        return NO_SLOT;
    }
    const std::size_t slot = slots_by_bucket[key_bucket(key)];
    return slot != NO_SLOT && rollup_field_names[slot] == key ? slot : NO_SLOT;
}

// The number of blanks `text` begins with, taking eight spaces at a time,
// the kernel's padding before a value.
[[gnu::always_inline]] inline std::size_t count_blanks(std::string_view text)
{
    constexpr std::uint64_t EIGHT_SPACES = 0x2020202020202020;
    std::size_t blanks = 0;
    std::uint64_t eight = 0;
    while (blanks + sizeof eight <= text.size() &&
           (std::memcpy(&eight, text.data() + blanks, sizeof eight), eight == EIGHT_SPACES)) {
        blanks += sizeof eight;
    }
    while (blanks < text.size() && is_blank(text[blanks])) {
        ++blanks;
    }
    return blanks;
}

// The value at the start of `text`: one to COUNTER_DIGITS_MAX digits ended by
// a blank, or by the end of `text` when `ends_file`. Gives how much of `text`
// it takes (digits and blank), 0 when there is no value.
[[gnu::always_inline]] inline std::size_t take_digits(std::string_view text, bool ends_file, std::int64_t& value)
{
    std::size_t digits = 0;
    std::int64_t parsed = 0;  // eleven digits fit
    while (digits < text.size() && digits <= COUNTER_DIGITS_MAX && is_digit(text[digits])) {
        parsed = parsed * 10 + (text[digits] - '0');
        ++digits;
    }
    if (digits == 0 || digits > COUNTER_DIGITS_MAX) {
        return 0;
    }
    if (digits == text.size() ? !ends_file : !is_blank(text[digits])) {
        return 0;
    }
    value = parsed;
    return digits == text.size() ? digits : digits + 1;
}

// Notes the value of `slot`; false once all nine are read: the kernel writes
// each key once, so the rest of the file cannot change the columns and is not
// read.
bool note_read(rollup_reading& reading, std::size_t slot)
{
    constexpr unsigned ALL_READ = (1U << ROLLUP_FIELD_COUNT) - 1;
    reading.read_slots |= 1U << slot;
    return reading.read_slots != ALL_READ;
}

// Where the key of the line at the start of `text` ends: the first colon
// among its first KEY_CAPACITY characters, or npos.
[[gnu::always_inline]] inline std::size_t key_end(std::string_view text)
{
    return text.substr(0, KEY_CAPACITY).find(':');
}

// A line that the buffer holds whole, without its newline, whose key_end is
// `colon` (counted in what follows the line too) and whose key is that of
// `slot`; `last` when the file ends with it. False when the reading ends with
// it.
[[gnu::always_inline]] inline bool read_whole_line(std::string_view line, std::size_t colon, std::size_t slot, bool last,
                                                   rollup_reading& reading)
{
    if (colon == std::string_view::npos || colon >= line.size()) {
        return false;
    }
    if (slot != NO_SLOT) {
        std::string_view value = line;
        value.remove_prefix(colon + 1);
        value.remove_prefix(count_blanks(value));
        if (take_digits(value.substr(0, VALUE_LOOK_AHEAD), last,
                        reading.rollup.counters[slot]) == 0) {
            return false;
        }
        return note_read(reading, slot) && !last;
    }
    return !last;
}

// The line of a wanted key as the kernel writes it: after its `colon`, blanks,
// the value, a blank, and "kB" with the newline. Read as read_whole_line reads it, but
// without a search for the newline. Gives the length of the line with its
// newline, or 0 when `ahead` does not begin with such a line; `more` is false
// when the reading ends with it.
[[gnu::always_inline]] inline std::size_t read_usual_line(std::string_view ahead, std::size_t colon, std::size_t slot,
                                                          rollup_reading& reading, bool& more)
{
    constexpr std::string_view UNIT_END = "kB\n";
    std::string_view rest = ahead;
    rest.remove_prefix(colon + 1);
    rest.remove_prefix(count_blanks(rest));
    std::int64_t value = 0;
    const std::size_t taken = take_digits(rest.substr(0, VALUE_LOOK_AHEAD), false, value);  // with its blank
    if (taken == 0 || rest.size() - taken < UNIT_END.size() ||
        std::memcmp(rest.data() + taken, UNIT_END.data(), UNIT_END.size()) != 0) {
        return 0;
    }
    reading.rollup.counters[slot] = value;
    more = note_read(reading, slot);
    return static_cast<std::size_t>(rest.data() - ahead.data()) + taken + UNIT_END.size();
}

// A line whose end lies beyond what the buffer holds, read as a stream. False
// when the reading ends with it.
bool read_long_line(proc_file& in, rollup_reading& reading)
{
    const std::string_view head = in.look_ahead(KEY_CAPACITY).substr(0, KEY_CAPACITY);
    const std::size_t colon = head.find(':');
    if (colon == std::string_view::npos || head.substr(0, colon).find('\n') != std::string_view::npos) {
        return false;
    }
    const std::size_t slot = slot_of(head.substr(0, colon));
    in.consume(colon + 1);
    if (slot != NO_SLOT) {
        for (;;) {
            const std::string_view ahead = in.look_ahead(VALUE_LOOK_AHEAD);
            const std::size_t blanks = count_blanks(ahead);
            in.consume(blanks);
            if (blanks < ahead.size() || ahead.empty()) {
                break;
            }
        }
        const std::string_view value = in.look_ahead(VALUE_LOOK_AHEAD).substr(0, VALUE_LOOK_AHEAD);
        const std::size_t taken = take_digits(value, true, reading.rollup.counters[slot]);
        if (taken == 0) {
            return false;
        }
        in.consume(taken);
        if (!note_read(reading, slot)) {
            return false;
        }
    }
    return !skip_line(in);
}

// False when the file ends before the end of its first line.
bool parse_rollup(proc_file& in, memory_rollup& rollup)
{
    rollup.counters.fill(COUNTER_NOT_READ);
    if (skip_line(in)) {
        return false;
    }
    rollup_reading reading{rollup};
    for (;;) {
        // Fewer bytes than asked for only at the end of the file.
        const std::string_view ahead = in.look_ahead(LOOK_AHEAD_MAX);
        // A wanted name holds no newline: a key found lies in the first line.
        const std::size_t colon = key_end(ahead);
        const std::size_t slot = colon == std::string_view::npos ? NO_SLOT : slot_of(ahead.substr(0, colon));
        bool more = false;
        if (slot != NO_SLOT) {
            if (const std::size_t usual = read_usual_line(ahead, colon, slot, reading, more); usual > 0) {
                in.consume(usual);
                if (!more) {
                    return true;
                }
                continue;
            }
        }
        const std::size_t newline = ahead.find('\n');
        if (newline != std::string_view::npos) {
            more = read_whole_line(ahead.substr(0, newline), colon, slot, false, reading);
            in.consume(newline + 1);
        } else if (ahead.size() < LOOK_AHEAD_MAX) {
            more = read_whole_line(ahead, colon, slot, true, reading);
            in.consume(ahead.size());
        } else {
            more = read_long_line(in, reading);
        }
        if (!more) {
            return true;
        }
    }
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

// The nine counters as "%lld," each would give them, written here in one
// pass and appended as one text.
bool append_memory_rollup(line_buffer& line, const memory_rollup& rollup)
{
    std::array<char, ROLLUP_FIELD_COUNT * 21> text;  // "-9223372036854775808," each at most
    char* at = text.data();
    for (const std::int64_t counter : rollup.counters) {
        if (counter < 0) {
            *at++ = '-';
        }
        std::uint64_t value = counter < 0 ? 0 - static_cast<std::uint64_t>(counter) : static_cast<std::uint64_t>(counter);
        std::array<char, 20> digits;
        std::size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0) {
            *at++ = digits[--count];
        }
        *at++ = ',';
    }
    return line_append_text(line, std::string_view(text.data(), static_cast<std::size_t>(at - text.data())));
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
