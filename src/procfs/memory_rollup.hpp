// SPDX-License-Identifier: MIT
// Memory columns Rss to SwapPss, from the process's "smaps_rollup".
#pragma once

#include <array>
#include <cstdint>

#include "line/columns.hpp"
#include "line/line_buffer.hpp"
#include "procfs/primitives.hpp"

inline constexpr std::int64_t COUNTER_NOT_READ = -1;

// One counter per key of rollup_field_names, in the same order, as the number
// stands in the file (kB); COUNTER_NOT_READ for a key that was not read.
struct memory_rollup {
    std::array<std::int64_t, ROLLUP_FIELD_COUNT> counters;
};

// A value has at most this many digits: 99,999,999,999 kB, about 93 TiB.
inline constexpr std::size_t COUNTER_DIGITS_MAX = 11;

// The nine counters, each followed by a comma. The file fails the step only
// when it cannot be opened or ends before the end of its first line. After
// that, whatever the content, reading stops at the first line that is not
// "key: number ..." and counters not yet seen stay COUNTER_NOT_READ. It also
// stops once every key has been read: the kernel writes each key once.
//
// When the leading thread of a process has ended while others run, the
// process's own summary is empty or refused (ESRCH); the summary of the first
// thread listed under "task" that gives one is taken then.
[[nodiscard]] bool read_memory_rollup(const process& proc, line_buffer& line);
