// SPDX-License-Identifier: MIT
#include "line/line_buffer.hpp"

// Writes integers as comma-ended columns; each number is built in a local array and goes in
// through one bounded append, so a group that fails part way is undone by moving the cursor back.
void line_reset(line_buffer& line)
{
    line.cursor = 0;
    line.storage[0] = '\0';
}

bool line_append_number_field(line_buffer& line, std::int64_t value)
{
    std::array<char, 21> text;  // "-9223372036854775808," at most
    char* first = text.data() + text.size();
    *--first = ',';
    // Negating as unsigned also works for INT64_MIN, whose magnitude does not fit in int64_t.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    // Runs at least once, so 0 gives "0,".
    do {
        *--first = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        *--first = '-';
    }
    return line_append_text(line, std::string_view(first, static_cast<std::size_t>(text.data() + text.size() - first)));
}

bool line_append_number_fields(line_buffer& line, std::span<const std::int64_t> values)
{
    const std::size_t start = line.cursor;
    for (const std::int64_t value : values) {
        if (!line_append_number_field(line, value)) {
            line.cursor = start;
            line.storage[start] = '\0';
            return false;
        }
    }
    return true;
}
