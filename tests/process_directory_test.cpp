// SPDX-License-Identifier: MIT
// A process's directory: its thread list, and the tool's own failures to
// open what it holds.
#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "procfs/proc_file.hpp"
#include "procfs/process_directory.hpp"
#include "procfs/resources.hpp"
#include "test_support.hpp"

namespace {

// The thread directories listed in `dir`, by the name of their "comm".
std::vector<std::string> threads_listed(int dir)
{
    thread_list threads(process_directory{dir, "1"});
    std::vector<std::string> names;
    unique_fd thread;
    while (threads.next(thread)) {
        proc_file file(thread.get(), "comm");
        std::string name;
        for (int c = file.get(); c != '\n' && c != EOF; c = file.get()) {
            name.push_back(static_cast<char>(c));
        }
        names.push_back(name);
    }
    return names;
}

TEST(ThreadList, OpensEachThreadDirectoryInTurn)
{
    const fake_process_directory directory;
    for (const char* name : {"1", "7", "81", "self"}) {
        directory.put(std::string("task/") + name + "/comm", std::string(name) + "\n");
    }
    const unique_fd dir = open_directory(AT_FDCWD, directory.path().c_str());
    std::vector<std::string> names = threads_listed(dir.get());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"7", "81"}))
        << "only directories named by a number are threads, and the leader's is the process's";

    // More entries than one read of the directory gives.
    const fake_process_directory many;
    std::vector<std::string> expected;
    for (int thread = 1000; thread < 1300; ++thread) {
        expected.push_back(std::to_string(thread));
        many.put("task/" + expected.back() + "/comm", expected.back() + "\n");
    }
    const unique_fd many_dir = open_directory(AT_FDCWD, many.path().c_str());
    names = threads_listed(many_dir.get());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);

    const fake_process_directory no_task;
    const unique_fd other = open_directory(AT_FDCWD, no_task.path().c_str());
    thread_list none(process_directory{other.get(), "1"});
    unique_fd thread;
    EXPECT_FALSE(none.next(thread));
}

// The link count of a process's "task" directory, 2 plus its
// subdirectories where the file system counts them: 3 says that it holds the
// leader's directory alone, and it is not listed; a count below 2 says
// nothing (a merged directory of an overlay shows 1), and it is listed. Each
// row's directory holds one thread, 8, which is not the leader.
struct link_count_case {
    const char* name;
    bool overlay;  // "task" a merged directory of an overlay, in a mount namespace of a child
    nlink_t link_count;
    std::vector<std::string> listed;
};

void PrintTo(const link_count_case& c, std::ostream* os)
{
    *os << c.name;
}

class LinkCount : public testing::TestWithParam<link_count_case> {};

TEST_P(LinkCount, SaysWhetherTheTaskDirectoryIsListed)
{
    const link_count_case& c = GetParam();
    const fake_process_directory lower;
    lower.put("task/8/comm", "8\n");
    if (!c.overlay) {
        struct stat task {};
        ASSERT_EQ(stat((lower.path() + "/task").c_str(), &task), 0);
        if (task.st_nlink != c.link_count) {
            GTEST_SKIP() << "the file system of " << lower.path() << " does not count subdirectories in a directory's link count";
        }
        const unique_fd dir = open_directory(AT_FDCWD, lower.path().c_str());
        EXPECT_EQ(threads_listed(dir.get()), c.listed);
        return;
    }
    // The upper layer holds "task" too, so that the overlay merges it.
    const temp_dir upper;
    const temp_dir work;
    const temp_dir merged;
    ASSERT_EQ(mkdir((upper.path() + "/task").c_str(), 0755), 0);
    const std::string options = "lowerdir=" + lower.path() + ",upperdir=" + upper.path() + ",workdir=" + work.path();
    int sides[2];
    ASSERT_EQ(pipe2(sides, O_CLOEXEC), 0);
    const pid_t child = start_child({}, [&] {
        // Its mounts end with it.
        std::string found = "R";
        if (!enter_private_mount_namespace() ||
            mount("pmr-overlay", merged.path().c_str(), "overlay", 0, options.c_str()) != 0) {
            // A kernel whose overlay is a module not loaded (a guest's
            // initramfs holds none) knows no such file system.
            found += errno == ENODEV ? std::string("the kernel has no overlay file system (ENODEV)")
                                     : namespace_refused("a private mount namespace with an overlay", errno);
        } else {
            struct stat task {};
            const unique_fd dir = open_directory(AT_FDCWD, merged.path().c_str());
            found = "N";
            found += stat((merged.path() + "/task").c_str(), &task) != 0 ? "?" : std::to_string(task.st_nlink);
            for (const std::string& name : threads_listed(dir.get())) {
                found += " " + name;
            }
        }
        (void)!write(sides[1], found.data(), found.size());
        return 0;
    });
    ASSERT_GE(child, 0);
    close(sides[1]);
    std::string found;
    char chunk[512];
    for (ssize_t n; (n = read(sides[0], chunk, sizeof chunk)) > 0;) {
        found.append(chunk, static_cast<std::size_t>(n));
    }
    close(sides[0]);
    const child_end end = wait_for_child(child);
    ASSERT_EQ(end.exit_status, 0) << "signal " << end.signal;
    if (found.starts_with("R")) {
        GTEST_SKIP() << found.substr(1);
    }
    std::string expected = "N";
    expected += std::to_string(c.link_count);
    for (const std::string& name : c.listed) {
        expected += " " + name;
    }
    EXPECT_EQ(found, expected);
}

INSTANTIATE_TEST_SUITE_P(ThreadList, LinkCount,
                         testing::Values(link_count_case{"OfThreeListsNothing", false, 3, {}},
                                         link_count_case{"OfOneListsEveryThread", true, 1, {"8"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// This test's own process: no other thread, then one.
TEST(ThreadList, RealProcessListsItsOtherThreads)
{
    const std::string pid = std::to_string(getpid());
    const unique_fd dir = open_directory(AT_FDCWD, ("/proc/" + pid).c_str());
    ASSERT_TRUE(dir.is_open());
    const auto count = [&] {
        thread_list threads(process_directory{dir.get(), pid.c_str()});
        unique_fd thread;
        int found = 0;
        while (threads.next(thread)) {
            ++found;
        }
        return found;
    };
    // Every thread but the leader, as many as the kernel counts (under an
    // emulator the process may hold a thread of the emulator's own).
    const auto others = [] {
        const int threads = status_threads("self");
        return threads < 0 ? -1 : threads - 1;
    };
    EXPECT_EQ(count(), others());

    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    std::thread other([read_end = stop[0]] {
        char byte = 0;
        while (read(read_end, &byte, 1) < 0 && errno == EINTR) {
        }
    });
    EXPECT_EQ(count(), others());
    EXPECT_GE(others(), 1);
    close(stop[1]);
    other.join();
    close(stop[0]);
}

TEST(ResourceFailure, RunningOutOfDescriptorsIsTold)
{
    const fake_process_directory directory;
    directory.put("comm", "x\n");
    const unique_fd dir = open_directory(AT_FDCWD, directory.path().c_str());
    EXPECT_FALSE(proc_file(dir.get(), "missing").is_open());
    EXPECT_FALSE(take_resource_failure()) << "a missing file is the process's business";

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    const bool opened = proc_file(dir.get(), "comm").is_open();
    const bool opened_dir = open_directory(dir.get(), ".").is_open();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_FALSE(opened);
    EXPECT_FALSE(opened_dir);
    EXPECT_TRUE(take_resource_failure());
    EXPECT_FALSE(take_resource_failure()) << "reading it clears it";
}

}  // namespace
