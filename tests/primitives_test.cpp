// SPDX-License-Identifier: MIT
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "procfs/proc_file.hpp"
#include "procfs/scanners.hpp"
#include "test_support.hpp"

namespace {

// One input for `read_digit_token` and what must come of it. `digits` and `rest` are compared only
// when `ok` is true, so the refused cases leave them empty.
struct token_case {
    const char* name;
    std::string input;
    std::size_t cap;
    bool ok;
    std::string digits;
    std::string rest;  // what the stream holds afterwards
};

// GoogleTest finds this by argument lookup and shows a failing case by its name; without it the
// struct would be printed as raw bytes.
void PrintTo(const token_case& c, std::ostream* os)
{
    *os << c.name;
}

class DigitToken : public testing::TestWithParam<token_case> {};

// What the scan left unread.
std::string rest_of(text_in_memory& in)
{
    std::string rest;
    for (int ch = in.get(); ch != EOF; ch = in.get()) {
        rest.push_back(static_cast<char>(ch));
    }
    return rest;
}

// For "   884 kB\n" the scan passes the three blanks, stores "884" and takes the space after it,
// which leaves "kB\n" for the next reader.
TEST_P(DigitToken, ReadsOneTokenAndConsumesItsTerminator)
{
    const token_case& c = GetParam();
    text_in_memory in{c.input.data(), c.input.data() + c.input.size()};
    // The longest token accepted here has 20 digits, which with its terminating null fits well
    // within 32 bytes.
    char digits[32] = "untouched";
    EXPECT_EQ(read_digit_token(in, digits, c.cap), c.ok);
    // After a refusal nothing is required of the buffer or of the position in the stream, so a
    // caller must not go on from either.
    if (c.ok) {
        EXPECT_EQ(std::string(digits), c.digits);
        EXPECT_EQ(rest_of(in), c.rest);
    }
}

// The caps are the lengths of the largest unsigned 32-bit value (10 digits) and 64-bit value (20
// digits). A token over its cap is refused, not shortened. A space, a tab or the end of the file
// ends a token, but a newline does not: "12" passes and "12\n" fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, DigitToken,
    testing::Values(
        token_case{"BlanksDigitsSpaceUnit", "   884 kB\n", 10, true, "884", "kB\n"},
        token_case{"TabEnded", "\t7\tx", 10, true, "7", "x"},
        token_case{"EndOfFileEnds", "12", 10, true, "12", ""},
        token_case{"TenDigitsAtCap", "4294967295 ", 10, true, "4294967295", ""},
        token_case{"TwentyDigitsAtCap", "18446744073709551615 ", 20, true, "18446744073709551615", ""},
        token_case{"NewlineDoesNotEnd", "12\n", 10, false, "", ""},
        token_case{"ElevenDigitsOverCap", "12345678901 ", 10, false, "", ""},
        token_case{"MinusSign", "-5 ", 10, false, "", ""},
        token_case{"PlusSign", "+5 ", 10, false, "", ""},
        token_case{"LetterAfterDigits", "12kB", 10, false, "", ""},
        token_case{"NoDigits", "  kB", 10, false, "", ""},
        token_case{"Empty", "", 10, false, "", ""},
        token_case{"OnlyBlanks", "   ", 10, false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A value above the limit comes back as the limit, never wrapped. The 20 nines show why a
// comparison after the arithmetic would not do: modulo 2^64 they become 7766279631452241919, which
// is below INT64_MAX and would pass for a real value.
TEST(DecimalValue, SaturatesAtItsLimit)
{
    EXPECT_EQ(decimal_value("0007", INT64_MAX), 7U);
    EXPECT_EQ(decimal_value("9223372036854775807", INT64_MAX), 9223372036854775807ULL);
    EXPECT_EQ(decimal_value("9223372036854775808", INT64_MAX), 9223372036854775807ULL);
    EXPECT_EQ(decimal_value("99999999999999999999", INT64_MAX), 9223372036854775807ULL);
    EXPECT_EQ(decimal_value("2147483648", 2147483649), 2147483648U);
    EXPECT_EQ(decimal_value("2147483650", 2147483649), 2147483649U);
    // No digits count as zero, so a caller that must tell "nothing" from "0" has to check before
    // it converts.
    EXPECT_EQ(decimal_value("", 10), 0U);
}

}  // namespace

namespace {

// Process files are read through a shared buffer of PROC_READ_BUFFER_SIZE
// bytes; these files cross its edge.
class ProcFile : public testing::Test {
protected:
    // Declared before `dir`, which opens its path: members are built in this order and destroyed
    // in reverse, so the descriptor is released before the directory object goes.
    const fake_process_directory directory;
    const unique_fd dir = open_directory(AT_FDCWD, directory.path().c_str());
    void put(const char* name, const std::string& content) const { directory.put(name, content); }
};

TEST_F(ProcFile, ReadsBytesAcrossBufferRefills)
{
    std::string content;
    // More than three buffers of text. The lines are numbered so that a block lost, repeated or
    // swapped at a refill changes the result, which a run of equal bytes would hide.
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
    // The end is lasting: asking again gives EOF again.
    EXPECT_EQ(file.get(), EOF);
}

TEST_F(ProcFile, SkipsLinesAcrossBufferRefills)
{
    // Longer than the buffer by 100 bytes, so the newline is never in the same fill as the start
    // of the line and `skip_line` has to refill while it searches.
    const std::string long_line(PROC_READ_BUFFER_SIZE + 100, 'x');
    put("lines", long_line + "\nA" + long_line + "\nB");
    proc_file file(dir.get(), "lines");
    EXPECT_TRUE(file.skip_line());
    EXPECT_EQ(file.get(), 'A');
    EXPECT_TRUE(file.skip_line());
    EXPECT_EQ(file.get(), 'B');
    // The result tells whether a newline was found, not whether bytes were skipped. 'B' has been
    // taken already, so the end of the file is met at once.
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
        // The buffer is reused from call to call, so only the first `length` bytes belong to this
        // piece; the rest may be left from an earlier one.
        taken.push_back(piece.substr(0, length));
    }
    return taken;
}

TEST_F(ProcFile, TakeLineStopsAfterANewlineOrAtItsLimit)
{
    const std::string long_line(PROC_READ_BUFFER_SIZE + 3, 'x');
    put("lines", "ab\nabcdef\n\nxyz" + long_line + "\nend");
    proc_file file(dir.get(), "lines");
    // With a limit of 3, "ab\n" fits exactly, while "abcdef\n" comes as "abc", "def" and a lone
    // "\n". The second "\n" is the empty line, and "xyz" is the start of the long one.
    const std::vector<std::string> expected{
        "ab\n", "abc", "def", "\n", "\n", "xyz",
    };
    std::vector<std::string> taken = lines_taken(file, 3);
    ASSERT_GE(taken.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(taken.begin(), taken.begin() + 6), expected);
    std::string rest;
    // Where the later pieces are cut is left open except for their size; joined, they must give
    // back the rest of the file with nothing lost at a refill.
    for (std::size_t i = 6; i < taken.size(); ++i) {
        EXPECT_LE(taken[i].size(), 3U);
        rest += taken[i];
    }
    EXPECT_EQ(rest, long_line + "\nend");

    // A second reader starts again from the first byte, whatever the first one has consumed.
    proc_file across(dir.get(), "lines");
    const std::vector<std::string> whole{"ab\n", "abcdef\n", "\n", "xyz" + long_line + "\n", "end"};
    EXPECT_EQ(lines_taken(across, 2 * PROC_READ_BUFFER_SIZE), whole) << "a line longer than the buffer";
}

// The file is 11 bytes long: a limit of 11 takes it and a limit of 10 refuses it. The limit itself
// is judged too, so one of PROC_READ_BUFFER_SIZE fails although these 11 bytes would fit.
TEST_F(ProcFile, ReadWholeKeepsWhatWasNotYetReadAndHonoursItsLimit)
{
    put("whole", "12345\n67890");
    {
        proc_file file(dir.get(), "whole");
        // Takes one byte first, so that `read_whole` must begin with what is already buffered
        // instead of reading the file anew.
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
    // This one call reads both bytes into the buffer, so 'b' is in memory before the file is
    // written again.
    EXPECT_EQ(file.get(), 'a');
    put("growing", "abcd");
    EXPECT_EQ(file.get(), 'b');
    EXPECT_EQ(file.get(), EOF);
    EXPECT_FALSE(file.skip_line());
}

TEST_F(ProcFile, FileNotOpenedReadsAsEmpty)
{
    proc_file file(dir.get(), "missing");
    ASSERT_FALSE(file.is_open());
    EXPECT_EQ(file.open_error(), ENOENT);
    EXPECT_EQ(file.get(), EOF);
    EXPECT_FALSE(file.skip_line());
    std::array<char, 4> piece{};
    EXPECT_EQ(file.take_line(piece.data(), piece.size()), 0U);
    const char* data = nullptr;
    // Starts at 1 so that the check for 0 proves `read_whole` set it. It succeeds with no data
    // here, so only `is_open` and `open_error` tell a missing file from an empty one.
    std::size_t length = 1;
    ASSERT_TRUE(file.read_whole(100, data, length));
    EXPECT_EQ(length, 0U);
}

TEST_F(ProcFile, ReadErrorCountsAsEndOfFile)
{
    directory.make_directory("directory");  // reading a directory fails with EISDIR
    proc_file file(dir.get(), "directory");
    // A directory can be opened read-only, so the fault appears at the first read and not here.
    ASSERT_TRUE(file.is_open());
    EXPECT_EQ(file.get(), EOF);
    EXPECT_FALSE(file.skip_line());
    std::array<char, 4> piece{};
    EXPECT_EQ(file.take_line(piece.data(), piece.size()), 0U);
    const char* data = nullptr;
    std::size_t length = 1;
    ASSERT_TRUE(file.read_whole(100, data, length));
    EXPECT_EQ(length, 0U);
}

// The process is given as "1", so entry "1" is its leader and is passed over, "self" is no number,
// and "7" and "81" remain.
TEST(ThreadList, OpensEachThreadDirectoryInTurn)
{
    const fake_process_directory directory;
    for (const char* name : {"1", "7", "81", "self"}) {
        directory.put(std::string("task/") + name + "/comm", std::string(name) + "\n");
    }
    const unique_fd dir = open_directory(AT_FDCWD, directory.path().c_str());
    thread_list threads(process_directory{dir.get(), "1"});
    std::vector<std::string> names;
    // One handle serves the whole loop: each call to `next` puts the next thread's directory in
    // it.
    unique_fd thread;
    while (threads.next(thread)) {
        proc_file file(thread.get(), "comm");
        std::string name;
        for (int c = file.get(); c != '\n' && c != EOF; c = file.get()) {
            name.push_back(static_cast<char>(c));
        }
        names.push_back(name);
    }
    // A directory is listed in no promised order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"7", "81"}))
        << "only directories named by a number are threads, and the leader's is the process's";

    // Without a "task" directory the list is simply empty, as for a process that has gone.
    const fake_process_directory no_task;
    const unique_fd other = open_directory(AT_FDCWD, no_task.path().c_str());
    thread_list none(process_directory{other.get(), "1"});
    EXPECT_FALSE(none.next(thread));
}

// A "task" directory with a link count of 3 holds the leader's directory alone, as
// the kernel counts: it is not listed.
TEST(ThreadList, LinkCountOfOneThreadListsNothing)
{
    // A directory has two links of its own and one more for each subdirectory, so "task" holding
    // only "8" has 3. The entry is deliberately not the leader "1": if the directory were read,
    // "8" would be returned, so an empty result proves that the count alone decided.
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
    // Builds a new list for each count, because a list is used up once `next` has returned false.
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
        // A failed reading becomes -1, which no count can equal, so the comparison fails instead
        // of passing by chance.
        return threads < 0 ? -1 : threads - 1;
    };
    EXPECT_EQ(count(), others());

    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    // The thread blocks in `read` until the write end is closed, which keeps it alive, and so
    // listed, for as long as the checks need. Only an interrupted read is tried again.
    std::thread other([read_end = stop[0]] {
        char byte = 0;
        while (read(read_end, &byte, 1) < 0 && errno == EINTR) {
        }
    });
    EXPECT_EQ(count(), others());
    // Rules out that both counts agree merely because neither noticed the new thread.
    EXPECT_GE(others(), 1);
    // Must come before `join`: the thread leaves its read only when the write end closes, and
    // `join` would otherwise wait forever. The read end is closed last, as the thread uses it
    // until then.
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
    // Only the soft limit is lowered, so it can be raised again without privileges. Descriptors
    // already open keep working, so `dir` still serves while each new open fails.
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    // The outcomes are stored and checked only after the limit is restored, so that the test
    // framework never runs without descriptors.
    const bool opened = proc_file(dir.get(), "comm").is_open();
    const bool opened_dir = open_directory(dir.get(), ".").is_open();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_FALSE(opened);
    EXPECT_FALSE(opened_dir);
    // Two opens failed, yet one call reports and clears both: the failure is a flag, not a count.
    EXPECT_TRUE(take_resource_failure());
    EXPECT_FALSE(take_resource_failure()) << "reading it clears it";
}

// In a child, a read of an open process file fails with `error`; its exit
// status tells whether that counted as the tool's own failure (1) or not (0).
int read_failing_with(int error)
{
    const fake_process_directory directory;
    directory.put("status", "Threads:\t1\n");
    const pid_t child = fork();
    if (child == 0) {
        const unique_fd dir = open_directory(AT_FDCWD, directory.path().c_str());
        // A new descriptor takes the lowest free number, so duplicating and closing one foretells
        // the number `file` will get. `dir` has to be open before this, or it would take that
        // number itself.
        const int lowest_free = dup(0);
        close(lowest_free);
        proc_file file(dir.get(), "status");
        if (!file.is_open()) {
            _exit(125);
        }
        // Installed after the open and before the first `get`, and tied to that one descriptor, so
        // the read under test is the one that fails.
        if (!filter_system_call(SYS_read, 0, static_cast<unsigned>(lowest_free), true,
                                SECCOMP_RET_ERRNO | static_cast<unsigned>(error))) {
            _exit(126);
        }
        const bool at_end = file.get() == EOF;
        // `_exit` runs no destructors, so the child leaves the shared directory to the parent.
        _exit(!at_end ? 124 : take_resource_failure() ? 1 : 0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

TEST(ResourceFailure, ReadRefusedForWantOfMemoryIsTold)
{
    // Kept in a variable because 126 must lead to a skip before the value is judged; the EIO run
    // then shows that not every failed read sets the flag.
    const int no_memory = read_failing_with(ENOMEM);
    if (no_memory == 126) {
        GTEST_SKIP() << "system call filters are refused here (qemu-user refuses them)";
    }
    EXPECT_EQ(no_memory, 1);
    EXPECT_EQ(read_failing_with(EIO), 0) << "a failing read of its file is the process's business";
}

}  // namespace
