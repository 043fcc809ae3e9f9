// SPDX-License-Identifier: MIT
// A report appended (>>) to a file past 2 GiB, and past 4 GiB, on a full
// file system: the output's cut-back works with offsets that a 32-bit off_t,
// long or size_t would not hold. Run by every architecture's build, also
// under qemu-user.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "report/output.hpp"
#include "test_support.hpp"

namespace {

// Lines of 100 bytes each, numbered.
std::string numbered_line(int number)
{
    std::string line = std::to_string(number) + ",";
    line.resize(99, 'x');
    return line + "\n";
}

// Three times what the file system holds.
int lines_to_write() { return static_cast<int>(3 * full_disk_bytes() / 100); }

struct appended {
    std::string refused;      // why the full file system could not be made
    std::int64_t size = -1;   // the file's size after the report
    bool told = false;        // the output told that it failed
    std::string report;       // what lies past the file's old end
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

// In a child, in a private mount namespace: a full_disk_bytes() tmpfs on `directory`, a
// file on it made `sparse_size` bytes long (as truncate -s makes it, without
// taking any of its room), and the report's lines appended to it through the
// tool's own output. The child sends its findings through `to_parent`.
[[noreturn]] void append_in_child(const std::string& directory, std::int64_t sparse_size, int to_parent)
{
    if (!enter_private_mount_namespace() || mount("pmr-full", directory.c_str(), "tmpfs", 0,
                                                   ("size=" + std::to_string(full_disk_bytes())).c_str()) != 0) {
        const std::string reason = namespace_refused("a private mount namespace with a tmpfs", errno);
        (void)write_all(to_parent, "R", 1);
        (void)write_all(to_parent, reason.data(), reason.size());
        _exit(0);
    }
    const std::string path = directory + "/report.csv";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0 || ftruncate(fd, sparse_size) != 0) {
        _exit(125);
    }
    bool added = true;
    bool flushed = true;
    {
        report_output out(fd);
        for (int i = 0; i < lines_to_write() && added; ++i) {
            added = out.add(numbered_line(i).data(), 100);
        }
        flushed = out.flush();
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        _exit(125);
    }
    const std::int64_t size = status.st_size;
    const char told = added && flushed ? 'n' : 'y';
    std::string report(static_cast<std::size_t>(size > sparse_size ? size - sparse_size : 0), '\0');
    if (pread(fd, report.data(), report.size(), sparse_size) != static_cast<ssize_t>(report.size()) ||
        !write_all(to_parent, "S", 1) || !write_all(to_parent, &size, sizeof size) ||
        !write_all(to_parent, &told, 1) || !write_all(to_parent, report.data(), report.size())) {
        _exit(125);
    }
    _exit(0);
}

appended append_to_full_file_system(std::int64_t sparse_size)
{
    const temp_dir directory;
    int sides[2];
    if (pipe2(sides, O_CLOEXEC) != 0) {
        std::abort();
    }
    const pid_t child = fork();
    if (child == 0) {
        close(sides[0]);
        append_in_child(directory.path(), sparse_size, sides[1]);
    }
    close(sides[1]);
    std::string sent;
    char chunk[4096];
    for (ssize_t n; (n = read(sides[0], chunk, sizeof chunk)) > 0;) {
        sent.append(chunk, static_cast<std::size_t>(n));
    }
    close(sides[0]);
    int status = 0;
    appended result;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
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

struct large_file_case {
    const char* name;
    std::int64_t sparse_size;
};

void PrintTo(const large_file_case& c, std::ostream* out)
{
    *out << c.name;
}

class LargeFile : public testing::TestWithParam<large_file_case> {};

TEST_P(LargeFile, FullFileSystemKeepsWholeLinesOnly)
{
    const std::int64_t old_end = GetParam().sparse_size;
    const appended result = append_to_full_file_system(old_end);
    if (!result.refused.empty()) {
        GTEST_SKIP() << result.refused;
    }
    ASSERT_GE(result.size, old_end) << "the child failed to append or to send what it found";
    EXPECT_TRUE(result.told) << "the file system did not fill up";
    EXPECT_EQ(result.size - old_end, static_cast<std::int64_t>(result.report.size()));
    ASSERT_GT(result.report.size(), report_output::OUTPUT_BLOCK_SIZE) << "the cut is not past the first block";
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
INSTANTIATE_TEST_SUITE_P(Sizes, LargeFile,
                         testing::Values(large_file_case{"Past2GiB", (std::int64_t{1} << 31) + 100},
                                         large_file_case{"Past4GiB", (std::int64_t{1} << 32) + 100}),
                         [](const testing::TestParamInfo<large_file_case>& info) { return info.param.name; });

}  // namespace
