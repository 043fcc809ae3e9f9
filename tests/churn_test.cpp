// SPDX-License-Identifier: MIT
// Many reports while processes start and exit all the time: every report is
// complete and made of whole lines, each line is that of a process that ran,
// and the processes that live throughout are in every one. The processes run
// in a pid namespace of their own, whose /proc the tool reads: every line is
// one of theirs, and the short-lived ones are a large share of each report.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process_support.hpp"

namespace {

constexpr int REPORTS = 400;
// Reports taken at most, past REPORTS, until one has met a short-lived
// process: on a slow emulated guest the first hundreds may meet none.
constexpr int REPORTS_MAX = 3 * REPORTS;
constexpr int CHURNERS = 4;

// Command names of the namespace's processes (each at most 15 bytes).
constexpr const char* INIT_NAME = "churn init";
constexpr const char* CHURNER_NAME = "churner";
constexpr const char* RENAMED = "churn) (x";      // a forked copy that renames itself and exits
constexpr const char* EXECUTED = "churn child";   // the test child, run with 3 threads
constexpr const char* STEADY_A = "steady a";
constexpr const char* STEADY_B = "steady b";

// Starts and reaps short-lived processes until killed: some exit at once,
// some rename themselves first, some run the test child, which starts
// threads and exits as soon as it sees its closed input.
pid_t start_churner(int seed)
{
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    prctl(PR_SET_NAME, CHURNER_NAME, 0, 0, 0);
    const std::string program = child_path();
    for (unsigned round = static_cast<unsigned>(seed);; ++round) {
        const pid_t child = fork();
        if (child == 0) {
            switch (round % 3) {
            case 0:
                _exit(0);
            case 1:
                prctl(PR_SET_NAME, RENAMED, 0, 0, 0);
                _exit(0);
            default: {
                close(STDIN_FILENO);
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, STDOUT_FILENO);
                const char* const argv[] = {program.c_str(), EXECUTED, "3", nullptr};
                execv(program.c_str(), const_cast<char* const*>(argv));
                _exit(127);
            }
            }
        }
        if (child > 0) {
            waitpid(child, nullptr, 0);
        }
    }
}

// The namespace's first process (its pid 1): starts the steady processes
// and the churners, writes the steady ones' pids to `out` and waits until
// `in` closes. Everything in the namespace ends with it: it exits at once,
// since the churners hold the steady processes' input open.
int first_process_of_namespace(int in, int out)
{
    const child_process steady_a(child_path(), STEADY_A);
    const child_process steady_b(child_path(), STEADY_B, 4);
    if (!steady_a.ready() || !steady_b.ready()) {
        write_all(out, "!the steady processes did not start\n");
        return 1;
    }
    for (int i = 0; i < CHURNERS; ++i) {
        start_churner(i);
    }
    write_all(out, steady_a.pid() + " " + steady_b.pid() + "\n");
    for (char byte;;) {
        const ssize_t n = read(in, &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) {
            _exit(0);
        }
    }
}

