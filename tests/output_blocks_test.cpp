// SPDX-License-Identifier: MIT
// The output in blocks of whole lines, and a report appended (>>) to a
// regular file whose writes start failing: the output cuts the file back to
// its last whole line, from a file of a few bytes and from files past 2 GiB
// and past 4 GiB, whose offsets a 32-bit off_t, long or size_t would not
// hold, and, written over a longer file without O_APPEND (1<>), to the last
// whole line it wrote. Run by every architecture's build, also under
// qemu-user.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "report/output.hpp"
#include "test_support.hpp"

namespace {

// Lines of `size` bytes each, numbered.
std::string numbered_line_of(std::size_t size, int number)
{
    std::string line = std::to_string(number) + ",";
    line.resize(size - 1, 'x');
    return line + "\n";
}

// Lines of 100 bytes each, numbered.
std::string numbered_line(int number)
{
    return numbered_line_of(100, number);
}

TEST(OutputBlocks, NoLineStraddlesTwoWritesAndEachBlockIsFull)
{
    // Lines of 128 bytes fill a block exactly; lines of 100 leave 92 bytes
    // over; a line as long as the block fills it alone.
    for (const std::size_t size : {std::size_t{100}, std::size_t{128}, report_output::OUTPUT_BLOCK_SIZE}) {
        SCOPED_TRACE(size);
        // Each write is one message, and each read gives one message.
        int sides[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sides), 0);
        const int room = 1 << 20;
        ASSERT_EQ(setsockopt(sides[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room), 0);
        std::string all;
        {
            report_output out(sides[1]);
            for (int i = 0; all.size() < 30000; ++i) {
                all += numbered_line_of(size, i);
                ASSERT_TRUE(out.add(all.data() + all.size() - size, size));
            }
            ASSERT_TRUE(out.flush());
        }
        close(sides[1]);
        std::string got;
        std::vector<std::size_t> writes;
        std::vector<char> block(1 << 16);
        for (ssize_t n; (n = read(sides[0], block.data(), block.size())) > 0;) {
            EXPECT_EQ(block[static_cast<std::size_t>(n) - 1], '\n') << "a write ended inside a line";
            writes.push_back(static_cast<std::size_t>(n));
            got.append(block.data(), static_cast<std::size_t>(n));
        }
        close(sides[0]);
        EXPECT_EQ(got, all);
        const std::size_t full = report_output::OUTPUT_BLOCK_SIZE / size * size;
        ASSERT_FALSE(writes.empty());
        for (std::size_t i = 0; i + 1 < writes.size(); ++i) {
            EXPECT_EQ(writes[i], full) << "write " << i << " is not a full block";
        }
        EXPECT_LE(writes.back(), full);
    }
}

TEST(OutputBlocks, PipeIsLeftAsItIs)
{
    int sides[2];
    ASSERT_EQ(pipe(sides), 0);
    close(sides[0]);
    const auto saved_handler = std::signal(SIGPIPE, SIG_IGN);
    bool flushed = true;
    {
        report_output out(sides[1]);
        ASSERT_TRUE(out.add("a\n", 2));
        flushed = out.flush();
        EXPECT_FALSE(out.add("b\n", 2)) << "after a failure every add fails";
    }
    std::signal(SIGPIPE, saved_handler);
    close(sides[1]);
    EXPECT_FALSE(flushed);
}

// The add that must write the full block first fails when that write fails.
TEST(OutputBlocks, AddFailsWhenTheBlockItWritesFails)
{
    int sides[2];
    ASSERT_EQ(pipe(sides), 0);
    close(sides[0]);
    const auto saved_handler = std::signal(SIGPIPE, SIG_IGN);
    const std::string line = numbered_line(1);
    bool added = true;
    {
        report_output out(sides[1]);
        for (std::size_t i = 0; i < report_output::OUTPUT_BLOCK_SIZE / 100; ++i) {
            EXPECT_TRUE(out.add(line.data(), 100)) << "room in the block: nothing is written yet";
        }
        added = out.add(line.data(), 100);
    }
    std::signal(SIGPIPE, saved_handler);
    close(sides[1]);
    EXPECT_FALSE(added);
}

// Lines of 100 bytes: three times what the full file system holds, more
// than either way lets through.
int lines_to_write() { return static_cast<int>(3 * full_disk_bytes() / 100); }

// The room the file may grow by before its writes fail.
constexpr std::int64_t FILE_SIZE_ROOM = 10050;

enum class failing {
    file_size_limit,   // EFBIG past RLIMIT_FSIZE; needs no root
    full_file_system,  // ENOSPC on a small tmpfs, in a mount namespace of its own
};

struct appended {
    std::string refused;      // why the way of failing could not be set up
    std::int64_t size = -1;   // the file's size after the report
    bool told = false;        // the output told that it failed
    std::string report;       // what lies past the old end, up to the file's end
};

bool write_all(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t done = write(fd, bytes, size);
        if (done <= 0) {
            return false;
        }
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

// Sets up the way of failing in this child, on `directory`; false, with the
// reason in `refused`, when it cannot.
bool fail_ahead(failing way, const std::string& directory, std::int64_t old_end, std::int64_t room,
                std::string& refused)
{
    if (way == failing::full_file_system) {
        if (!enter_private_mount_namespace() ||
            mount("pmr-full", directory.c_str(), "tmpfs", 0, full_disk_mount_options().c_str()) != 0) {
            refused = namespace_refused("a private mount namespace with a tmpfs", errno);
            return false;
        }
        return true;
    }
    // A write that crosses the limit comes up short, as on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) {
        _exit(125);
    }
    limit.rlim_cur = static_cast<rlim_t>(old_end + room);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        refused = std::string("a file size limit is refused: ") + std::strerror(errno);
        return false;
    }
    // A 32-bit kernel keeps a limit in an unsigned long: one past 4 GiB
    // becomes no limit at all, and no write would fail.
    rlimit kept{};
    if (getrlimit(RLIMIT_FSIZE, &kept) != 0) {
        _exit(125);
    }
    if (kept.rlim_cur != limit.rlim_cur) {
        refused = "the kernel keeps no file size limit of " + std::to_string(old_end + room) +
                  " bytes (a 32-bit kernel's is below 4 GiB); the full file system shows this offset";
        return false;
    }
    return true;
}

