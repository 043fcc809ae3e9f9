// SPDX-License-Identifier: MIT
// A process file read through its buffer, on files the tests make.
#include <array>
#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "procfs/proc_file.hpp"
#include "procfs/process_directory.hpp"
#include "procfs/resources.hpp"
#include "test_support.hpp"

namespace {

// A process file is read through a buffer of PROC_READ_BUFFER_SIZE bytes;
// these files cross its edge.
class ProcFile : public testing::Test {
protected:
    const fake_process_directory directory;
    const unique_fd dir = open_directory(AT_FDCWD, directory.path().c_str());
    void put(const char* name, const std::string& content) const { directory.put(name, content); }
};

TEST_F(ProcFile, ReadsBytesAcrossBufferRefills)
{
    std::string content;
    for (std::size_t i = 0; content.size() < 3 * PROC_READ_BUFFER_SIZE; ++i) {
        content += "line " + std::to_string(i) + "\n";
    }
    put("big", content);
    proc_file file(dir.get(), "big");
    ASSERT_TRUE(file.is_open());
    std::string read;
    for (int c = file.get(); c != EOF; c = file.get()) {
        read.push_back(static_cast<char>(c));
    }
    EXPECT_EQ(read, content);
    EXPECT_EQ(file.get(), EOF);
}

TEST_F(ProcFile, SkipsLinesAcrossBufferRefills)
{
    const std::string long_line(PROC_READ_BUFFER_SIZE + 100, 'x');
    put("lines", long_line + "\nA" + long_line + "\nB");
    proc_file file(dir.get(), "lines");
    EXPECT_TRUE(file.skip_line());
    EXPECT_EQ(file.get(), 'A');
    EXPECT_TRUE(file.skip_line());
    EXPECT_EQ(file.get(), 'B');
    EXPECT_FALSE(file.skip_line()) << "the last line has no newline";
    EXPECT_FALSE(file.skip_line());
}

// What take_line gives in turn from a file.
std::vector<std::string> lines_taken(proc_file& file, std::size_t max)
{
    std::vector<std::string> taken;
    std::string piece(max, '\0');
    for (std::size_t length = file.take_line(piece.data(), max); length > 0;
         length = file.take_line(piece.data(), max)) {
        taken.push_back(piece.substr(0, length));
    }
    return taken;
}

TEST_F(ProcFile, TakeLineStopsAfterANewlineOrAtItsLimit)
{
    const std::string long_line(PROC_READ_BUFFER_SIZE + 3, 'x');
    put("lines", "ab\nabcdef\n\nxyz" + long_line + "\nend");
    proc_file file(dir.get(), "lines");
    const std::vector<std::string> expected{
        "ab\n", "abc", "def", "\n", "\n", "xyz",
    };
    std::vector<std::string> taken = lines_taken(file, 3);
    ASSERT_GE(taken.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(taken.begin(), taken.begin() + 6), expected);
    std::string rest;
    for (std::size_t i = 6; i < taken.size(); ++i) {
        EXPECT_LE(taken[i].size(), 3U);
        rest += taken[i];
    }
    EXPECT_EQ(rest, long_line + "\nend");

    proc_file across(dir.get(), "lines");
    const std::vector<std::string> whole{"ab\n", "abcdef\n", "\n", "xyz" + long_line + "\n", "end"};
    EXPECT_EQ(lines_taken(across, 2 * PROC_READ_BUFFER_SIZE), whole) << "a line longer than the buffer";
}

TEST_F(ProcFile, ReadWholeKeepsWhatWasNotYetReadAndHonoursItsLimit)
{
    put("whole", "12345\n67890");
    {
        proc_file file(dir.get(), "whole");
        EXPECT_EQ(file.get(), '1');
        const char* data = nullptr;
        std::size_t length = 0;
        ASSERT_TRUE(file.read_whole(100, data, length));
        EXPECT_EQ(std::string(data, length), "2345\n67890");
        EXPECT_EQ(file.get(), EOF) << "what it gave is consumed";
    }
    {
        put("two", "ab");
        proc_file file(dir.get(), "two");
        EXPECT_EQ(file.get(), 'a');
        const char* data = nullptr;
        std::size_t length = 0;
        ASSERT_TRUE(file.read_whole(100, data, length));
        EXPECT_EQ(std::string(data, length), "b") << "one byte held";
    }
    {
        proc_file file(dir.get(), "whole");
        const char* data = nullptr;
        std::size_t length = 0;
        EXPECT_TRUE(file.read_whole(11, data, length));
    }
    {
        proc_file file(dir.get(), "whole");
        const char* data = nullptr;
        std::size_t length = 0;
        EXPECT_FALSE(file.read_whole(10, data, length));
    }
    {
        proc_file file(dir.get(), "whole");
        const char* data = nullptr;
        std::size_t length = 0;
        EXPECT_TRUE(file.read_whole(PROC_READ_BUFFER_SIZE - 1, data, length)) << "the largest limit it takes";
    }
    {
        proc_file file(dir.get(), "whole");
        const char* data = nullptr;
        std::size_t length = 0;
        EXPECT_FALSE(file.read_whole(PROC_READ_BUFFER_SIZE, data, length)) << "a limit it cannot hold";
    }
    EXPECT_FALSE(proc_file(dir.get(), "missing").is_open());
}

// A read that comes up short has reached the end: what is written to the
// file afterwards is not read.
TEST_F(ProcFile, ShortReadEndsTheFile)
{
    put("growing", "ab");
    proc_file file(dir.get(), "growing");
    EXPECT_EQ(file.get(), 'a');
    put("growing", "abcd");
    EXPECT_EQ(file.get(), 'b');
    EXPECT_EQ(file.get(), EOF);
    EXPECT_FALSE(file.skip_line());
}

// The handler's word that it ran, to the child that sent the signal.
int handled_fd = -1;

char process_state(pid_t pid)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
    const std::size_t after_name = stat.rfind(") ");
    return after_name == std::string::npos ? '?' : stat[after_name + 2];
}

