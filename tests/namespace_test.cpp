// SPDX-License-Identifier: MIT
// The built executable inside the namespaces a container gives it: a pid
// namespace with its own /proc, and a cgroup namespace.
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "process_support.hpp"

namespace {

constexpr std::size_t CGROUP_COLUMN = 9;
constexpr std::size_t PID_COLUMN = 11;
constexpr std::size_t COMM_COLUMN = 12;
constexpr std::size_t EXE_COLUMN = 16;

// Comm and Exe of every process line, by Pid.
std::map<std::string, std::pair<std::string, std::string>> processes_of(const std::string& report)
{
    std::map<std::string, std::pair<std::string, std::string>> processes;
    const auto lines = split_lines(report);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto fields = report_columns(lines[i]);
        if (fields.size() == EXE_COLUMN + 1) {
            processes[fields[PID_COLUMN]] = {fields[COMM_COLUMN], fields[EXE_COLUMN]};
        } else {
            ADD_FAILURE() << "not 17 columns: " << lines[i];
        }
    }
    return processes;
}

// What the first process of a new pid namespace, with its own /proc,
// saw: the pid of the child it started there, that child's columns from
// Cgroup to Comm as it read them, and the report it took. With `reason`,
// the namespace could not be made.
struct namespace_run {
    std::string reason;
    std::string child_pid;
    std::string middle;
    std::string report;
    int exit_status = -1;
};

constexpr const char* INIT_NAME = "pmr-ns-init";
constexpr const char* CHILD_NAME = "pmr-ns-child";
constexpr int CHILD_THREADS = 2;

// Runs in the namespace's first process (its pid 1): starts a child and
// takes the report; writes what it saw to `out` and returns the tool's exit
// status.
int first_process_of_namespace(int, int out)
{
    const child_process child(child_path(), CHILD_NAME, CHILD_THREADS);
    if (!child.ready()) {
        return 125;
    }
    const std::string middle = expected_middle(child, CHILD_NAME, CHILD_THREADS);
    const run_result result = run_program(tool_path());
    write_all(out, child.pid() + "\n" + middle + "\n" + result.out);
    return result.exit_status < 0 ? 126 : result.exit_status;
}

namespace_run run_in_new_pid_namespace()
{
    namespace_run run;
    pid_namespace space(INIT_NAME, first_process_of_namespace);
    run.reason = space.reason();
    const std::string seen = space.first_line() + space.rest();
    run.exit_status = space.end();
    if (!run.reason.empty()) {
        return run;
    }
    const std::size_t first_end = seen.find('\n');
    const std::size_t second_end = first_end == std::string::npos ? first_end : seen.find('\n', first_end + 1);
    if (second_end != std::string::npos) {
        run.child_pid = seen.substr(0, first_end);
        run.middle = seen.substr(first_end + 1, second_end - first_end - 1);
        run.report = seen.substr(second_end + 1);
    }
    return run;
}

TEST(Namespaces, PidNamespaceShowsItsOwnProcessesWithTheirPids)
{
    const namespace_run run = run_in_new_pid_namespace();
    if (!run.reason.empty()) {
        GTEST_SKIP() << run.reason;
    }
    ASSERT_EQ(run.exit_status, 0) << run.report;
    ASSERT_FALSE(run.child_pid.empty()) << "the namespace's child did not start";
    ASSERT_EQ(split_lines(run.report).at(0), REPORT_HEADER);
    EXPECT_TRUE(find_line(run.report, run.middle).has_value()) << "no line with " << run.middle << " in\n"
                                                               << run.report;

    // The namespace holds its first process, the child and the tool, each
    // under the pid the namespace gave it: no process of the host is seen.
    auto processes = processes_of(run.report);
    std::string tool_pid;
    for (const auto& [pid, process] : processes) {
        if (process.first == "process_memory_") {
            tool_pid = pid;
        }
    }
    ASSERT_FALSE(tool_pid.empty()) << "no line of the tool itself in\n" << run.report;
    EXPECT_GT(std::stoi(tool_pid), std::stoi(run.child_pid)) << "the tool started after the child";
    EXPECT_LT(std::stoi(tool_pid), 10) << "not the namespace's pid";
    const std::map<std::string, std::pair<std::string, std::string>> expected{
        {"1", {INIT_NAME, own_executable()}},
        {run.child_pid, {CHILD_NAME, child_path()}},
        {tool_pid, {"process_memory_", tool_path()}},
    };
    EXPECT_EQ(processes, expected) << run.report;
}

TEST(Namespaces, CgroupIsRelativeToTheCgroupNamespaceRoot)
{
    const std::string unavailable =
        namespace_unavailable("a cgroup namespace", [] { return unshare(CLONE_NEWCGROUP) == 0; });
    if (!unavailable.empty()) {
        GTEST_SKIP() << unavailable;
    }
    std::string reason;
    const std::string top = make_top_group("pmr-cgns-" + std::to_string(getpid()), reason);
    if (top.empty()) {
        GTEST_SKIP() << reason;
    }
    const std::string inner = top + "/inner";
    const directories_removed_at_end cleanup({top, inner});
    ASSERT_EQ(mkdir(inner.c_str(), 0755), 0) << std::strerror(errno);

    run_result result;
    {
        const child_process child(child_path(), "pmr-cgns-child");
        ASSERT_TRUE(child.ready());
        write_file(inner + "/cgroup.procs", child.pid() + "\n");
        // The tool enters the group `top` and makes it its cgroup
        // namespace's root, as a container's first process does.
        result = run_program(tool_path(), {.setup = [&top] {
            const std::string self = std::to_string(getpid()) + "\n";
            const int fd = open((top + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
            const bool moved = fd >= 0 && write(fd, self.data(), self.size()) == static_cast<ssize_t>(self.size());
            if (fd >= 0) {
                close(fd);
            }
            return moved && unshare(CLONE_NEWCGROUP) == 0;
        }});
        ASSERT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(find_line(result.out, "inner,1," + child.pid() + ",pmr-cgns-child,").has_value())
            << "the child's group is not shown relative to the namespace root in\n"
            << result.out;
    }

    // Only the tool is in the namespace's root group, shown as the root
    // group is: empty. The test itself is outside it, above.
    std::vector<std::string> in_root;
    std::string own_group;
    const auto lines = split_lines(result.out);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto fields = report_columns(lines[i]);
        if (fields.size() > COMM_COLUMN && fields[CGROUP_COLUMN].empty()) {
            in_root.push_back(fields[COMM_COLUMN]);
        }
        if (fields.size() > COMM_COLUMN && fields[PID_COLUMN] == std::to_string(getpid())) {
            own_group = fields[CGROUP_COLUMN];
        }
    }
    EXPECT_EQ(in_root, std::vector<std::string>{"process_memory_"}) << result.out;
    EXPECT_EQ(own_group.rfind("..", 0), 0U) << "the test's own group, outside the namespace root: " << own_group;
}

}  // namespace
