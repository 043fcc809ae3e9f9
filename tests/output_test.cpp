// Exit status and output of the built executable on the real /proc.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

TEST(Output, CompleteReportOfWholeLines)
{
    const run_result result = run_program(tool_path());
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    const auto lines = split_lines(result.out);
    ASSERT_GE(lines.size(), 2U) << "the test itself is a process that must be listed";
    EXPECT_EQ(lines[0], REPORT_HEADER);
    for (const auto& line : lines) {
        EXPECT_EQ(line.back(), '\n');
        EXPECT_LE(line.size(), 729U);
        EXPECT_GE(std::count(line.begin(), line.end(), ','), 16);
    }
}

TEST(Output, FullDeviceExitsOne)
{
    const run_result result = run_program(tool_path(), {}, false, "/dev/full");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "");
}

TEST(Output, ClosedStandardOutputExitsOne)
{
    const run_result result = run_program(tool_path(), {}, true);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "");
}

}  // namespace
