// SPDX-License-Identifier: MIT
#include "process_support.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "models.hpp"

child_process::child_process(const std::string& program, const std::string& name, int threads, int megabytes,
                             int cwd)
{
    int to_child[2];
    int from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
        return;
    }
    const std::string count = std::to_string(threads);
    std::vector<std::string> arguments{name, count};
    if (megabytes > 0) {
        arguments.push_back(std::to_string(megabytes));
    }
    pid_ = start_child({.stdout_fd = from_child[1], .stdin_fd = to_child[0], .cwd = cwd},
                       [&] { return exec_program(program, arguments); });
    close(to_child[0]);
    close(from_child[1]);
    stdin_ = to_child[1];
    char ready = 0;
    ready_ = read(from_child[0], &ready, 1) == 1 && ready == 'r';
    close(from_child[0]);
}

child_process::~child_process()
{
    end();
}

void child_process::end()
{
    if (stdin_ >= 0) {
        close(stdin_);
        stdin_ = -1;
    }
    if (pid_ > 0) {
        wait_for_child(pid_);
        pid_ = -1;
    }
}

pid_namespace::pid_namespace(const char* name, const std::function<int(int in, int out)>& first)
{
    int to_first[2];
    int from_first[2];
    if (pipe2(to_first, O_CLOEXEC) != 0 || pipe2(from_first, O_CLOEXEC) != 0) {
        std::abort();
    }
    keeper_ = start_child({}, [&] {
        close(to_first[1]);
        close(from_first[0]);
        // The new pid namespace is the keeper's children's; the private
        // mount namespace keeps the namespace's /proc from the host.
        if (unshare(CLONE_NEWPID) != 0 || !enter_private_mount_namespace()) {
            const std::string reason = namespace_refused("a pid and a mount namespace", errno);
            write_all(from_first[1], "!" + reason + "\n");
            return 77;
        }
        const pid_t pid = start_child({}, [&] {
            prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
            prctl(PR_SET_NAME, name, 0, 0, 0);
            if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
                write_all(from_first[1], std::string("!cannot mount the namespace's /proc: ") + std::strerror(errno) +
                                             "\n");
                return 77;
            }
            return first(to_first[0], from_first[1]);
        });
        // Should the first process end early, the test reads the end.
        close(to_first[0]);
        close(from_first[1]);
        const child_end end = wait_for_child(pid);
        return end.exit_status < 0 && end.signal == 0 ? 125 : end.shell_status();
    });
    if (keeper_ < 0) {
        std::abort();
    }
    close(to_first[0]);
    close(from_first[1]);
    hold_ = to_first[1];
    from_first_ = from_first[0];
    for (char byte; first_line_.empty() || first_line_.back() != '\n';) {
        const ssize_t n = read(from_first_, &byte, 1);
        if (n == 1) {
            first_line_ += byte;
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    if (first_line_.rfind('!', 0) == 0) {
        reason_ = first_line_.substr(1, first_line_.find('\n') - 1);
    }
}

pid_namespace::~pid_namespace()
{
    end();
    close(from_first_);
}

std::string pid_namespace::rest() const
{
    std::string text;
    char chunk[65536];
    for (ssize_t n; (n = read(from_first_, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR);) {
        if (n > 0) {
            text.append(chunk, static_cast<std::size_t>(n));
        }
    }
    return text;
}

int pid_namespace::end()
{
    if (hold_ >= 0) {
        close(hold_);
        hold_ = -1;
    }
    child_end end;
    if (keeper_ > 0) {
        end = wait_for_child(keeper_);
        keeper_ = -1;
    }
    return end.exit_status;
}

std::string as_text_column(std::string text)
{
    return model::safe(std::move(text));
}

namespace {

// Fields 14, 15 and 22 of the child's stat file, as the test reads it now.
std::vector<unsigned long long> cpu_times_now(const child_process& child)
{
    const std::string stat = read_file("/proc/" + child.pid() + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> field;  // field[0] is field 3
    for (std::string f; fields >> f;) {
        field.push_back(f);
    }
    return {std::stoull(field.at(11)), std::stoull(field.at(12)), std::stoull(field.at(19))};
}

}  // namespace

// What the tool must show for a process, from the test's own reading of /proc:
// the columns from Cgroup to Comm, each with its comma.
std::string expected_middle(const child_process& child, const std::string& comm, int threads)
{
    std::string cgroup;
    std::istringstream groups(read_file("/proc/" + child.pid() + "/cgroup"));
    for (std::string line; std::getline(groups, line);) {
        if (line.rfind("0::/", 0) == 0) {
            cgroup = as_text_column(line.substr(4, 256));  // the column holds at most 256 characters
        }
    }
    return cgroup + "," + std::to_string(threads) + "," + child.pid() + "," + as_text_column(comm) + ",";
}

// The report line whose columns after the nine counters begin with `middle`.
std::optional<std::string> find_line(const std::string& report, const std::string& middle)
{
    for (const auto& line : split_lines(report)) {
        std::size_t at = 0;
        for (int comma = 0; comma < 9 && at != std::string::npos; ++comma) {
            at = line.find(',', at);
            at = at == std::string::npos ? at : at + 1;
        }
        if (at != std::string::npos && line.compare(at, middle.size(), middle) == 0) {
            return line;
        }
    }
    return std::nullopt;
}

// Checks the child's whole line: nine counters of digits (-1 for a key the
// kernel's memory summaries lack: Pss_Dirty before Linux 6.0), the middle columns,
// CPU times no later than the test reads them afterwards and the start time,
// and Exe as `exe` shown, cut so the line takes LINE_WIDTH bytes.
void expect_line(const std::string& report, const child_process& child, const std::string& comm, int threads,
                 std::string exe)
{
    ASSERT_TRUE(child.ready());
    const std::string middle = expected_middle(child, comm, threads);
    const auto line = find_line(report, middle);
    ASSERT_TRUE(line.has_value()) << "no line for pid " << child.pid() << " with " << middle;
    const std::size_t times_at = line->find(middle) + middle.size();

    std::vector<unsigned long long> times;
    std::size_t at = times_at;
    for (int i = 0; i < 3; ++i) {
        const std::size_t comma = line->find(',', at);
        ASSERT_NE(comma, std::string::npos) << *line;
        const std::string digits = line->substr(at, comma - at);
        ASSERT_FALSE(digits.empty()) << *line;
        ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << *line;
        times.push_back(std::stoull(digits));
        at = comma + 1;
    }
    const auto now = cpu_times_now(child);
    EXPECT_LE(times[0], now[0]) << *line;
    EXPECT_LE(times[1], now[1]) << *line;
    EXPECT_EQ(times[2], now[2]) << *line;

    // The path is cut to what fits before the newline, then shown.
    const std::size_t room = LINE_WIDTH - 1 - std::min<std::size_t>(at, LINE_WIDTH - 1);  // before the newline
    const std::string expected_line = line->substr(0, at) + as_text_column(exe.substr(0, room)) + "\n";
    EXPECT_EQ(*line, expected_line);

    static constexpr std::array<const char*, 9> keys{"Rss", "Pss", "Pss_Dirty", "Shared_Clean", "Shared_Dirty",
                                                     "Private_Clean", "Private_Dirty", "Swap", "SwapPss"};
    // The kernel's keys, from the test's own summary: the child's may be
    // empty (a leading thread that has ended).
    const std::string summary = read_file("/proc/self/smaps_rollup");
    std::istringstream numbers(line->substr(0, line->find(middle)));
    std::size_t count = 0;
    for (std::string n; std::getline(numbers, n, ',');) {
        ASSERT_LT(count, keys.size()) << *line;
        std::string key_line = "\n";
        key_line.append(keys[count]).append(":");
        if (summary.find(key_line) == std::string::npos) {
            EXPECT_EQ(n, "-1") << keys[count] << ", which the kernel's memory summaries lack, in " << *line;
        } else {
            EXPECT_FALSE(n.empty());
            EXPECT_EQ(n.find_first_not_of("0123456789"), std::string::npos) << keys[count] << " " << n;
        }
        ++count;
    }
    EXPECT_EQ(count, keys.size());
}

run_result checked_report()
{
    run_result result = run_program(tool_path());
    expect_whole_report(result);
    return result;
}

std::vector<std::string> report_columns(std::string line)
{
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1) {
        fields.push_back(line.substr(start, comma - start));
    }
    fields.push_back(line.substr(start));
    return fields;
}

std::string own_executable()
{
    char path[PATH_MAX];
    const ssize_t size = readlink("/proc/self/exe", path, sizeof path);
    return size > 0 ? std::string(path, static_cast<std::size_t>(size)) : std::string();
}

void write_all(int fd, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            _exit(124);
        }
        done += static_cast<std::size_t>(n);
    }
}

// The mount point of the unified hierarchy, from mountinfo; empty if none.
static std::string unified_mount()
{
    std::istringstream mounts(read_file("/proc/self/mountinfo"));
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string s; fields >> s;) {
            f.push_back(s);
        }
        for (std::size_t i = 6; i + 1 < f.size(); ++i) {
            if (f[i] == "-" && f[i + 1] == "cgroup2") {
                return f[4];
            }
        }
    }
    return {};
}


std::string make_top_group(const std::string& name, std::string& reason)
{
    const std::string mount = unified_mount();
    if (mount.empty()) {
        reason = "no cgroup2 hierarchy is mounted";
        return {};
    }
    const std::string group = mount + "/" + name;
    if (mkdir(group.c_str(), 0755) != 0) {
        reason = "the unified hierarchy at " + mount + " cannot be written: " + std::strerror(errno);
        return {};
    }
    return group;
}

directories_removed_at_end::~directories_removed_at_end()
{
    for (auto directory = directories_.rbegin(); directory != directories_.rend(); ++directory) {
        rmdir(directory->c_str());
    }
}
