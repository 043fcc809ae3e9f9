// SPDX-License-Identifier: MIT
// Processes the tests start, and checks of their lines in a report.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "test_support.hpp"

// A running pmr_test_child (or a copy of it): it sets its command name, runs
// its threads and waits; it ends when this object is destroyed.
class child_process {
public:
    // With `megabytes`, the leading thread ends once a second thread has
    // written that much memory. With a `cwd` descriptor, the child starts in
    // that directory, so `program` may be a path relative to it.
    child_process(const std::string& program, const std::string& name, int threads = 1, int megabytes = 0,
                  int cwd = -1);
    ~child_process();
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    bool ready() const { return ready_; }
    std::string pid() const { return std::to_string(pid_); }
    // Ends the child and waits for it: its pid may be given to another
    // process from then on.
    void end();

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    bool ready_ = false;
};

// A pid namespace with its own /proc, in a mount namespace of its own. Its
// first process (its pid 1) names itself `name`, mounts the namespace's /proc
// and exits with what `first` returns; `first` is given the read end of a
// pipe that closes when the namespace is ended, and the write end of one
// whose first line this object reads. That line begins with '!' when the
// namespace or its /proc could not be made. Every process of the namespace
// ends with the first.
class pid_namespace {
public:
    pid_namespace(const char* name, const std::function<int(int in, int out)>& first);
    ~pid_namespace();
    pid_namespace(const pid_namespace&) = delete;
    pid_namespace& operator=(const pid_namespace&) = delete;

    // Empty unless the namespace or its /proc could not be made, else why.
    const std::string& reason() const { return reason_; }
    // The first line the first process wrote, with its newline; empty when
    // it wrote none.
    const std::string& first_line() const { return first_line_; }
    // What the first process wrote after its first line, up to the end.
    std::string rest() const;
    // The process whose children are in the namespace: its /proc/PID/ns/
    // links name the pid and the mount namespace.
    pid_t keeper() const { return keeper_; }
    // Closes the first process's input and waits until the namespace has
    // ended: the first process's exit status (128 + its signal when one
    // ended it), or -1.
    int end();

private:
    pid_t keeper_ = -1;
    int hold_ = -1;
    int from_first_ = -1;
    std::string reason_;
    std::string first_line_;
};

// The columns from Cgroup to Comm, each with its comma, as the test's own
// reading of /proc gives them.
std::string expected_middle(const child_process& child, const std::string& comm, int threads);

// The report line whose columns after the nine counters begin with `middle`.
std::optional<std::string> find_line(const std::string& report, const std::string& middle);

// A text column as the report shows it: '?' for a double quote, DEL and
// control bytes, for each byte that starts no well-formed UTF-8 character and
// for both bytes of a C1 control.
std::string as_text_column(std::string text);

// Checks the child's whole line: nine counters of digits, the middle columns,
// and Exe as `exe` shown, cut so the line takes LINE_WIDTH bytes.
void expect_line(const std::string& report, const child_process& child, const std::string& comm, int threads,
                 std::string exe);

// A report of the real /proc, checked to be complete and silent.
run_result checked_report();

// The columns of a report line, its newline dropped (no name or path the
// tests give holds a comma).
std::vector<std::string> report_columns(std::string line);

// The path of the running test program.
std::string own_executable();

// In a child: writes all of `text` to `fd`, or ends the child with 124.
void write_all(int fd, const std::string& text);

// Makes the group `name` at the top of the unified hierarchy and gives its
// directory; on failure gives nothing and says why in `reason`.
std::string make_top_group(const std::string& name, std::string& reason);

// Removes the directories (control groups) still there when it goes, last first,
// so that a test that stops early leaves none behind.
class directories_removed_at_end {
public:
    explicit directories_removed_at_end(std::vector<std::string> directories) : directories_(std::move(directories)) {}
    ~directories_removed_at_end();
    directories_removed_at_end(const directories_removed_at_end&) = delete;
    directories_removed_at_end& operator=(const directories_removed_at_end&) = delete;

private:
    std::vector<std::string> directories_;
};
