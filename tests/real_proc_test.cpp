// The built executable on the real /proc: processes the test starts appear
// with exactly the right columns.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process_support.hpp"

namespace {

TEST(RealProc, NamesAreShownAsTheProcessSetThem)
{
    const child_process spaced(child_path(), "a) b (c");
    const child_process comma(child_path(), "comma,name");
    const child_process empty(child_path(), "");
    const child_process newline(child_path(), "nl\nname");
    const child_process threads(child_path(), "threads", 5);
    const run_result result = checked_report();
    expect_line(result.out, spaced, "a) b (c", 1, child_path());
    expect_line(result.out, comma, "comma,name", 1, child_path());
    expect_line(result.out, empty, "", 1, child_path());
    expect_line(result.out, newline, "nl", 1, child_path());
    expect_line(result.out, threads, "threads", 5, child_path());
}

TEST(RealProc, ExecutablePathsAreShownWholeOnOneLine)
{
    const temp_dir dir;
    const std::string forged = dir.path() + "/x\n1,1,1,1,1,1,1,1,1,,1,1,forged,0,0,0,y\r2,2";
    install_child(forged);
    std::string deep = dir.path();
    for (int level = 0; level < 4; ++level) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    deep += "/child";
    install_child(deep);
    const std::string deleted = dir.path() + "/deleted child";
    install_child(deleted);

    const child_process forging(forged, "forging");
    const child_process long_path(deep, "long");
    const child_process gone(deleted, "gone");
    ASSERT_EQ(unlink(deleted.c_str()), 0);

    const run_result result = checked_report();
    expect_line(result.out, forging, "forging", 1, forged);
    expect_line(result.out, long_path, "long", 1, deep);
    expect_line(result.out, gone, "gone", 1, deleted + " (deleted)");
    // No name can start a line of its own: every line but the header begins
    // with a counter, and none is the forged one.
    const auto lines = split_lines(result.out);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 729U);
        EXPECT_NE(std::string("0123456789-").find(lines[i][0]), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].rfind("1,1,1,1,1,1,1,1,1,,1,1,forged", 0), 0U) << lines[i];
    }
}

TEST(RealProc, ChildControlGroupIsShown)
{
    std::string reason;
    const std::string group = make_top_group("pmr-test-" + std::to_string(getpid()), reason);
    if (group.empty()) {
        GTEST_SKIP() << reason;
    }
    {
        const child_process child(child_path(), "grouped");
        ASSERT_TRUE(child.ready());
        write_file(group + "/cgroup.procs", child.pid() + "\n");
        const std::string own = read_file("/proc/" + child.pid() + "/cgroup");
        EXPECT_NE(own.find("0::/"), std::string::npos);
        EXPECT_NE(own.find("pmr-test-" + std::to_string(getpid()) + "\n"), std::string::npos) << own;

        const run_result result = checked_report();
        expect_line(result.out, child, "grouped", 1, child_path());
    }
    EXPECT_EQ(rmdir(group.c_str()), 0) << std::strerror(errno);
}

}  // namespace
