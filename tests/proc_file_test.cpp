// SPDX-License-Identifier: MIT
// A process file read through its buffer, on files the tests make.
#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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
    expect_reads_as_empty(file);
}

// In a child, a read of an open process file fails with `error`; its exit
// status tells whether that counted as the tool's own failure (1) or not (0).
int read_failing_with(int error)
{
    const fake_process_directory directory;
    directory.put("status", "Threads:\t1\n");
    const pid_t child = start_child({}, [&] {
        const unique_fd dir = open_directory(AT_FDCWD, directory.path().c_str());
        const int lowest_free = dup(0);
        close(lowest_free);
        proc_file file(dir.get(), "status");
        if (!file.is_open()) {
            return 125;
        }
        if (!filter_system_call(SYS_read, 0, static_cast<unsigned>(lowest_free), true,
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
}

}  // namespace
