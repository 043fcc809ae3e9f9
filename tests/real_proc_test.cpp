// SPDX-License-Identifier: MIT
// The built executable on the real /proc: processes the test starts, with
// names, executable paths, threads and groups chosen to break or forge report
// lines, all run at once, and each case's line is checked column by column in
// one report.
#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "process_support.hpp"

namespace {

// The fake line a hostile path tries to add to the report.
#define FORGED_LINE "1,1,1,1,1,1,1,1,1,,1,1,forged,0,0,0,x"

// The kernel shows no executable path of PATH_MAX bytes (4096, whatever
// the page size) or more: reading the link fails with ENAMETOOLONG.
constexpr std::size_t LINK_PATH_MAX = PATH_MAX;

// A process the test starts and the line it must have.
struct process_case {
    const char* name;  // the command name the process sets
    const char* comm;  // Comm as the report shows it: up to the first newline, made safe
    int threads = 1;
    // Where the process's executable is: nullptr for the built child, else
    // the name of a copy of it in the test's directory, under directories that make
    // its path `length` bytes long (0: right in the test's directory), removed
    // once the process runs when `deleted`.
    const char* file = nullptr;
    std::size_t length = 0;
    bool deleted = false;
    // > 0: the leading thread ends once a second thread wrote this much, and
    // Rss holds at least that.
    int megabytes = 0;
    // The group, under the test's own top group, the process is moved to
    // (directories separated by '/'), and how the report's Cgroup column ends.
    std::string group{};
    const char* cgroup_end = "";
};

const std::vector<process_case> CASES{
    // Names that look like the end of stat's command field, that split or
    // garble a line, an empty one, and one the kernel cuts at its newline.
    {.name = " ) ( )) (( ) ", .comm = " ) ( )) (( ) "},
    {.name = "a,b,c", .comm = "a,b,c"},
    {.name = "", .comm = ""},
    {.name = "nl\nname", .comm = "nl"},
    {.name = "\"oops", .comm = "?oops"},
    {.name = "cr\r999,999", .comm = "cr?999,999"},
    {.name = "tab\tname", .comm = "tab?name"},
    {.name = "esc\x1b[31m\x7f", .comm = "esc?[31m?"},
    // Bytes no UTF-8 reader can decode, a C1 control (CSI), and a name of
    // 16 bytes that the kernel cuts to 15 inside its last character.
    {.name = "bad\xff\xfe\xc3", .comm = "bad???"},
    {.name = "csi\xc2\x9b[2J", .comm = "csi??[2J"},
    {.name = "a\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad",
     .comm = "a\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad??"},
    {.name = "threads", .comm = "threads", .threads = 200},
    // Executable paths that forge a line with a newline or a carriage
    // return, one the line is cut for, a deleted one, one too long for the
    // kernel to show.
    {.name = "newline", .comm = "newline", .file = "n\n" FORGED_LINE},
    {.name = "return", .comm = "return", .file = "r\r" FORGED_LINE},
    {.name = "exe-ff", .comm = "exe-ff", .file = "x\xffy"},
    {.name = "exe-csi", .comm = "exe-csi", .file = "csi\xc2\x9b[2J"},
    {.name = "deep", .comm = "deep", .file = "child", .length = 4000},
    {.name = "gone", .comm = "gone", .file = "deleted child", .deleted = true},
    {.name = "beyond", .comm = "beyond", .file = "c", .length = 4200},
    // The memory summary and the executable come from the thread that runs
    // on once the leading one ended.
    {.name = "leader-ended", .comm = "leader-ended", .megabytes = 40},
    // Groups: a name that quotes, splits and returns, a path longer than the
    // column's 256 characters.
    {.name = "grouped", .comm = "grouped", .group = "\"q,1\r2,3", .cgroup_end = "/?q,1?2,3"},
    {.name = "long group", .comm = "long group", .group = std::string(150, 'm') + "/" + std::string(150, 'l')},
};

// The directories and the copy of the child program a case runs from; removed
// when it goes, however deep.
class executable_copy {
public:
    executable_copy() = default;
    // Makes the case's copy in the directory `top`, its directories named with
    // `letter` only.
    void make(const std::string& top, const process_case& c, char letter)
    {
        path_ = top;
        levels_.push_back(open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        std::size_t left = c.length > 0 ? c.length - top.size() - 1 - std::strlen(c.file) : 0;
        while (left > 0) {
            std::size_t size = std::min<std::size_t>(250, left - 1);
            if (left - 1 - size == 1) {
                --size;  // no directory could take the single byte left
            }
            const std::string name(size, letter);
            ASSERT_EQ(mkdirat(levels_.back(), name.c_str(), 0755), 0) << std::strerror(errno);
            names_.push_back(name);
            levels_.push_back(openat(levels_.back(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            ASSERT_GE(levels_.back(), 0);
            path_ += "/" + name;
            left -= 1 + size;
        }
        file_ = c.file;
        path_ += "/" + file_;
        if (c.length > 0) {
            ASSERT_EQ(path_.size(), c.length);
        }
        const std::string program = read_file(child_path());
        const int fd = openat(levels_.back(), c.file, O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const ssize_t written = write(fd, program.data(), program.size());
        close(fd);
        ASSERT_EQ(written, static_cast<ssize_t>(program.size()));
    }
    ~executable_copy()
    {
        if (levels_.empty()) {
            return;
        }
        unlinkat(levels_.back(), file_.c_str(), 0);
        for (std::size_t i = levels_.size() - 1; i > 0; --i) {
            close(levels_[i]);
            EXPECT_EQ(unlinkat(levels_[i - 1], names_[i - 1].c_str(), AT_REMOVEDIR), 0) << std::strerror(errno);
        }
        close(levels_[0]);
    }
    executable_copy(const executable_copy&) = delete;
    executable_copy& operator=(const executable_copy&) = delete;

    // The directory it is in, to start it from as "./" + file.
    int directory() const { return levels_.back(); }
    const std::string& file() const { return file_; }
    const std::string& path() const { return path_; }

private:
    std::vector<int> levels_;
    std::vector<std::string> names_;
    std::string file_;
    std::string path_;
};

// The directories of a case's group under `top`, parents first.
std::vector<std::string> group_directories(const std::string& top, const std::string& group)
{
    std::vector<std::string> directories;
    std::string directory = top;
    for (std::size_t at = 0; at <= group.size();) {
        const std::size_t slash = std::min(group.find('/', at), group.size());
        directory += '/';
        directory.append(group, at, slash - at);
        directories.push_back(directory);
        at = slash + 1;
    }
    return directories;
}

// Starts every case with a group (`top` given: the test's own top group) or
// every case without one, all at once, and checks each case's line in one
// report.
void check_cases(const std::string& top = {})
{
    std::vector<const process_case*> cases;
    std::vector<std::string> directories;
    for (const process_case& c : CASES) {
        if (c.group.empty() != top.empty()) {
            continue;
        }
        cases.push_back(&c);
        if (!c.group.empty()) {
            for (const std::string& directory : group_directories(top, c.group)) {
                if (std::find(directories.begin(), directories.end(), directory) == directories.end()) {
                    directories.push_back(directory);
                }
            }
        }
    }
    // Made before the processes start, so removed after they ended.
    const directories_removed_at_end removed(directories);
    for (const std::string& directory : directories) {
        ASSERT_EQ(mkdir(directory.c_str(), 0755), 0) << directory << ": " << std::strerror(errno);
    }
    const temp_dir dir;
    std::vector<std::unique_ptr<executable_copy>> copies;
    std::vector<std::unique_ptr<child_process>> children;
    std::vector<std::string> exes;

    for (const process_case* c : cases) {
        SCOPED_TRACE(std::string("case ") + c->name);
        if (c->file == nullptr) {
            children.push_back(std::make_unique<child_process>(child_path(), c->name, c->threads, c->megabytes));
            exes.push_back(child_path());
        } else {
            copies.push_back(std::make_unique<executable_copy>());
            copies.back()->make(dir.path(), *c, static_cast<char>('a' + copies.size()));
            if (testing::Test::HasFatalFailure()) {
                return;
            }
            const executable_copy& copy = *copies.back();
            children.push_back(std::make_unique<child_process>("./" + copy.file(), c->name, c->threads,
                                                               c->megabytes, copy.directory()));
            exes.push_back(copy.path().size() >= LINK_PATH_MAX ? "" : c->deleted ? copy.path() + " (deleted)" : copy.path());
            if (c->deleted) {
                ASSERT_EQ(unlinkat(copy.directory(), copy.file().c_str(), 0), 0);
            }
        }
        const child_process& child = *children.back();
        ASSERT_TRUE(child.ready());
        if (c->megabytes == 0) {
            ASSERT_EQ(status_threads(child.pid()), c->threads);
        }
        if (exes.back().empty()) {
            char target[8];
            errno = 0;
            EXPECT_LT(readlink(("/proc/" + child.pid() + "/exe").c_str(), target, sizeof target), 0);
            EXPECT_EQ(errno, ENAMETOOLONG);
        }
        if (!c->group.empty()) {
            write_file(group_directories(top, c->group).back() + "/cgroup.procs", child.pid() + "\n");
            const std::string own = read_file("/proc/" + child.pid() + "/cgroup");
            const std::size_t at = own.find("0::/");
            ASSERT_NE(at, std::string::npos) << own;
            const std::string path = own.substr(at + 3, own.find('\n', at) - at - 3);
            ASSERT_EQ(path.substr(path.size() - std::min(path.size(), c->group.size())), c->group) << own;
        }
    }

    const run_result result = checked_report();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const process_case& c = *cases[i];
        const child_process& child = *children[i];
        SCOPED_TRACE(std::string("case ") + c.name + ", pid " + child.pid());
        // The threads as the process's status gives them: with the leading
        // thread ended, kernels differ on whether it counts.
        const int threads = status_threads(child.pid());
        expect_line(result.out, child, c.comm, threads, exes[i]);
        const std::string middle = expected_middle(child, c.comm, threads);
        const auto line = find_line(result.out, middle);
        if (!line) {
            continue;
        }
        if (c.megabytes > 0) {
            EXPECT_GE(std::stoll(*line), c.megabytes * 1024LL) << "Rss holds what the running thread wrote";
        }
        const std::string after_cgroup =
            "," + std::to_string(threads) + "," + child.pid() + "," + as_text_column(c.comm) + ",";
        const std::string cgroup = middle.substr(0, middle.size() - after_cgroup.size());
        EXPECT_EQ(cgroup.substr(cgroup.size() - std::min(cgroup.size(), std::strlen(c.cgroup_end))), c.cgroup_end);
        if (c.group.size() > 256) {
            EXPECT_EQ(cgroup.size(), 256U) << "the column holds 256 characters of the longer path";
        }
    }
    // No name or path can start a line of its own: every line but the
    // header begins with a counter, and none is the forged one (checked_report
    // has checked that every line is whole).
    const auto lines = split_lines(result.out);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_NE(std::string("0123456789-").find(lines[i][0]), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].rfind("1,1,1,1,1,1,1,1,1,,", 0), 0U) << lines[i];
    }
}

TEST(RealProc, EveryCaseHasItsLineInOneReport)
{
    check_cases();
}

TEST(RealProc, EveryCaseInAGroupHasItsLineInOneReport)
{
    std::string reason;
    const std::string top = make_top_group("pmr-test-" + std::to_string(getpid()), reason);
    if (top.empty()) {
        GTEST_SKIP() << reason;
    }
    {
        const directories_removed_at_end removed({top});
        check_cases(top);
    }
    EXPECT_NE(access(top.c_str(), F_OK), 0) << "a group is left behind: " << top;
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
    ASSERT_TRUE(build_record(process_directory{dir.get(), pid.c_str()}, line));
    child.end();
    EXPECT_FALSE(build_record(process_directory{dir.get(), pid.c_str()}, line));
}

}  // namespace
