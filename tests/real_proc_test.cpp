// SPDX-License-Identifier: MIT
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
    const child_process quote(child_path(), "\"oops");
    const child_process carriage_return(child_path(), "cr\r999,999");
    const child_process tab(child_path(), "tab\tname");
    const child_process escape(child_path(), "esc\x1b[31m\x7f");
    const child_process not_utf8(child_path(), "bad\xff\xfe\xc3");
    const run_result result = checked_report();
    expect_line(result.out, quote, "\"oops", 1, child_path());
    expect_line(result.out, carriage_return, "cr\r999,999", 1, child_path());
    expect_line(result.out, tab, "tab\tname", 1, child_path());
    expect_line(result.out, escape, "esc\x1b[31m\x7f", 1, child_path());
    expect_line(result.out, not_utf8, "bad\xff\xfe\xc3", 1, child_path());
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

// The kernel shows no path longer than a page for the executable link
// (ENAMETOOLONG); such a process is reported with an empty Exe.
TEST(RealProc, ExecutablePathLongerThanAPageLeavesExeEmpty)
{
    const temp_dir dir;
    std::vector<int> levels{open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    const std::string name(250, 'd');
    std::size_t length = dir.path().size();
    while (length < 4200) {
        ASSERT_EQ(mkdirat(levels.back(), name.c_str(), 0755), 0);
        levels.push_back(openat(levels.back(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(levels.back(), 0);
        length += 1 + name.size();
    }
    {
        const std::string program = read_file(child_path());
        const int fd = openat(levels.back(), "c", O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, program.data(), program.size()), static_cast<ssize_t>(program.size()));
        close(fd);
    }
    {
        const child_process deep("./c", "deep", 1, 0, levels.back());
        ASSERT_TRUE(deep.ready());
        char target[8];
        errno = 0;
        EXPECT_LT(readlink(("/proc/" + deep.pid() + "/exe").c_str(), target, sizeof target), 0);
        EXPECT_EQ(errno, ENAMETOOLONG);
        const run_result result = checked_report();
        expect_line(result.out, deep, "deep", 1, "");
    }
    EXPECT_EQ(unlinkat(levels.back(), "c", 0), 0);
    for (std::size_t i = levels.size() - 1; i > 0; --i) {
        close(levels[i]);
        EXPECT_EQ(unlinkat(levels[i - 1], name.c_str(), AT_REMOVEDIR), 0);
    }
    close(levels[0]);
}

// When the leading thread ends while another runs on, the process's own
// memory summary is empty and its executable link gone; both come from the
// thread that runs on.
TEST(RealProc, ProcessWhoseLeadingThreadEndedIsReported)
{
    const child_process child(child_path(), "leader-ended", 1, 40);
    ASSERT_TRUE(child.ready());
    const std::string status = read_file("/proc/" + child.pid() + "/status");
    const std::size_t at = status.find("\nThreads:\t");
    ASSERT_NE(at, std::string::npos);
    const int threads = std::stoi(status.substr(at + 10));

    const run_result result = checked_report();
    expect_line(result.out, child, "leader-ended", threads, child_path());
    const auto line = find_line(result.out, expected_middle(child, "leader-ended", threads));
    ASSERT_TRUE(line);
    EXPECT_GE(std::stoll(*line), 40 * 1024) << "Rss holds the 40 MiB the running thread wrote: " << *line;
}

// The directory opened for a record names that process: once it has ended,
// the record fails, even if its number is given to another process.
TEST(RealProc, RecordOfAnEndedProcessFails)
{
    child_process child(child_path(), "ending");
    ASSERT_TRUE(child.ready());
    const std::string pid = child.pid();
    const unique_fd dir = open_directory(AT_FDCWD, ("/proc/" + pid).c_str());
    ASSERT_TRUE(dir.is_open());
    line_buffer line;
    ASSERT_TRUE(build_record(process{dir.get(), pid.c_str()}, line));
    child.end();
    EXPECT_FALSE(build_record(process{dir.get(), pid.c_str()}, line));
}

TEST(RealProc, ChildControlGroupIsShown)
{
    std::string reason;
    const std::string group = make_top_group("pmr-test-" + std::to_string(getpid()), reason);
    if (group.empty()) {
        GTEST_SKIP() << reason;
    }
    const folders_removed_at_end cleanup({group});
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
