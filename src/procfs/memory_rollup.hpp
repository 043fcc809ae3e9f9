// SPDX-License-Identifier: MIT
// Memory columns Rss to SwapPss, from the process's "smaps_rollup".
#pragma once

#include "line/line_buffer.hpp"
#include "procfs/process_directory.hpp"

// The nine counters, each followed by a comma. The file fails the step only
// when it cannot be opened or ends before the end of its first line. After
// that, whatever the content, reading stops at the first line that is not
// "key: number ..." and counters not yet seen are -1. It also stops once
// every key has been read: the kernel writes each key once.
//
// When the leading thread of a process has ended while others run, the
// process's own summary is empty or refused (ESRCH); the summary of the first
// thread listed under "task" that gives one is taken then.
[[nodiscard]] bool read_memory_rollup(const process_directory& process, line_buffer& line);
