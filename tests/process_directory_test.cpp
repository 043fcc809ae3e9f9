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
#include <sys/stat.h>
#include <unistd.h>

#include "procfs/proc_file.hpp"
#include "procfs/process_directory.hpp"
#include "procfs/resources.hpp"
#include "test_support.hpp"

namespace {

TEST(ThreadList, OpensEachThreadDirectoryInTurn)
{
    const fake_process_directory directory;
    for (const char* name : {"1", "7", "81", "self"}) {
        directory.put(std::string("task/") + name + "/comm", std::string(name) + "\n");
    }
    const unique_fd dir = open_directory(AT_FDCWD, directory.path().c_str());
    thread_list threads(process_directory{dir.get(), "1"});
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
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"7", "81"}))
        << "only directories named by a number are threads, and the leader's is the process's";

    const fake_process_directory no_task;
    const unique_fd other = open_directory(AT_FDCWD, no_task.path().c_str());
    thread_list none(process_directory{other.get(), "1"});
    EXPECT_FALSE(none.next(thread));
}

// A "task" directory with a link count of 3 holds the leader's directory alone, as
// the kernel counts: it is not listed.
TEST(ThreadList, LinkCountOfOneThreadListsNothing)
{
    const fake_process_directory directory;
    directory.put("task/8/comm", "x\n");
    struct stat task {};
    ASSERT_EQ(stat((directory.path() + "/task").c_str(), &task), 0);
    if (task.st_nlink != 3) {
        GTEST_SKIP() << "the file system of " << directory.path() << " does not count subdirectories in a directory's link count";
    }
    const unique_fd dir = open_directory(AT_FDCWD, directory.path().c_str());
    thread_list threads(process_directory{dir.get(), "1"});
    unique_fd thread;
    EXPECT_FALSE(threads.next(thread));
}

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
