// Memory columns Rss to SwapPss, from /proc/<pid>/smaps_rollup.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "report/columns.hpp"
#include "report/line_buffer.hpp"

inline constexpr std::int64_t COUNTER_NOT_READ = -1;

// One counter per key of rollup_field_names, in the same order, as the number
// stands in the file (kB); COUNTER_NOT_READ for a key that was not read.
struct memory_rollup {
    std::array<std::int64_t, ROLLUP_FIELD_COUNT> counters;
};

// Fails only when the stream ends before the end of its first line. After
// that, whatever the content, reading stops at the first line that is not
// "key: number ..." and counters not yet seen stay COUNTER_NOT_READ. It also
// stops once every key has been read: the kernel writes each key once.
[[nodiscard]] bool parse_memory_rollup(std::FILE* in, memory_rollup& rollup);

// The nine counters, each followed by a comma.
[[nodiscard]] bool append_memory_rollup(line_buffer& line, const memory_rollup& rollup);

[[nodiscard]] bool read_memory_rollup(const char* pid, line_buffer& line);