// How the report's file is opened.
enum class opened {
    appending,    // >> file: every write at the file's end
    over_longer,  // 1<> file: at `old_end`, without O_APPEND, over a file that goes on past where the writes stop
};

// The length a file opened over_longer goes on past `old_end`: more than
// either way of failing lets through (FILE_SIZE_ROOM, the full file system).
std::int64_t longer_by() { return static_cast<std::int64_t>(4 * full_disk_bytes()); }

// Opens the report's file and makes it `old_end` bytes long, or longer as
// `how` says (as truncate -s makes it, without taking any of its room); -1
// when it cannot.
int open_report(const std::string& path, opened how, std::int64_t old_end)
{
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (how == opened::appending ? O_APPEND : 0);
    const int fd = open(path.c_str(), flags, 0644);
    const std::int64_t size = how == opened::appending ? old_end : old_end + longer_by();
    if (fd < 0 || ftruncate(fd, size) != 0 || lseek(fd, old_end, SEEK_SET) != old_end) {
        return -1;
    }
    return fd;
}

// In a child: a file on `directory` made `old_end` bytes long, writes to it
// made to fail ahead, and the report's lines written to it at `old_end`
// through the tool's own output. The child sends its findings through
// `to_parent`.
[[noreturn]] void append_in_child(failing way, opened how, std::int64_t room, const std::string& directory,
                                  std::int64_t old_end, int to_parent)
{
    std::string refused;
    const std::string path = directory + "/report.csv";
    // A file longer than the file size limit is made before the limit is
    // set; the full file system is mounted before the file is made on it.
    int out_fd = way == failing::file_size_limit ? open_report(path, how, old_end) : -1;
    if (!fail_ahead(way, directory, old_end, room, refused)) {
        (void)write_all(to_parent, "R", 1);
        (void)write_all(to_parent, refused.data(), refused.size());
        _exit(0);
    }
    if (way == failing::full_file_system) {
        out_fd = open_report(path, how, old_end);
    }
    if (out_fd < 0) {
        _exit(125);
    }
    bool added = true;
    bool flushed = true;
    {
        report_output out(out_fd);
        for (int i = 0; i < lines_to_write() && added; ++i) {
            added = out.add(numbered_line(i).data(), 100);
        }
        flushed = out.flush();
    }
    struct stat status {};
    if (fstat(out_fd, &status) != 0) {
        _exit(125);
    }
    const std::int64_t size = status.st_size;
    const char told = added && flushed ? 'n' : 'y';
    std::string report(static_cast<std::size_t>(size > old_end ? size - old_end : 0), '\0');
    if (pread(out_fd, report.data(), report.size(), old_end) != static_cast<ssize_t>(report.size()) ||
        !write_all(to_parent, "S", 1) || !write_all(to_parent, &size, sizeof size) ||
        !write_all(to_parent, &told, 1) || !write_all(to_parent, report.data(), report.size())) {
        _exit(125);
    }
    _exit(0);
}

