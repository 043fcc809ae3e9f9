// The walk over /proc and the record sequence that builds one process's line.
#pragma once

#include <cstdio>

#include "report/line_buffer.hpp"

// A step of the record sequence: given the process ID text, it reads what it
// needs, closes every file it opened, appends its columns and reports success.
// A failed step appends nothing.
using record_step = bool (*)(const char* pid, line_buffer& line);

// One to ten decimal digits.
[[nodiscard]] bool is_pid_name(const char* name);

// Runs every step in order into `line`; false at the first that fails.
[[nodiscard]] bool build_record(const char* pid, line_buffer& line);

// Writes the process's line to `out` when every step succeeded; a process
// whose record fails is left out. False only when writing failed.
[[nodiscard]] bool report_process(const char* pid, line_buffer& line, std::FILE* out);

[[nodiscard]] bool write_header(std::FILE* out);

// The whole report of /proc on `out`, flushed: 0 when complete, 1 when /proc
// cannot be opened or listed to its end, or writing failed. Takes no memory
// but the directory stream's.
[[nodiscard]] int write_report(std::FILE* out);

// The whole report of /proc on standard output, which is closed at the end. Exit status 0 after a complete
// report; 1 when /proc cannot be opened or listed to its end, or the report
// could not be written in full. Nothing is ever written to standard error.
[[nodiscard]] int run_report();
