// SPDX-License-Identifier: MIT
// Exit status and output of the built executable when its output, its
// listing or its own resources fail.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "test_support.hpp"

namespace {

TEST(Output, CompleteReportOfWholeLines)
{
    expect_whole_report(run_program(tool_path()));
}

// A fault of the tool's output, listing or resources: exit status 1 and
// nothing on standard error.
enum class expected_output {
    none,          // the output goes nowhere it could be read
    header_alone,
    header_first,  // the header, then whatever came before the fault
};

struct fault_case {
    const char* name;
    bool (*setup)();  // in the child, before exec; null for none
    bool close_stdout;
    const char* stdout_path;  // empty: a pipe
    expected_output output;
};

// Were /proc opened with standard output closed, it would take descriptor 1:
// the filter ends the tool at the first directory it opens.
bool kill_at_directory_open()
{
    return filter_system_call(SYS_openat, 2, O_DIRECTORY, false, SECCOMP_RET_KILL_PROCESS);
}

const fault_case fault_cases[] = {
    {"FullDevice", nullptr, false, "/dev/full", expected_output::none},
    // Exits before opening anything (see DirectoryFilterEndsTheToolWithStandardOutputOpen).
    {"ClosedStandardOutput", kill_at_directory_open, true, "", expected_output::none},
    // Data written to some file systems is only known lost at close.
    {"FailingFinalClose",
     [] { return filter_system_call(SYS_close, 0, STDOUT_FILENO, true, SECCOMP_RET_ERRNO | EIO); }, false, "",
     expected_output::header_first},
    {"FailingListing", [] { return filter_system_call(SYS_getdents64, -1, 0, false, SECCOMP_RET_ERRNO | EIO); },
     false, "", expected_output::header_alone},
    // Standard input, output, error and /proc take all four: no process can
    // be read, which is the tool's failure, not the processes'.
    {"TooFewDescriptors",
     [] {
         const rlimit four{4, 4};
         return setrlimit(RLIMIT_NOFILE, &four) == 0;
     },
     false, "", expected_output::header_alone},
};

void PrintTo(const fault_case& c, std::ostream* os)
{
    *os << c.name;
}

class Fault : public testing::TestWithParam<fault_case> {};

TEST_P(Fault, ExitsOneWithoutAMessage)
{
    const fault_case& c = GetParam();
    const run_result result = run_program(
        tool_path(), {.setup = c.setup, .close_stdout = c.close_stdout, .stdout_path = c.stdout_path});
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "");
    switch (c.output) {
    case expected_output::none:
        EXPECT_EQ(result.out, "");
        break;
    case expected_output::header_alone:
        EXPECT_EQ(result.out, REPORT_HEADER);
        break;
    case expected_output::header_first:
        EXPECT_EQ(split_lines(result.out).at(0), REPORT_HEADER);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Fault, testing::ValuesIn(fault_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The filter of ClosedStandardOutput bites on this architecture: without it
// that case would pass without testing anything.
TEST(Output, DirectoryFilterEndsTheToolWithStandardOutputOpen)
{
    const run_result result = run_program(tool_path(), {.setup = kill_at_directory_open});
    EXPECT_EQ(result.signal, SIGSYS);
    EXPECT_EQ(result.out, "");
}

}  // namespace
