// SPDX-License-Identifier: MIT
// A full walk of the real /proc takes no heap memory but the directory
// stream's: this test binary replaces the C library's allocator entry points
// with counting ones.
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "line/line_buffer.hpp"
#include "report/report.hpp"

extern "C" {
// The C library's own entry points under their internal names. The replacements below forward to
// these, because a replacement malloc that called malloc would recurse without end.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

// False outside a measured stretch, so that what the test framework and the pid list allocate is
// left out of the tally.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void count()
{
    // Relaxed order is enough: the flag and the tally publish no other data between threads.
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

extern "C" {
void* malloc(std::size_t size)
{
    count();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size)
{
    count();
    return __libc_calloc(n, size);
}
void* realloc(void* block, std::size_t size)
{
    count();
    return __libc_realloc(block, size);
}
void* memalign(std::size_t alignment, std::size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}
// Failure is told by a nonzero return value, so the null result is turned into one here.
int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    count();
    *out = __libc_memalign(alignment, size);
    return *out == nullptr ? 12 : 0;
}
void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}
// Releases leave the tally alone: it counts blocks taken, so one taken and freed within the
// stretch still shows.
void free(void* block)
{
    __libc_free(block);
}
}

namespace {

// How many allocations `work` makes.
template <typename Work>
long allocations_during(Work work)
{
    allocations = 0;
    counting = true;
    work();
    counting = false;
    return allocations.load();
}

TEST(Allocations, BuildingRecordsTakesNoHeap)
{
    // Every process's record built once; the directory is listed beforehand.
    std::vector<std::string> pids;
    DIR* proc = opendir("/proc");
    ASSERT_NE(proc, nullptr);
    while (const dirent* entry = readdir(proc)) {
        if (is_pid_name(entry->d_name)) {
            pids.emplace_back(entry->d_name);
        }
    }
    closedir(proc);

    int built = 0;
    line_buffer line;
    const long taken = allocations_during([&] {
        for (const auto& pid : pids) {
            // "/proc/" and a Linux pid of at most 7 digits make 13 characters, which fit the 15
            // that libstdc++ keeps inside the string, so building the path takes no heap block.
            const unique_fd dir = open_directory(AT_FDCWD, ("/proc/" + pid).c_str());
            // A process that ended since the listing adds 0 and is no failure.
            built += dir.is_open() && build_record(process_directory{dir.get(), pid.c_str()}, line) ? 1 : 0;
        }
    });
    EXPECT_GE(built, 1) << "the test process itself has a record";
    EXPECT_EQ(taken, 0) << "over " << pids.size() << " processes, " << built << " reported";
}

TEST(Allocations, WholeReportTakesOnlyTheDirectoryStream)
{
    // Opened before the counting starts, which leaves the directory stream as the one expected
    // block.
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
    int status = -1;
    const long taken = allocations_during([&] {
        DIR* const proc = opendir("/proc");
        report_output out(null_fd);
        status = write_report(proc, out);
        closedir(proc);
    });
    close(null_fd);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(taken, 1) << "opendir allocates the directory stream; nothing else may";
}

}  // namespace
