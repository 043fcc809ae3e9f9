// SPDX-License-Identifier: MIT
// The walk over /proc and the record sequence that builds one process's line.
//
// src/report/ holds the driver and the output. Its files include the tool's
// headers of src/report/, src/procfs/ and src/line/.
#pragma once

#include <dirent.h>

#include "line/line_buffer.hpp"
#include "procfs/process_directory.hpp"
#include "report/output.hpp"

// A step of the record sequence: given the process's open directory and ID
// text, it reads what it needs relative to the directory, closes every file
// it opened, appends its columns and reports success. A failed step appends
// nothing.
using record_step = bool (*)(const process_directory& process, line_buffer& line);

// One to ten decimal digits.
[[nodiscard]] bool is_pid_name(const char* name);

// Runs every step in order into `line`; false at the first that fails.
[[nodiscard]] bool build_record(const process_directory& process, line_buffer& line);

// The header line, with its newline.
[[nodiscard]] bool build_header(line_buffer& line);

// The whole report of the process directories listed by `listing` (/proc, or a
// tree of the same shape) on `out`, written out: 0 when complete; 1 when the
// listing fails, no process line is written (none listed, or none could be
// read), the tool runs out of descriptors or memory, or writing fails. Takes
// no memory from the heap.
[[nodiscard]] int write_report(DIR* listing, report_output& out);

// The whole report of /proc on standard output, which is closed at the end.
// Exit status 0 after a complete report; 1 when /proc cannot be opened, the
// report is incomplete, or it could not be written in full. Nothing is ever
// written to standard error.
[[nodiscard]] int run_report();