// The processes of the test in a pid namespace with its own /proc; all of
// them ended and reaped when it goes.
class churn_namespace {
public:
    churn_namespace() : space_(INIT_NAME, first_process_of_namespace)
    {
        const std::string& said = space_.first_line();
        reason_ = said.empty() ? "the namespace's first process ended" : space_.reason();
        if (!reason_.empty()) {
            return;
        }
        const std::size_t space = said.find(' ');
        steady_a_ = said.substr(0, space);
        steady_b_ = said.substr(space + 1, said.size() - space - 2);
        const std::string ns = "/proc/" + std::to_string(space_.keeper()) + "/ns/";
        mount_namespace_ = open((ns + "mnt").c_str(), O_RDONLY | O_CLOEXEC);
        pid_namespace_ = open((ns + "pid_for_children").c_str(), O_RDONLY | O_CLOEXEC);
        if (mount_namespace_ < 0 || pid_namespace_ < 0) {
            reason_ = std::string("cannot open the namespaces: ") + std::strerror(errno);
        }
    }
    ~churn_namespace()
    {
        for (const int fd : {mount_namespace_, pid_namespace_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    churn_namespace(const churn_namespace&) = delete;
    churn_namespace& operator=(const churn_namespace&) = delete;

    // Empty once everything runs, else why it does not.
    const std::string& reason() const { return reason_; }
    const std::string& steady_a() const { return steady_a_; }
    const std::string& steady_b() const { return steady_b_; }

    // A report of the namespace's /proc by the tool run in the namespace
    // (where a sanitized tool finds its own /proc/self): the process
    // run_program starts enters the namespaces, and its child, the
    // namespace's, runs the tool; the first passes on how it ended.
    run_result report() const
    {
        const int mount = mount_namespace_;
        const int pids = pid_namespace_;
        return run_program(tool_path(), {.setup = [mount, pids] {
            if (setns(mount, CLONE_NEWNS) != 0 || setns(pids, CLONE_NEWPID) != 0) {
                return false;
            }
            const pid_t tool = fork();
            if (tool == 0) {
                return true;
            }
            const child_end end = wait_for_child(tool);
            _exit(end.exit_status < 0 && end.signal == 0 ? 125 : end.shell_status());
        }});
    }

private:
    pid_namespace space_;
    int mount_namespace_ = -1;
    int pid_namespace_ = -1;
    std::string reason_;
    std::string steady_a_;
    std::string steady_b_;
};

bool digits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A command name a process of the namespace has, the executables it may
// show (empty: exiting, its executable link is gone), its most threads, and
// the name it had before it took this one (empty: none in the namespace).
struct known_name {
    std::string comm;
    std::vector<std::string> exes;
    int threads;
    bool short_lived;
    std::string renamed_from;
};

// Whether `read` may be a name read while its process renamed itself from
// `before` to `after`: the kernel copies a name without a lock, so each byte
// may be the old name's or the new one's, and the name ends where either had
// ended (as "pmr_testild" read while "pmr_test_child" became "churn child").
bool torn_between(const std::string& before, const std::string& after, const std::string& read)
{
    const auto byte = [](const std::string& name, std::size_t i) { return i < name.size() ? name[i] : '\0'; };
    for (std::size_t i = 0; i < read.size(); ++i) {
        if (read[i] != byte(before, i) && read[i] != byte(after, i)) {
            return false;
        }
    }
    return !read.empty() && (byte(before, read.size()) == '\0' || byte(after, read.size()) == '\0');
}

std::vector<known_name> names_in_namespace()
{
    const std::string test = own_executable();
    const std::string child = child_path();
    const std::string child_name = child.substr(child.rfind('/') + 1).substr(0, 15);
    return {
        // The first process, and a churner before it names itself.
        {INIT_NAME, {test}, 1, false, ""},
        // A churner, and a copy of it before it exits, renames itself or
        // runs the test child (which it may do by the time Exe is read).
        {CHURNER_NAME, {test, child, ""}, 1, false, INIT_NAME},
        {RENAMED, {test, ""}, 1, true, CHURNER_NAME},
        // The test child before it names itself, and after.
        {child_name, {child, ""}, 1, true, CHURNER_NAME},
        {EXECUTED, {child, ""}, 3, true, child_name},
        // The tool itself.
        {tool_path().substr(tool_path().rfind('/') + 1).substr(0, 15), {tool_path()}, 1, false, ""},
    };
}

// Why `line` is no line of a process of the namespace; empty when it is one.
// The pids of the report's lines go to `pids`; `short_lived` counts the
// lines of processes that come and go.
std::string fault_of(const std::string& line, const std::string& cgroup, const churn_namespace& space,
                     const std::vector<known_name>& names, std::set<std::string>& pids, long& short_lived)
{
    if (line.size() > LINE_WIDTH || line.back() != '\n') {
        return "not a whole line";
    }
    const auto column = report_columns(line);
    if (column.size() != 17) {
        return "not 17 columns";
    }
    for (int i = 0; i < 9; ++i) {
        if (!digits(column[i]) && column[i] != "-1") {
            return "a counter that is no number";
        }
    }
    if (column[9] != cgroup) {
        return "not the test's control group";
    }
    if (!digits(column[10]) || column[10].size() > 3 || !digits(column[11]) || !digits(column[13]) ||
        !digits(column[14]) || !digits(column[15])) {
        return "Threads, Pid or a time that is no number";
    }
    const std::string& pid = column[11];
    const std::string& comm = column[12];
    const int threads = std::stoi(column[10]);
    const std::string& exe = column[16];
    if (!pids.insert(pid).second) {
        return "a second line of one pid";
    }
    if (pid == space.steady_a() || pid == space.steady_b()) {
        const bool a = pid == space.steady_a();
        return comm == (a ? STEADY_A : STEADY_B) && threads == (a ? 1 : 4) && exe == child_path()
                   ? ""
                   : "not the steady process's line";
    }
    // The name itself, else one read while a process took that name.
    for (const bool torn : {false, true}) {
        for (const known_name& name : names) {
            if (torn ? !name.renamed_from.empty() && torn_between(name.renamed_from, name.comm, comm)
                     : comm == name.comm) {
                short_lived += name.short_lived ? 1 : 0;
                return threads <= name.threads && std::count(name.exes.begin(), name.exes.end(), exe) == 1
                           ? ""
                           : "Threads or Exe that no process of that name has";
            }
        }
    }
    return "a command name no process of the namespace has";
}

TEST(Churn, ANameReadWhileItChangesIsAMixOfTheOldAndTheNew)
{
    struct read_name {
        const char* before;
        const char* after;
        const char* read;
        bool torn;
    };
    for (const read_name& c : std::initializer_list<read_name>{
             {"pmr_test_child", "churn child", "pmr_testild", true},     // first word old, the rest new
             {"pmr_test_child", "churn child", "churn ch_child", true},  // first word new, the rest old
             {"churner", "churn) (x", "churn) (x", true},
             {"churner", "churn) (x", "churner", true},
             {"churner", "churn) (x", "churn) (", true},  // ends where the old name had ended
             {"churner", "churn) (x", "churn", false},     // neither name ends there
             {"pmr_test_child", "churn child", "pmr_tesXild", false},
             {"pmr_test_child", "churn child", "pmr_test_childX", false},
             {"churner", "churn) (x", "", false},
         }) {
        EXPECT_EQ(torn_between(c.before, c.after, c.read), c.torn) << c.before << " -> " << c.after << ": " << c.read;
    }
}

TEST(Churn, EveryReportIsWholeWhileProcessesComeAndGo)
{
    const churn_namespace space;
    if (!space.reason().empty()) {
        GTEST_SKIP() << space.reason();
    }
    // Every process of the namespace is in the test's own group.
    std::string cgroup;
    {
        const std::string own = read_file("/proc/self/cgroup");
        const std::size_t at = own.find("0::/");
        ASSERT_NE(at, std::string::npos) << own;
        cgroup = as_text_column(own.substr(at + 4, own.find('\n', at) - at - 4).substr(0, 256));
    }

    const std::vector<known_name> names = names_in_namespace();
    long lines_checked = 0;
    long short_lived = 0;
    int bad_reports = 0;
    int run = 0;
    for (; (run < REPORTS || short_lived == 0) && run < REPORTS_MAX && bad_reports < 3; ++run) {
        const run_result result = space.report();
        const auto lines = split_lines(result.out);
        bool whole = result.exit_status == 0 && result.err.empty() && !lines.empty() && lines[0] == REPORT_HEADER;
        EXPECT_TRUE(whole) << "run " << run << " exit " << result.exit_status << " err " << result.err;
        std::set<std::string> pids;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::string fault = fault_of(lines[i], cgroup, space, names, pids, short_lived);
            EXPECT_EQ(fault, "") << "run " << run << ": " << lines[i];
            whole = whole && fault.empty();
        }
        const bool seen = pids.count(space.steady_a()) == 1 && pids.count(space.steady_b()) == 1;
        EXPECT_TRUE(seen) << "run " << run << ": a steady process is missing:\n" << result.out;
        lines_checked += static_cast<long>(lines.size());
        bad_reports += whole && seen ? 0 : 1;
    }
    // The churn was seen: the reports met processes that came and went.
    EXPECT_GT(short_lived, 0);
    RecordProperty("reports", run);
    RecordProperty("lines_checked", static_cast<int>(lines_checked));
    RecordProperty("short_lived_lines", static_cast<int>(short_lived));
    std::printf("churn: %d reports, %ld lines checked, %ld of short-lived processes\n", run, lines_checked,
                short_lived);
}

}  // namespace