appended append_failing(failing way, opened how, std::int64_t room, std::int64_t old_end)
{
    const temp_dir directory;
    int sides[2];
    if (pipe2(sides, O_CLOEXEC) != 0) {
        std::abort();
    }
    const pid_t child = start_child({}, [&]() -> int {
        close(sides[0]);
        append_in_child(way, how, room, directory.path(), old_end, sides[1]);
    });
    close(sides[1]);
    std::string sent;
    char chunk[4096];
    for (ssize_t n; (n = read(sides[0], chunk, sizeof chunk)) > 0;) {
        sent.append(chunk, static_cast<std::size_t>(n));
    }
    close(sides[0]);
    appended result;
    if (wait_for_child(child).exit_status != 0) {
        return result;
    }
    if (!sent.empty() && sent[0] == 'R') {
        result.refused = sent.substr(1);
    } else if (sent.size() >= 1 + sizeof result.size + 1 && sent[0] == 'S') {
        std::memcpy(&result.size, sent.data() + 1, sizeof result.size);
        result.told = sent[1 + sizeof result.size] == 'y';
        result.report = sent.substr(2 + sizeof result.size);
    }
    return result;
}

struct cut_back_case {
    const char* name;
    std::int64_t old_end;
    failing way;
    opened how = opened::appending;
    std::int64_t room = FILE_SIZE_ROOM;  // with the file size limit
};

void PrintTo(const cut_back_case& c, std::ostream* out)
{
    *out << c.name;
}

class CutBack : public testing::TestWithParam<cut_back_case> {};

TEST_P(CutBack, KeepsWholeLinesOnly)
{
    const std::int64_t old_end = GetParam().old_end;
    const appended result = append_failing(GetParam().way, GetParam().how, GetParam().room, old_end);
    if (!result.refused.empty()) {
        GTEST_SKIP() << result.refused;
    }
    ASSERT_GE(result.size, old_end) << "the child failed to append or to send what it found";
    EXPECT_TRUE(result.told) << "the writes did not fail";
    if (GetParam().room > static_cast<std::int64_t>(report_output::OUTPUT_BLOCK_SIZE)) {
        ASSERT_GT(result.report.size(), report_output::OUTPUT_BLOCK_SIZE) << "the cut is not past the first block";
    }
    EXPECT_EQ(result.report.size() % 100, 0U)
        << "the last line is cut: " << result.report.substr(result.report.rfind('\n') + 1);
    std::string expected;
    for (int i = 0; expected.size() < result.report.size(); ++i) {
        expected += numbered_line(i);
    }
    EXPECT_TRUE(result.report == expected) << "what was appended is not the lines added, in order";
    EXPECT_LT(result.report.size(), 100U * static_cast<std::size_t>(lines_to_write()));
}

// Past 2^31 a signed 32-bit offset goes negative, past 2^32 an unsigned one
// wraps; the odd 100 bytes put the old end inside a page, so that a write
// comes up short inside a line.
constexpr std::int64_t PAST_2_GIB = (std::int64_t{1} << 31) + 100;
constexpr std::int64_t PAST_4_GIB = (std::int64_t{1} << 32) + 100;

INSTANTIATE_TEST_SUITE_P(
    Cases, CutBack,
    testing::Values(cut_back_case{"At4FileSizeLimit", 4, failing::file_size_limit},
                    cut_back_case{"Past2GiBFileSizeLimit", PAST_2_GIB, failing::file_size_limit},
                    cut_back_case{"Past4GiBFileSizeLimit", PAST_4_GIB, failing::file_size_limit},
                    cut_back_case{"At4FullFileSystem", 4, failing::full_file_system},
                    cut_back_case{"Past2GiBFullFileSystem", PAST_2_GIB, failing::full_file_system},
                    cut_back_case{"Past4GiBFullFileSystem", PAST_4_GIB, failing::full_file_system},
                    // Cut back from where the writes stopped, not from the
                    // file's end, which lies beyond.
                    cut_back_case{"At4FileSizeLimitOverALongerFile", 4, failing::file_size_limit, opened::over_longer},
                    cut_back_case{"Past4GiBFileSizeLimitOverALongerFile", PAST_4_GIB, failing::file_size_limit,
                                  opened::over_longer},
                    cut_back_case{"At4FullFileSystemOverALongerFile", 4, failing::full_file_system,
                                  opened::over_longer},
                    // Two full blocks fit, and one byte of the third: a
                    // write of a single byte is one too.
                    // The first line cut: the file is cut back to its start.
                    cut_back_case{"At0FileSizeLimitInsideTheFirstLine", 0, failing::file_size_limit,
                                  opened::appending, 50},
                    cut_back_case{"At4FileSizeLimitOneByteIntoALine", 4, failing::file_size_limit, opened::appending,
                                  2 * static_cast<std::int64_t>(report_output::OUTPUT_BLOCK_SIZE / 100 * 100) + 1}),
    [](const testing::TestParamInfo<cut_back_case>& info) { return info.param.name; });

}  // namespace
