// SPDX-License-Identifier: MIT
// Many reports while processes start and exit all the time: every report is
// complete and made of whole lines, and the processes that live throughout
// are in every one.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process_support.hpp"

namespace {

constexpr int REPORTS = 150;
constexpr int CHURNERS = 4;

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
    const std::string program = child_path();
    for (unsigned round = static_cast<unsigned>(seed);; ++round) {
        const pid_t child = fork();
        if (child == 0) {
            switch (round % 3) {
            case 0:
                _exit(0);
            case 1:
                prctl(PR_SET_NAME, "churn) (x", 0, 0, 0);
                _exit(0);
            default: {
                close(STDIN_FILENO);
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, STDOUT_FILENO);
                const char* const argv[] = {program.c_str(), "churn child", "3", nullptr};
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

TEST(Churn, EveryReportIsWholeWhileProcessesComeAndGo)
{
    const child_process steady_a(child_path(), "steady a");
    const child_process steady_b(child_path(), "steady b", 4);
    ASSERT_TRUE(steady_a.ready() && steady_b.ready());
    const std::string mark_a = ",1," + steady_a.pid() + ",steady a,";
    const std::string mark_b = ",4," + steady_b.pid() + ",steady b,";

    std::vector<pid_t> churners;
    for (int i = 0; i < CHURNERS; ++i) {
        churners.push_back(start_churner(i));
    }

    long lines_checked = 0;
    int bad_reports = 0;
    for (int run = 0; run < REPORTS && bad_reports < 3; ++run) {
        const run_result result = run_program(tool_path());
        const auto lines = split_lines(result.out);
        bool whole = result.exit_status == 0 && result.err.empty() && !lines.empty() && lines[0] == REPORT_HEADER;
        bool seen_a = false;
        bool seen_b = false;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            const bool ok = line.back() == '\n' && line.size() <= 729 &&
                            std::count(line.begin(), line.end(), ',') >= 16 &&
                            std::string("0123456789-").find(line[0]) != std::string::npos;
            EXPECT_TRUE(ok) << "run " << run << ": " << line;
            whole = whole && ok;
            seen_a = seen_a || line.find(mark_a) != std::string::npos;
            seen_b = seen_b || line.find(mark_b) != std::string::npos;
        }
        lines_checked += static_cast<long>(lines.size());
        EXPECT_TRUE(whole) << "run " << run << " exit " << result.exit_status << " err " << result.err;
        EXPECT_TRUE(seen_a && seen_b) << "run " << run << ": a steady process is missing";
        bad_reports += whole && seen_a && seen_b ? 0 : 1;
    }

    for (const pid_t churner : churners) {
        kill(churner, SIGKILL);
        waitpid(churner, nullptr, 0);
    }
    RecordProperty("reports", REPORTS);
    RecordProperty("lines_checked", static_cast<int>(lines_checked));
    std::printf("churn: %d reports, %ld lines checked\n", REPORTS, lines_checked);
}

}  // namespace
