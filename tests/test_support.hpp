// SPDX-License-Identifier: MIT
// Helpers shared by the tests: running the built tool, temporary directories,
// directories laid out like a process's directory.
#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "report/report.hpp"

// How a child process starts: applied in it after fork, in this order.
struct child_options {
    std::function<bool()> setup{};  // first; false ends the child with 125
    int stderr_fd = -1;             // becomes its standard error
    bool close_stdout = false;      // it starts with standard output closed,
    int stdout_fd = -1;             // or this becomes its standard output
    int stdin_fd = -1;              // becomes its standard input
    int cwd = -1;                   // the directory it starts in (126 if refused)
};

// The one way the tests start a child of their own: forks one that applies
// `options` and ends with what `body` returns. -1 when fork failed.
pid_t start_child(const child_options& options, const std::function<int()>& body);

// In a child: runs `program` with `arguments` (argv[1] on), with standard
// input, output and error alone open, whatever the test runner left open;
// gives 126 when the program could not be run.
int exec_program(const std::string& program, const std::vector<std::string>& arguments = {});

// How a child ended.
struct child_end {
    int exit_status = -1;  // -1 unless it exited normally
    int signal = 0;        // the signal that ended it, if one did

    // Its exit status, or 128 + the signal that ended it.
    [[nodiscard]] int shell_status() const { return signal != 0 ? 128 + signal : exit_status; }
};
child_end wait_for_child(pid_t pid);

struct run_result : child_end {
    std::string out{};
    std::string err{};
};

// How run_program runs a program, by name (`{.setup = ..., .read_limit = 10}`).
struct run_options {
    // Runs in the child before anything else; false ends it with 125.
    std::function<bool()> setup{};
    // The program starts with standard output closed.
    bool close_stdout = false;
    // Its output goes to this file instead of a pipe.
    std::string stdout_path{};
    // The output pipe holds one page (page_size()) and is closed once this
    // many bytes have been read, as `| head -c N` does.
    std::size_t read_limit = 0;
    // Its arguments (none for the tool).
    std::vector<std::string> arguments{};
};

// Runs `program` and gives how it ended and what it wrote.
run_result run_program(const std::string& program, const run_options& options = {});

// A whole report: exit status 0, nothing on standard error, the header
// first and then at least one line (on the real /proc the test's own
// process has one), every line whole (ended by its newline, its 17 columns
// there: a text column may hold commas) and within LINE_WIDTH bytes.
void expect_whole_report(const run_result& result);

std::string tool_path();
std::string child_path();

// The kernel's page size: 4 KiB on most hosts, 16 or 64 KiB on some arm64 and
// POWER ones.
std::size_t page_size();
// The size of the tmpfs a full-disk test fills: 16 KiB, and at least two
// pages, since a tmpfs holds whole pages (size=16k holds a 64 KiB one).
inline std::size_t full_disk_bytes() { return std::max<std::size_t>(16 * 1024, 2 * page_size()); }
// The mount options of that tmpfs.
inline std::string full_disk_mount_options() { return "size=" + std::to_string(full_disk_bytes()); }

// A directory named PREFIX and six characters, in TMPDIR where one is set,
// else in /tmp; removed with everything in it when destroyed.
class temp_dir {
public:
    explicit temp_dir(const char* prefix = "pmr-test-");
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void write_file(const std::string& path, std::string_view content);

// A directory laid out like a process's directory under /proc, read with the
// tool's own record steps through a descriptor opened as the walk opens it.
class fake_process_directory {
public:
    // A directory of its own under /tmp, removed with what it holds.
    fake_process_directory();
    // The directory `name` made in `parent` (a fake /proc), which it stays in.
    fake_process_directory(const std::string& parent, const std::string& name);
    const std::string& path() const { return path_; }
    // `name` may hold '/' ("task/7/smaps_rollup"): the directories are made.
    void put(const std::string& name, std::string_view content) const;
    void link(const std::string& name, const std::string& target) const;
    void make_directory(const std::string& name) const;
    // What the line holds after `step` ran on a line that held `before`, or
    // nothing when the step fails.
    std::optional<std::string> run(record_step step, const std::string& before = {}) const;

private:
    std::optional<temp_dir> own_;
    std::string path_;
};
std::string read_file(const std::string& path);

// In a child about to exec: a private mount namespace. False when refused.
bool enter_private_mount_namespace();

// Why `what` (a namespace) cannot be made: `error` was the refusal.
std::string namespace_refused(const char* what, int error);

// Empty when a child of this process may run `enter`, which makes `what` (a
// namespace), else the reason.
std::string namespace_unavailable(const char* what, bool (*enter)());

// The value of `field` in the text of a status file ("NoNewPrivs"), or -1
// when it shows none.
long status_field(const std::string& status, const std::string& field);

// The Threads count in the status file of `pid` ("self": this process's);
// -1 when the file has none.
int status_threads(const std::string& pid);

// In a child about to exec: from now on the system call `number` gets
// `action` (a SECCOMP_RET_* value, with the error number for
// SECCOMP_RET_ERRNO) when its argument `argument` (0 to 5; -1: whatever its
// arguments) has any of the bits of `mask` set, or with `equal`, when the
// argument's low 32 bits equal `mask`. False when the filter is refused.
bool filter_system_call(int number, int argument, unsigned mask, bool equal, unsigned action);

std::vector<std::string> split_lines(const std::string& text);  // each keeps its '\n'

inline constexpr std::string_view REPORT_HEADER =
    "Rss,Pss,Pss_Dirty,Shared_Clean,Shared_Dirty,Private_Clean,Private_Dirty,Swap,SwapPss,"
    "Cgroup,Threads,Pid,Comm,UTime,STime,StartTime,Exe\n";
