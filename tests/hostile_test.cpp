// SPDX-License-Identifier: MIT
// Real processes that choose their names, executable paths and groups to
// break or forge report lines; each is checked column by column.
#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "process_support.hpp"

namespace {

// The fake line a hostile path tries to add to the report.
const std::string FORGED_LINE = "1,1,1,1,1,1,1,1,1,,1,1,forged,0,0,0,x";

void expect_no_forged_line(const std::string& report)
{
    for (const auto& line : split_lines(report)) {
        EXPECT_NE(line.rfind("1,1,1,1,1,1,1,1,1,,", 0), 0U) << line;
        EXPECT_LE(line.size(), 729U);
        EXPECT_EQ(line.back(), '\n');
    }
}

TEST(Hostile, NameOfSpacesAndParentheses)
{
    const child_process child(child_path(), " ) ( )) (( ) ");
    const run_result result = checked_report();
    expect_line(result.out, child, " ) ( )) (( ) ", 1, child_path());
}

TEST(Hostile, NameWithAComma)
{
    const child_process child(child_path(), "a,b,c");
    const run_result result = checked_report();
    expect_line(result.out, child, "a,b,c", 1, child_path());
}

TEST(Hostile, ExecutablePathsWithLineBreaksForgeNoLine)
{
    const temp_dir dir;
    const std::string newline = dir.path() + "/n\n" + FORGED_LINE;
    const std::string carriage_return = dir.path() + "/r\r" + FORGED_LINE;
    install_child(newline);
    install_child(carriage_return);
    const child_process by_newline(newline, "newline");
    const child_process by_return(carriage_return, "return");
    const run_result result = checked_report();
    expect_line(result.out, by_newline, "newline", 1, newline);
    expect_line(result.out, by_return, "return", 1, carriage_return);
    expect_no_forged_line(result.out);
}

TEST(Hostile, ControlGroupNamedWithQuoteCommaAndCarriageReturn)
{
    std::string reason;
    const std::string top =
        make_top_group("pmr-\"q,1\r2,3-" + std::to_string(getpid()), reason);
    if (top.empty()) {
        GTEST_SKIP() << reason;
    }
    const folders_removed_at_end cleanup({top});
    {
        const child_process child(child_path(), "grouped");
        ASSERT_TRUE(child.ready());
        write_file(top + "/cgroup.procs", child.pid() + "\n");
        const run_result result = checked_report();
        expect_line(result.out, child, "grouped", 1, child_path());
        const auto line = find_line(result.out, expected_middle(child, "grouped", 1));
        ASSERT_TRUE(line);
        EXPECT_NE(line->find(",pmr-?q,1?2,3-"), std::string::npos) << *line;
    }
    EXPECT_EQ(rmdir(top.c_str()), 0) << std::strerror(errno);
}

TEST(Hostile, ExecutablePathOf4000Bytes)
{
    const temp_dir dir;
    std::string path = dir.path();
    while (path.size() < 4000 - 250) {
        path += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    const std::size_t fill = 4000 - path.size() - 1;
    path += '/';
    path.append(fill, 'x');
    ASSERT_EQ(path.size(), 4000U);
    install_child(path);
    const child_process child(path, "deep");
    const run_result result = checked_report();
    expect_line(result.out, child, "deep", 1, path);
}

TEST(Hostile, DeletedExecutable)
{
    const temp_dir dir;
    const std::string path = dir.path() + "/gone";
    install_child(path);
    const child_process child(path, "deleted");
    ASSERT_EQ(unlink(path.c_str()), 0);
    const run_result result = checked_report();
    expect_line(result.out, child, "deleted", 1, path + " (deleted)");
}

TEST(Hostile, TwoHundredThreads)
{
    const child_process child(child_path(), "threads", 200);
    const run_result result = checked_report();
    expect_line(result.out, child, "threads", 200, child_path());
}

TEST(Hostile, ControlGroupPathOver256Characters)
{
    std::string reason;
    const std::string top = make_top_group("pmr-long-" + std::to_string(getpid()), reason);
    if (top.empty()) {
        GTEST_SKIP() << reason;
    }
    const std::string middle = top + "/" + std::string(150, 'm');
    const std::string leaf = middle + "/" + std::string(150, 'l');
    const folders_removed_at_end cleanup({top, middle, leaf});
    ASSERT_EQ(mkdir(middle.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(leaf.c_str(), 0755), 0);
    {
        const child_process child(child_path(), "grouped");
        ASSERT_TRUE(child.ready());
        write_file(leaf + "/cgroup.procs", child.pid() + "\n");
        const std::string own = read_file("/proc/" + child.pid() + "/cgroup");
        ASSERT_NE(own.find(std::string(150, 'l') + "\n"), std::string::npos) << own;

        const run_result result = checked_report();
        expect_line(result.out, child, "grouped", 1, child_path());
    }
    EXPECT_EQ(rmdir(leaf.c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(rmdir(middle.c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(rmdir(top.c_str()), 0) << std::strerror(errno);
}

}  // namespace