// A read interrupted by a signal (EINTR) is made again, and gives what comes
// then: the bytes written, or the end of the file once the last writer has
// gone, whatever errno still holds. The signal and the bytes come from a
// child process, not a thread: a single-threaded test reads the same under
// qemu-user, whose signals to a thread of a threaded guest are unreliable.
TEST_F(ProcFile, InterruptedReadIsMadeAgain)
{
    ASSERT_EQ(mkfifo((directory.path() + "/fifo").c_str(), 0600), 0);
    struct sigaction on_signal {};
    struct sigaction saved {};
    on_signal.sa_handler = [](int) {
        if (write(handled_fd, "h", 1) != 1) {
            _exit(2);
        }
    };
    on_signal.sa_flags = 0;  // no SA_RESTART: the read fails with EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &on_signal, &saved), 0);
    for (const std::string written : {"", "ab"}) {
        SCOPED_TRACE(written);
        std::array<int, 2> handled{};
        ASSERT_EQ(pipe2(handled.data(), O_CLOEXEC), 0);
        handled_fd = handled[1];
        // A writer from the start, so that the open does not wait.
        const int writer = open((directory.path() + "/fifo").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        proc_file file(dir.get(), "fifo");
        ASSERT_TRUE(file.is_open());
        const pid_t reader = getpid();
        const pid_t child = start_child({}, [&] {
            // Once the reader sleeps in its read, the signal; once its handler
            // has run and it is back in its read, the bytes, then the last
            // writer goes.
            while (process_state(reader) != 'S') {
                sched_yield();
            }
            char word = 0;
            if (kill(reader, SIGUSR1) != 0 || read(handled[0], &word, 1) != 1) {
                return 1;
            }
            while (process_state(reader) != 'S') {
                sched_yield();
            }
            return !written.empty() && write(writer, written.data(), written.size()) < 0 ? 1 : 0;
        });
        ASSERT_GE(child, 0);
        close(writer);
        std::string got;
        for (int c = file.get(); c != EOF; c = file.get()) {
            got.push_back(static_cast<char>(c));
        }
        const child_end end = wait_for_child(child);
        EXPECT_EQ(end.shell_status(), 0);
        close(handled[1]);
        char word = 0;
        EXPECT_EQ(read(handled[0], &word, 1), 0) << "the handler ran more than once";
        close(handled[0]);
        EXPECT_EQ(got, written);
    }
    sigaction(SIGUSR1, &saved, nullptr);
}

// Every way of reading `file` finds it empty.
void expect_reads_as_empty(proc_file& file)
{
    EXPECT_EQ(file.get(), EOF);
    EXPECT_FALSE(file.skip_line());
    std::array<char, 4> piece{};
    EXPECT_EQ(file.take_line(piece.data(), piece.size()), 0U);
    const char* data = nullptr;
    std::size_t length = 1;
    ASSERT_TRUE(file.read_whole(100, data, length));
    EXPECT_EQ(length, 0U);
}

TEST_F(ProcFile, FileNotOpenedReadsAsEmpty)
{
    proc_file file(dir.get(), "missing");
    ASSERT_FALSE(file.is_open());
    EXPECT_EQ(file.open_error(), ENOENT);
    expect_reads_as_empty(file);
}

TEST_F(ProcFile, ReadErrorCountsAsEndOfFile)
{
    directory.make_directory("directory");  // reading a directory fails with EISDIR
    proc_file file(dir.get(), "directory");
    ASSERT_TRUE(file.is_open());
    EXPECT_EQ(file.open_error(), 0);
    expect_reads_as_empty(file);
}

// In a child, a read of an open process file fails with `error` (0: the
// read of an empty file meets its end); its exit status tells whether that counted as
// the tool's own failure (1) or not (0).
int read_failing_with(int error)
{
    const fake_process_directory directory;
    directory.put("status", "Threads:\t1\n");
    directory.put("empty", "");
    const pid_t child = start_child({}, [&] {
        const unique_fd dir = open_directory(AT_FDCWD, directory.path().c_str());
        const int lowest_free = dup(0);
        close(lowest_free);
        proc_file file(dir.get(), error == 0 ? "empty" : "status");
        if (!file.is_open()) {
            return 125;
        }
        if (error == 0) {
            // No failure: its one read gives 0 bytes, with errno as an
            // earlier call that failed for want of memory left it.
            errno = ENOMEM;
        } else if (!filter_system_call(SYS_read, 0, static_cast<unsigned>(lowest_free), true,
                                       SECCOMP_RET_ERRNO | static_cast<unsigned>(error))) {
            return 126;
        }
        const bool at_end = file.get() == EOF;
        return !at_end ? 124 : take_resource_failure() ? 1 : 0;
    });
    return wait_for_child(child).exit_status;  // -1 unless it exited
}

TEST(ResourceFailure, ReadRefusedForWantOfMemoryIsTold)
{
    const int no_memory = read_failing_with(ENOMEM);
    if (no_memory == 126) {
        GTEST_SKIP() << "system call filters are refused here (qemu-user refuses them)";
    }
    EXPECT_EQ(no_memory, 1);
    EXPECT_EQ(read_failing_with(EIO), 0) << "a failing read of its file is the process's business";
    EXPECT_EQ(read_failing_with(0), 0) << "the end of the file, with errno still ENOMEM from an earlier call";
}

}  // namespace
