// SPDX-License-Identifier: MIT
// Each reader, run as the walk runs it on a directory laid out like a process's
// directory, and the columns it appends.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "procfs/cgroup.hpp"
#include "procfs/command_name.hpp"
#include "procfs/cpu_times.hpp"
#include "procfs/exe_path.hpp"
#include "procfs/memory_rollup.hpp"
#include "procfs/proc_file.hpp"
#include "procfs/thread_count.hpp"
#include "test_support.hpp"

namespace {

using columns = std::optional<std::string>;  // nullopt: the step fails
// A failed step is not the same as an empty column: a step that succeeds with nothing to show
// still appends its comma, so its expected value is "," and never this.
const columns FAILS = std::nullopt;

// One entry of a process directory: a file with its content, a symbolic link
// with its target, or an empty directory.
struct entry {
    enum kind { file, link, directory };
    std::string name;
    std::string content;
    // Files are the default, so {"comm", "a\n"} is enough for one. For a link `content` holds the
    // target, and for a directory it is not used.
    kind type = file;
};

struct reader_case {
    const char* name;
    // An empty list leaves the process directory empty, which is how the cases for a missing file
    // or link are written.
    std::vector<entry> entries;
    columns expected;
};

// Keeps test names short in listings.
void PrintTo(const reader_case& c, std::ostream* os)
{
    *os << c.name;
}

std::string case_name(const testing::TestParamInfo<reader_case>& info)
{
    // GoogleTest builds the test's full name from this, so a case name must be unique in its suite
    // and hold only letters, digits and underscores.
    return info.param.name;
}

std::size_t open_descriptors()
{
    std::size_t count = 0;
    // The iterator's own descriptor is counted as well. It is there on both counts that run_case
    // compares, so it cancels out.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)fd;
        ++count;
    }
    return count;
}

// The columns the step appends; it closes every descriptor it opened.
columns run_case(const reader_case& c, record_step step)
{
    const fake_process_directory directory;
    for (const auto& e : c.entries) {
        switch (e.type) {
        case entry::file: directory.put(e.name, e.content); break;
        case entry::link: directory.link(e.name, e.content); break;
        case entry::directory: directory.make_directory(e.name); break;
        }
    }
    // Counted once the directory is laid out and right before the step runs, so that only what the
    // step itself leaves open can make the two counts differ.
    const std::size_t open_before = open_descriptors();
    // The result is returned even when the descriptor check fails, so a case can report both a
    // leak and wrong columns.
    columns appended = directory.run(step);
    EXPECT_EQ(open_descriptors(), open_before) << "a descriptor left open";
    return appended;
}

std::string fixture(const char* kernel, const char* file)
{
    return read_file(std::string(PMR_FIXTURE_DIR) + "/" + kernel + "/" + file);
}

// A first line of `length` bytes with its newline, so that what follows
// starts at that offset in the file.
std::string first_line_of(std::size_t length)
{
    // The newline is part of `length`: first_line_of(5) is "hhhh\n" and the next byte is at offset
    // 5. `length` must be at least 1, as 0 would wrap round in the subtraction.
    return std::string(length - 1, 'h') + "\n";
}

// Bytes a text column shows as '?' (a double quote, DEL, control bytes; a
// newline ends the kernel's line in these files), then a comma and a
// character from U+0080 up, which stay.
const std::string UNSAFE = "q\"t\tr\re\x1b" "d\x7f" "z\x01" "o\x1f";
// One '?' for each unsafe byte, so this has the same 14 bytes as UNSAFE and a cut falls at the
// same place in both. UNSAFE is split after \x1b because the 'd' that follows is a hexadecimal
// digit and would be read as part of the escape.
const std::string UNSAFE_SHOWN = "q?t?r?e?d?z?o?";
const std::string KEPT = ",\xc3\xa9";

// --- smaps_rollup ---------------------------------------------------------

const std::string ROLLUP_HEADER = "5561486c2000-7fff06e07000 ---p 00000000 00:00 0    [rollup]\n";

// Linux 4.14 to 5.x: no Pss_Dirty line.
const std::string ROLLUP_LINUX_5 = ROLLUP_HEADER +
                                   "Rss:                 884 kB\n"
                                   "Pss:                 200 kB\n"
                                   "Shared_Clean:        700 kB\n"
                                   "Shared_Dirty:          0 kB\n"
                                   "Private_Clean:        84 kB\n"
                                   "Private_Dirty:       100 kB\n"
                                   "Referenced:          884 kB\n"
                                   "Anonymous:           100 kB\n"
                                   "LazyFree:              0 kB\n"
                                   "AnonHugePages:         0 kB\n"
                                   "Swap:                 12 kB\n"
                                   "SwapPss:               6 kB\n"
                                   "Locked:                0 kB\n";

std::vector<entry> rollup(const std::string& content)
{
    return {{"smaps_rollup", content}};
}

std::string many_unwanted_keys(std::size_t bytes)
{
    std::string lines;
    // Adds whole lines until there are at least `bytes` bytes, so the result may run over by less
    // than one line, and whatever is put after it starts on a new line.
    while (lines.size() < bytes) {
        lines += "Referenced:            0 kB\n";
    }
    return lines;
}

class MemoryRollup : public testing::TestWithParam<reader_case> {};

// The expected text lists the counters in column order, whatever order the file has them in: Rss,
// Pss, Pss_Dirty, Shared_Clean, Shared_Dirty, Private_Clean, Private_Dirty, Swap, SwapPss. A key
// that was not read shows as -1.
TEST_P(MemoryRollup, AppendsNineCounters)
{
    EXPECT_EQ(run_case(GetParam(), read_memory_rollup), GetParam().expected);
}

// The step fails only without a complete first line. After that, a line it cannot parse stops the
// reading but keeps what was read: "Rss: 10 kB", then a Pss of twelve digits, gives 10 and eight
// times -1, while eleven digits are still accepted. The block edge cases cut inside a token: after
// a first line of PROC_READ_BUFFER_SIZE - 2 bytes the first block ends in "Rs", and after one of
// PROC_READ_BUFFER_SIZE - 7 it ends in "Rss: 12", with "345" in the next.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryRollup,
    testing::Values(
        reader_case{"Linux6_18", rollup(fixture("linux-6.18", "smaps_rollup")), "4280,2236,720,2436,864,636,344,0,0,"},
        reader_case{"Linux6_1", rollup(fixture("linux-6.1", "smaps_rollup")), "1608,1075,1074,4,696,0,908,0,0,"},
        reader_case{"Linux6_12WithKsm", rollup(fixture("linux-6.12", "smaps_rollup")),
                    "1604,1071,1070,4,696,0,904,0,0,"},
        reader_case{"Linux5WithoutPssDirty", rollup(ROLLUP_LINUX_5), "884,200,-1,700,0,84,100,12,6,"},
        reader_case{"OnlyFirstLine", rollup(ROLLUP_HEADER), "-1,-1,-1,-1,-1,-1,-1,-1,-1,"},
        reader_case{"Empty", rollup(""), FAILS},
        reader_case{"Missing", {}, FAILS},
        reader_case{"FirstLineUnended", rollup("5561486c2000-7fff06e07000 ---p"), FAILS},
        reader_case{"ReadErrorCountsAsEmpty", {{"smaps_rollup", "", entry::directory}}, FAILS},
        reader_case{"ReverseOrder",
                    rollup(ROLLUP_HEADER + "SwapPss: 9 kB\nSwap: 8 kB\nPrivate_Dirty: 7 kB\nPrivate_Clean: 6 kB\n"
                                           "Shared_Dirty: 5 kB\nShared_Clean: 4 kB\nPss_Dirty: 3 kB\nPss: 2 kB\n"
                                           "Rss: 1 kB\n"),
                    "1,2,3,4,5,6,7,8,9,"},
        reader_case{"SuffixedKeysMatchOnlyExactly",
                    rollup(ROLLUP_HEADER + "Pss_Anon: 50 kB\nRss_x: 51 kB\nSwapPss: 6 kB\nSwap: 5 kB\nrss: 52 kB\n"),
                    "-1,-1,-1,-1,-1,-1,-1,5,6,"},
        reader_case{"ElevenDigitsStayExact",
                    rollup(ROLLUP_HEADER + "Rss: 99999999999 kB\nPss: 10000000000 kB\nPss_Dirty: 3 kB\n"),
                    "99999999999,10000000000,3,-1,-1,-1,-1,-1,-1,"},
        reader_case{"TwelveDigitsStopTheReading",
                    rollup(ROLLUP_HEADER + "Rss: 10 kB\nPss: 123456789012 kB\nPss_Dirty: 3 kB\n"),
                    "10,-1,-1,-1,-1,-1,-1,-1,-1,"},
        reader_case{"NumberEndedByNewlineStops", rollup(ROLLUP_HEADER + "Rss: 10 kB\nPss: 11\nPss_Dirty: 3 kB\n"),
                    "10,-1,-1,-1,-1,-1,-1,-1,-1,"},
        reader_case{"BlankLineStops", rollup(ROLLUP_HEADER + "Rss: 10 kB\n\nPss: 11 kB\n"),
                    "10,-1,-1,-1,-1,-1,-1,-1,-1,"},
        reader_case{"NegativeValueStops", rollup(ROLLUP_HEADER + "Rss: -10 kB\nPss: 11 kB\n"),
                    "-1,-1,-1,-1,-1,-1,-1,-1,-1,"},
        reader_case{"KeyOf19CharactersIsSkipped", rollup(ROLLUP_HEADER + "ABCDEFGHIJKLMNOPQRS: 1 kB\nRss: 10 kB\n"),
                    "10,-1,-1,-1,-1,-1,-1,-1,-1,"},
        reader_case{"LineWithoutColonEndsTheReading", rollup(ROLLUP_HEADER + "abc\nRss: 5 kB\nPss: 6 kB\n"),
                    "-1,-1,-1,-1,-1,-1,-1,-1,-1,"},
        reader_case{"LineWithoutColonIn20Stops", rollup(ROLLUP_HEADER + "ABCDEFGHIJKLMNOPQRST: 1 kB\nRss: 10 kB\n"),
                    "-1,-1,-1,-1,-1,-1,-1,-1,-1,"},
        reader_case{"LastOccurrenceWins", rollup(ROLLUP_HEADER + "Rss: 10 kB\nRss: 20 kB\n"),
                    "20,-1,-1,-1,-1,-1,-1,-1,-1,"},
        // The kernel writes each key once: after the ninth, nothing is read.
        reader_case{"NothingReadOnceAllNineAre",
                    rollup(ROLLUP_HEADER + "Rss: 1 kB\nPss: 2 kB\nPss_Dirty: 3 kB\nShared_Clean: 4 kB\n"
                                           "Shared_Dirty: 5 kB\nPrivate_Clean: 6 kB\nPrivate_Dirty: 7 kB\n"
                                           "Swap: 8 kB\nSwapPss: 9 kB\nRss: 10 kB\n"),
                    "1,2,3,4,5,6,7,8,9,"},
        reader_case{"TenDigitValuesStayExact",
                    rollup(ROLLUP_HEADER + "Rss: 2147483648 kB\nPss: 4294967295 kB\nPss_Dirty: 9999999999 kB\n"
                                           "Shared_Clean: 0000000042 kB\n"),
                    "2147483648,4294967295,9999999999,42,-1,-1,-1,-1,-1,"},
        reader_case{"UnitMissingAtEndOfFile", rollup(ROLLUP_HEADER + "Rss:\t77"), "77,-1,-1,-1,-1,-1,-1,-1,-1,"},
        reader_case{"UnitWithoutNewlineAtEndOfFile", rollup(ROLLUP_HEADER + "Pss: 4 kB\nRss: 12 kB"),
                    "12,4,-1,-1,-1,-1,-1,-1,-1,"},
        reader_case{"OtherTextAfterTheValueIsSkipped",
                    rollup(ROLLUP_HEADER + "Rss: 10 kB extra\nPss: 11 MB\nSwap: 12\tkB\nSwapPss: 13 kB\n"),
                    "10,11,-1,-1,-1,-1,-1,12,13,"},
        reader_case{"UnitWithoutValueStops", rollup(ROLLUP_HEADER + "Rss: 10 kB\nPss:  kB\nSwap: 3 kB\n"),
                    "10,-1,-1,-1,-1,-1,-1,-1,-1,"},
        reader_case{"ThirtyDigitsStopTheReading",
                    rollup(ROLLUP_HEADER + "Rss: 10 kB\nPss: " + std::string(30, '9') + " kB\nSwap: 3 kB\n"),
                    "10,-1,-1,-1,-1,-1,-1,-1,-1,"},
        // The file is read in blocks of PROC_READ_BUFFER_SIZE bytes.
        reader_case{"KeysPastTheFirstBlock",
                    rollup(ROLLUP_HEADER + many_unwanted_keys(2 * PROC_READ_BUFFER_SIZE) + "Rss: 5 kB\nSwapPss: 6 kB\n"),
                    "5,-1,-1,-1,-1,-1,-1,-1,6,"},
        reader_case{"KeyCutByABlockEdge",
                    rollup(first_line_of(PROC_READ_BUFFER_SIZE - 2) + "Rss: 7 kB\nPss: 8 kB\n"),
                    "7,8,-1,-1,-1,-1,-1,-1,-1,"},
        reader_case{"ValueCutByABlockEdge",
                    rollup(first_line_of(PROC_READ_BUFFER_SIZE - 7) + "Rss: 12345 kB\n"),
                    "12345,-1,-1,-1,-1,-1,-1,-1,-1,"},
        reader_case{"FirstLineLongerThanABlock", rollup(first_line_of(3 * PROC_READ_BUFFER_SIZE) + "Rss: 1 kB\n"),
                    "1,-1,-1,-1,-1,-1,-1,-1,-1,"},
        // Lines longer than what is held at once are read as a stream.
        reader_case{"BlanksPastABlock",
                    rollup(ROLLUP_HEADER + "Pss_Anon:" + std::string(300, ' ') + "1 kB\nRss:" +
                           std::string(2 * PROC_READ_BUFFER_SIZE, ' ') + "5 kB\nPss: 6 kB\n"),
                    "5,6,-1,-1,-1,-1,-1,-1,-1,"},
        reader_case{"LongLineNumberEndedByNewline", rollup(ROLLUP_HEADER + "Rss:" + std::string(300, '\t') + "5\n"),
                    "-1,-1,-1,-1,-1,-1,-1,-1,-1,"},
        // The leading thread has ended: the first live thread's summary.
        reader_case{"EmptySummaryReadFromAThread",
                    {{"smaps_rollup", ""},
                     {"task/1", "", entry::directory},
                     {"task/7/smaps_rollup", ""},
                     {"task/8/smaps_rollup", ROLLUP_HEADER + "Rss: 52000 kB\nPss: 51000 kB\n"}},
                    "52000,51000,-1,-1,-1,-1,-1,-1,-1,"},
        reader_case{"SummaryReadFromTheOneOtherThread",
                    {{"smaps_rollup", ""},
                     {"task/1", "", entry::directory},
                     {"task/7/smaps_rollup", ROLLUP_HEADER + "Rss: 3 kB\n"}},
                    "3,-1,-1,-1,-1,-1,-1,-1,-1,"},
        reader_case{"EveryThreadEnded",
                    {{"smaps_rollup", ""}, {"task/1", "", entry::directory}, {"task/7/smaps_rollup", ""}}, FAILS},
        reader_case{"UnreadableSummaryIsNotLookedForInThreads",
                    {{"task/1", "", entry::directory}, {"task/8/smaps_rollup", ROLLUP_HEADER + "Rss: 1 kB\n"}},
                    FAILS}),
    case_name);

// What an earlier file left in the read buffer past the end of this one is
// never taken for its newline.
TEST(MemoryRollupBuffer, FileEndIsNotTakenFromAnEarlierFile)
{
    // Ends right after "12 kB" with no newline. The longer file has the same bytes and then a
    // newline at exactly that offset, so a reader that looked past the end of the shorter one
    // would find the stale newline and then the Swap line.
    const std::string ended = ROLLUP_HEADER + "Pss: 4 kB\nRss: 12 kB";
    const reader_case longer{"Longer", rollup(ended + "\nSwap: 5 kB\n"), "12,4,-1,-1,-1,-1,-1,5,-1,"};
    const reader_case shorter{"Shorter", rollup(ended), "12,4,-1,-1,-1,-1,-1,-1,-1,"};
    // The longer file has to be read first, since it is the one that leaves the bytes behind.
    EXPECT_EQ(run_case(longer, read_memory_rollup), longer.expected);
    // A 5 in the Swap column here would mean that the reader went on into the earlier file's
    // bytes.
    EXPECT_EQ(run_case(shorter, read_memory_rollup), shorter.expected);
}

// The leading thread has ended and one thread's summary cannot be opened:
// the others are read, whatever place the directory lists it in (first, then
// last), so that no verdict hangs on the file system's listing order.
TEST(MemoryRollupThreads, UnopenableSummaryIsPassedOverWhereverListed)
{
    const fake_process_directory directory;
    directory.put("smaps_rollup", "");
    directory.make_directory("task/1");
    for (const char* thread : {"7", "8", "9"}) {
        // Each thread's Rss is its own number, so the column tells which thread's summary was
        // read.
        directory.put(std::string("task/") + thread + "/smaps_rollup", ROLLUP_HEADER + "Rss: " + thread + " kB\n");
    }
    std::vector<std::string> listed;
    DIR* const task = opendir((directory.path() + "/task").c_str());
    ASSERT_NE(task, nullptr);
    while (const dirent* entry = readdir(task)) {
        // Gathers the threads in the order the directory lists them, without the dot entries and
        // without task/1, which has no summary in it.
        if (entry->d_name[0] != '.' && std::string(entry->d_name) != "1") {
            listed.push_back(entry->d_name);
        }
    }
    closedir(task);
    // The checks below use the first, the second and the last entry, which have to be three
    // different threads.
    ASSERT_EQ(listed.size(), 3U);
    const auto summary = [&](const std::string& thread) { return directory.path() + "/task/" + thread + "/smaps_rollup"; };
    const auto rss = [](const std::string& thread) { return thread + ",-1,-1,-1,-1,-1,-1,-1,-1,"; };

    // Moving the summary out makes it impossible to open while its thread directory stays listed.
    // The entries of task itself are not touched, so the order gathered above is expected to hold.
    ASSERT_EQ(rename(summary(listed.front()).c_str(), (directory.path() + "/moved").c_str()), 0);
    // With the first thread's summary gone, the next one in listing order must be taken: for a
    // listing of 8, 7, 9 that is 7.
    EXPECT_EQ(directory.run(read_memory_rollup), rss(listed[1])) << "the first listed thread's cannot be opened";
    // Put back before the next check, so that just one summary is absent at a time.
    ASSERT_EQ(rename((directory.path() + "/moved").c_str(), summary(listed.front()).c_str()), 0);

    ASSERT_EQ(rename(summary(listed.back()).c_str(), (directory.path() + "/moved").c_str()), 0);
    // Here the first listed thread is readable and must be the one shown, although a later one
    // cannot be opened.
    EXPECT_EQ(directory.run(read_memory_rollup), rss(listed.front())) << "the last listed thread's cannot be opened";
}

// --- cgroup ---------------------------------------------------------------

std::vector<entry> cgroup(const std::string& content)
{
    return {{"cgroup", content}};
}

class CgroupPath : public testing::TestWithParam<reader_case> {};

// The column is the path without its leading slash, so the root group and a process with no known
// group both give ",". Only a file that is not there makes the step fail.
TEST_P(CgroupPath, AppendsGroupPath)
{
    EXPECT_EQ(run_case(GetParam(), read_cgroup_path), GetParam().expected);
}

// The order of precedence is a unified group other than the root, then systemd's named hierarchy,
// then an empty column. "1:name=systemd:/s" followed by "0::/u" gives u, while "0::/" beside a
// systemd line gives the systemd path, in either order. Only the first unified line counts, so
// "0::/" and then "0::/second" stays empty. Near misses such as "00::/", "0:,:/" or
// "name=systemdx" must not match. In the case that is both unsafe and cut, 14 shown bytes and 242
// of the p's make up the 256.
INSTANTIATE_TEST_SUITE_P(
    Cases, CgroupPath,
    testing::Values(
        reader_case{"HybridHost",
                    cgroup("12:pids:/user.slice\n4:memory:/user.slice/x\n1:name=systemd:/user.slice\n"
                           "0::/user.slice/user-1000.slice/session-2.scope\n"),
                    "user.slice/user-1000.slice/session-2.scope,"},
        reader_case{"UnifiedOnlyWithoutNewline", cgroup("0::/system.slice/cron.service"), "system.slice/cron.service,"},
        reader_case{"RootGroupGivesEmptyColumn", cgroup(fixture("linux-6.18", "cgroup")), ","},
        reader_case{"Linux6_1", cgroup(fixture("linux-6.1", "cgroup")), "system.slice/guest-helpers.service,"},
        reader_case{"Linux6_1Hybrid", cgroup(fixture("linux-6.1", "cgroup-hybrid")),
                    "system.slice/guest-helpers.service,"},
        reader_case{"Linux6_1Legacy", cgroup(fixture("linux-6.1", "cgroup-legacy")),
                    "system.slice/guest-helpers.service,"},
        reader_case{"Linux6_1HybridUnifiedRoot", cgroup(fixture("linux-6.1", "cgroup-hybrid-unified-root")),
                    "system.slice/named-only.service,"},
        reader_case{"Linux6_12", cgroup(fixture("linux-6.12", "cgroup")), "system.slice/guest-helpers.service,"},
        reader_case{"Linux6_12Hybrid", cgroup(fixture("linux-6.12", "cgroup-hybrid")),
                    "system.slice/guest-helpers.service,"},
        reader_case{"Linux6_12Legacy", cgroup(fixture("linux-6.12", "cgroup-legacy")),
                    "system.slice/guest-helpers.service,"},
        reader_case{"Linux6_12HybridUnifiedRoot", cgroup(fixture("linux-6.12", "cgroup-hybrid-unified-root")),
                    "system.slice/named-only.service,"},
        reader_case{"UnsafeBytesShownAsQuestionMarks", cgroup("0::/" + UNSAFE + KEPT), UNSAFE_SHOWN + KEPT + ","},
        reader_case{"ShortAndLookalikeLinesPassedOver",
                    cgroup("\n0\n0:\n10::/wrong\n0::x\n0:/:/\n0::/right\n"), "right,"},
        reader_case{"FirstUnifiedLineWins", cgroup("0::/first\n0::/second\n"), "first,"},
        reader_case{"OneCharacterHierarchyOtherThanZero", cgroup("1::/wrong\n0::/right\n"), "right,"},
        reader_case{"SystemdLookalikeOfItsLength", cgroup("2:name=systemX:/wrong\n1:name=systemd:/right\n"),
                    "right,"},
        reader_case{"PathWithoutSlashPassedOverWhole", cgroup("0::x0::/wrong\n0::/right\n"), "right,"},
        reader_case{"OneCharacterUnifiedGroupWinsOverSystemd", cgroup("1:name=systemd:/s\n0::/u\n"), "u,"},
        reader_case{"HierarchyOtherThanZeroPassedOver", cgroup("01::/wrong\n00::/wrong\n0::/right\n"), "right,"},
        reader_case{"UnifiedLineHasNoControllerList", cgroup("0:,:/wrong\n0::/right\n"), "right,"},
        // Legacy hierarchies only: systemd's tree, from its named hierarchy.
        reader_case{"LegacyHostGivesSystemdGroup",
                    cgroup("12:pids:/system.slice/sshd.service\n4:memory:/system.slice\n"
                           "1:name=systemd:/system.slice/sshd.service\n"),
                    "system.slice/sshd.service,"},
        reader_case{"LegacyRootGroup", cgroup("12:pids:/\n1:name=systemd:/\n"), ","},
        reader_case{"SystemdAmongOtherControllers", cgroup("3:cpu,name=systemd,cpuacct:/a.slice\n"), "a.slice,"},
        reader_case{"SystemdLookalikesPassedOver",
                    cgroup("5:name=systemdx:/a\n4:xname=systemd:/b\n3:name=system:/c\n2:name=systemd:x\n"
                           "2:name=systemd\n1:name=systemd:/right\n1:name=systemd:/second\n"),
                    "right,"},
        reader_case{"LegacySystemdPathUnsafeAndCut",
                    cgroup("1:name=systemd:/" + UNSAFE + std::string(300, 'p') + "\n"),
                    (UNSAFE_SHOWN + std::string(300, 'p')).substr(0, 256) + ","},
        reader_case{"NoGroupKnownGivesEmptyColumn", cgroup("12:pids:/x\n4:memory:/y\n"), ","},
        reader_case{"Empty", cgroup(""), ","},
        // cgroup2 mounted on a legacy host later shows every process in its
        // root; systemd's hierarchy still tells the group.
        reader_case{"UnifiedRootGivesWayToSystemdGroup",
                    cgroup("1:name=systemd:/system.slice/cron.service\n0::/\n"), "system.slice/cron.service,"},
        reader_case{"UnifiedRootBeforeTheSystemdLine", cgroup("0::/\n1:name=systemd:/system.slice/cron.service\n"),
                    "system.slice/cron.service,"},
        reader_case{"UnifiedGroupWinsOverSystemdGroup",
                    cgroup("1:name=systemd:/system.slice/a.service\n0::/system.slice/b.service\n"),
                    "system.slice/b.service,"},
        reader_case{"SecondUnifiedLineNeverWins", cgroup("0::/\n0::/second\n"), ","},
        // Never written by the kernel: a line ended right after its
        // controllers is passed over, and the next line is read.
        reader_case{"EmptyPathEndsItsLineOnly", cgroup("1:name=systemd:\n0::/right\n"), "right,"},
        reader_case{"Missing", {}, FAILS},
        reader_case{"PathCutTo256", cgroup("0::/" + std::string(300, 'p') + "\n"), std::string(256, 'p') + ","},
        reader_case{"UnifiedLinePastTheFirstBlock",
                    cgroup(std::string(PROC_READ_BUFFER_SIZE + 10, 'x') + "\n0::/late\n"), "late,"}),
    case_name);

// --- status ---------------------------------------------------------------

std::vector<entry> status(const std::string& content)
{
    return {{"status", content}};
}

class ThreadCount : public testing::TestWithParam<reader_case> {};

// Unlike the group path, this column is never left empty: without a usable number the step fails.
TEST_P(ThreadCount, ReadsTheThreadsLine)
{
    EXPECT_EQ(run_case(GetParam(), read_thread_count), GetParam().expected);
}

// A long line is taken in pieces of 255 characters and the key is recognised at the start of a
// piece: after 255 x's "Threads:" is found, after 254 it is not. The number needs white space
// before it and must fit in 32 signed bits, so 2147483647 passes and 2147483648 fails. In the
// "NoNumber" case the search for digits must not run on into the Pid line and take its 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThreadCount,
    testing::Values(
        reader_case{"Linux6_18", status(fixture("linux-6.18", "status")), "1,"},
        reader_case{"Linux6_1", status(fixture("linux-6.1", "status")), "201,"},
        reader_case{"Linux6_12", status(fixture("linux-6.12", "status")), "201,"},
        reader_case{"FirstLine", status("Threads:\t4\nName:\tx\n"), "4,"},
        reader_case{"LastLineUnended", status("Name:\tx\nThreads: 12"), "12,"},
        reader_case{"AfterLongLine", status("Mems_allowed:\t" + std::string(400, '0') + "\nThreads:\t3\n"), "3,"},
        reader_case{"PieceAt255Characters", status(std::string(255, 'x') + "Threads:\t7\n"), "7,"},
        reader_case{"PieceAt510CharactersOfALaterLine",
                    status("Name:\tThreads: 1\n" + std::string(510, 'x') + "Threads:\t8\n"), "8,"},
        reader_case{"NotAtAPieceStart", status(std::string(254, 'x') + "Threads:\t7\n"), FAILS},
        reader_case{"PastTheFirstBlock",
                    status("Groups:\t" + std::string(PROC_READ_BUFFER_SIZE + 100, '1') + "\nThreads:\t9\n"), "9,"},
        reader_case{"KeyCutByABlockEdge", status(first_line_of(PROC_READ_BUFFER_SIZE - 3) + "Threads:\t11\n"), "11,"},
        reader_case{"Missing", status("Name:\tx\nPid:\t3\n"), FAILS},
        reader_case{"NotAtLineStart", status("Name:\tThreads: 5\n"), FAILS},
        reader_case{"KeyNeedsItsColon", status("Threadsz\t5\nThreads\t6\nThreads:\t7\n"), "7,"},
        reader_case{"NoNumber", status("Threads:\t\nPid:\t5\n"), FAILS},
        reader_case{"WordGluedToNumber", status("Threads:5\n"), FAILS},
        reader_case{"Over32Bits", status("Threads:\t2147483648\n"), FAILS},
        reader_case{"Int32Max", status("Threads:\t2147483647\n"), "2147483647,"},
        reader_case{"Int32Min", status("Threads:\t-2147483648\n"), "-2147483648,"},
        reader_case{"BelowInt32Min", status("Threads:\t-2147483649\n"), FAILS},
        reader_case{"Empty", status(""), FAILS},
        reader_case{"ReadError", {{"status", "", entry::directory}}, FAILS},
        reader_case{"NoFile", {}, FAILS}),
    case_name);

// --- comm -----------------------------------------------------------------

std::vector<entry> comm(const std::string& content)
{
    return {{"comm", content}};
}

class CommandName : public testing::TestWithParam<reader_case> {};

// An empty file fails the step, but a file holding just a newline is an empty name and gives ",".
TEST_P(CommandName, AppendsTheNameLessItsNewline)
{
    EXPECT_EQ(run_case(GetParam(), read_command_name), GetParam().expected);
}

// The name ends at the first newline or zero byte and is cut to 62 bytes. The cases with a zero
// byte pass the length to std::string, because a string built from the bare literal would end at
// that byte and never put it in the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandName,
    testing::Values(reader_case{"Plain", comm("bash\n"), "bash,"},
                    reader_case{"SpacesAndParentheses", comm("a) b (c\n"), "a) b (c,"},
                    reader_case{"UnsafeBytesShownAsQuestionMarks", comm(UNSAFE + KEPT + "\n"),
                                UNSAFE_SHOWN + KEPT + ","},
                    reader_case{"OnlyNewlineGivesEmptyColumn", comm("\n"), ","},
                    reader_case{"Empty", comm(""), FAILS},
                    reader_case{"Missing", {}, FAILS},
                    reader_case{"SecondLineIgnored", comm("a\nb\n"), "a,"},
                    reader_case{"NulEndsTheName", comm(std::string("ab\0cd\n", 6)), "a,"},
                    // Never written by the kernel: the name ends before its
                    // first byte, so nothing is left to drop.
                    reader_case{"NulFirstGivesEmptyColumn", comm(std::string("\0ab\n", 4)), ","},
                    reader_case{"LongNameCutTo62", comm(std::string(70, 'n') + "\n"), std::string(62, 'n') + ","}),
    case_name);

// --- stat -----------------------------------------------------------------

// A stat line whose command name is `name`; field 14 = 11, 15 = 22, 22 = 333.
std::string stat_line(const std::string& name)
{
    // The name goes in unescaped, as the test needs: a name like "x) R 1 2 3" forges a closing
    // parenthesis and further fields, and only a reader that counts from the last ')' still gets
    // 11, 22 and 333.
    return "1513 (" + name +
           ") S 1512 1513 1513 0 -1 4194560 10021 496803 0 286 11 22 1274 403 20 0 1 0 333 5365760 976 "
           "18446744073709551615 93876315426816 0\n";
}

// "1 (x) S 4 5 ... last": every field holds its own number, except `field`,
// which holds `value`.
std::string numbered_stat(int field = 0, const std::string& value = "", int last = 23, const char* end = "\n")
{
    std::string line = "1 (x) S";
    // The fixed start holds fields 1 to 3, so the numbering goes on at 4. The default `field` of 0
    // matches none, and every field then holds its own number, which makes a reader that is off by
    // one show it in the result.
    for (int i = 4; i <= last; ++i) {
        // `value` goes in as it is and may hold separators. With "5 " for field 5 the line has two
        // spaces there, which end an empty field, so every later value is one place further on and
        // the reader shows 13, 14 and 21.
        line += " " + (i == field ? value : std::to_string(i));
    }
    return line + end;
}

std::vector<entry> stat(const std::string& content)
{
    return {{"stat", content}};
}

class CpuTimes : public testing::TestWithParam<reader_case> {};

// The three values are user time, system time and start time, in that order and each with its
// comma; if one cannot be read, the step fails as a whole.
TEST_P(CpuTimes, AppendsFields14_15And22)
{
    EXPECT_EQ(run_case(GetParam(), read_cpu_times), GetParam().expected);
}

// Some cases cut this text by position: it starts "1 (x) S", so substr(5) drops the parenthesis,
// substr(6) drops the space after it, and substr(3) keeps everything from the name on. In
// "AsLargeAsAccepted" the 3 bytes of "1 (", the STAT_CAPACITY - size filler bytes and the
// remaining size - 3 add up to exactly STAT_CAPACITY; one more byte must fail.
const std::string NUMBERED = numbered_stat();

// A time may have up to 20 digits and is held at the largest signed 64-bit value:
// 18446744073709551615 shows as 9223372036854775807, while 21 digits fail. A field that is passed
// over may have 63 characters but not 64. Field 22 may end at the end of the file, yet a newline
// straight after it fails, so the normal line used here goes on to field 23.
INSTANTIATE_TEST_SUITE_P(
    Cases, CpuTimes,
    testing::Values(
        reader_case{"Linux6_18", stat(fixture("linux-6.18", "stat")), "6,8,2777,"},
        reader_case{"Linux6_1", stat(fixture("linux-6.1", "stat")), "0,7,276,"},
        reader_case{"Linux6_12", stat(fixture("linux-6.12", "stat")), "1,10,452,"},
        reader_case{"Numbered", stat(NUMBERED), "14,15,22,"},
        reader_case{"NameWithSpace", stat(stat_line("Web Content")), "11,22,333,"},
        reader_case{"NameWithParentheses", stat(stat_line("a) b (c")), "11,22,333,"},
        reader_case{"NameForgingFields", stat(stat_line("x) R 1 2 3 4 5 6 7 8 9 10 99 99")), "11,22,333,"},
        reader_case{"NameWithNewline", stat(stat_line("a\nb")), "11,22,333,"},
        reader_case{"EmptyName", stat(stat_line("")), "11,22,333,"},
        reader_case{"Exactly22FieldsAtEndOfFile", stat(numbered_stat(0, "", 22, "")), "14,15,22,"},
        reader_case{"Exactly22FieldsThenNewline", stat(numbered_stat(0, "", 22, "\n")), FAILS},
        reader_case{"CutAfterField20", stat(numbered_stat(0, "", 20)), FAILS},
        reader_case{"LeadingZerosDropped", stat(numbered_stat(14, "00014")), "14,15,22,"},
        reader_case{"Field14Over20Digits", stat(numbered_stat(14, "123456789012345678901")), FAILS},
        reader_case{"TimeAboveInt64Saturates", stat(numbered_stat(14, "18446744073709551615")),
                    "9223372036854775807,15,22,"},
        // Past 32 bits, which a 32-bit long would wrap: a host up 500 days
        // at 100 Hz has a start time of 4,320,000,000 ticks.
        reader_case{"UTimeAbove32Bits", stat(numbered_stat(14, "4294967296")), "4294967296,15,22,"},
        reader_case{"STimeAbove32Bits", stat(numbered_stat(15, "8589934597")), "14,8589934597,22,"},
        reader_case{"StartTimeAbove32Bits", stat(numbered_stat(22, "4320000000")), "14,15,4320000000,"},
        reader_case{"StartTimeAtInt64Max", stat(numbered_stat(22, "9223372036854775807")),
                    "14,15,9223372036854775807,"},
        reader_case{"StartTimeAboveInt64MaxSaturates", stat(numbered_stat(22, "9223372036854775808")),
                    "14,15,9223372036854775807,"},
        reader_case{"SkippedField63Characters", stat(numbered_stat(12, std::string(63, '1'))), "14,15,22,"},
        reader_case{"SkippedField64Characters", stat(numbered_stat(12, std::string(64, '1'))), FAILS},
        // Fields are ended by single spaces: two spaces end an empty field,
        // and a tab is part of a field.
        reader_case{"DoubleSpaceEndsAnEmptyField", stat(numbered_stat(5, "5 ")), "13,14,21,"},
        reader_case{"TabInsideASkippedField", stat(numbered_stat(5, "5\t5")), "14,15,22,"},
        reader_case{"NewlineInASkippedFieldFails", stat(numbered_stat(5, "5\n5")), FAILS},
        reader_case{"EndOfFileInASkippedFieldFails", stat(numbered_stat(0, "", 12, "")), FAILS},
        reader_case{"NegativeTime", stat(numbered_stat(14, "-14")), FAILS},
        reader_case{"TabEndsATime", stat(numbered_stat(14, "14\t")), "14,15,22,"},
        reader_case{"NoClosingParenthesis", stat("1 (x" + NUMBERED.substr(5)), FAILS},
        reader_case{"NoSpaceAfterName", stat("1 (x)" + NUMBERED.substr(6)), FAILS},
        reader_case{"Empty", stat(""), FAILS},
        reader_case{"Missing", {}, FAILS},
        reader_case{"ReadError", {{"stat", "", entry::directory}}, FAILS},
        reader_case{"AsLargeAsAccepted",
                    stat("1 (" + std::string(STAT_CAPACITY - NUMBERED.size(), 'n') + NUMBERED.substr(3)),
                    "14,15,22,"},
        reader_case{"LargerThanAccepted",
                    stat("1 (" + std::string(STAT_CAPACITY - NUMBERED.size() + 1, 'n') + NUMBERED.substr(3)),
                    FAILS}),
    case_name);

// --- exe ------------------------------------------------------------------

std::vector<entry> exe(const std::string& target)
{
    // The target need not exist, since it is the link's own text that is read; that is why names
    // such as "/gone/away (deleted)" can be used.
    return {{"exe", target, entry::link}};
}

class ExePath : public testing::TestWithParam<reader_case> {};

// Exe is the last column, so the expected text has no comma after it, and the newline is not the
// step's to add.
TEST_P(ExePath, AppendsTheLinkTarget)
{
    EXPECT_EQ(run_case(GetParam(), read_exe_path), GetParam().expected);
}

// Commas in a path are kept, which is harmless only because no column follows. A newline or
// carriage return becomes '?', so a path cannot start a report line of its own. Without a link in
// the directory itself the threads are tried: task/1 and task/7 have none, so the one in task/8 is
// shown, and when no thread has one the step fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExePath,
    testing::Values(
        reader_case{"Plain", exe("/usr/bin/bash"), "/usr/bin/bash"},
        reader_case{"DeletedFileShownAsTheKernelGivesIt", exe("/gone/away (deleted)"), "/gone/away (deleted)"},
        reader_case{"UnsafeBytesShownAsQuestionMarks", exe("/tmp/" + UNSAFE + KEPT), "/tmp/" + UNSAFE_SHOWN + KEPT},
        reader_case{"ForgedLineStaysInItsColumn", exe("/tmp/x\n1,1,1,1,1,1,1,1,1,,1,1,forged,0,0,0,/y\r2,2"),
                    "/tmp/x?1,1,1,1,1,1,1,1,1,,1,1,forged,0,0,0,/y?2,2"},
        reader_case{"OneCharacterTarget", exe("x"), "x"},
        reader_case{"MissingLinkFails", {}, FAILS},
        // The leading thread has ended: the first live thread's link.
        reader_case{"MissingLinkReadFromAThread",
                    {{"task/1", "", entry::directory},
                     {"task/7", "", entry::directory},
                     {"task/8/exe", "/opt/server", entry::link}},
                    "/opt/server"},
        reader_case{"NoThreadHasALink",
                    {{"task/1", "", entry::directory}, {"task/7", "", entry::directory}}, FAILS},
        reader_case{"NoThreadOfSeveralHasALink",
                    {{"task/1", "", entry::directory},
                     {"task/7", "", entry::directory},
                     {"task/8", "", entry::directory},
                     {"task/9", "", entry::directory}},
                    FAILS}),
    case_name);

// The room the line has left, counting the newline's and the terminator's:
// the target is cut to that room less two, and with two bytes or fewer left
// the step fails.
struct exe_room_case {
    std::size_t remaining;
    const char* target;
    // The text expected after what the line already held, or nullopt where the step must fail.
    columns shown;
};

TEST(ExePathRoom, TargetCutToTheRoomLessTwo)
{
    // Worked through: 3 bytes left give room for 1, so "/abc" shows as "/"; 5 give room for 3, and
    // "/a" fits whole; 6 give room for 4, and "/abcdef" becomes "/abc". With 2 there is no room
    // for even one byte.
    for (const exe_room_case& row : {exe_room_case{2, "/abc", FAILS}, exe_room_case{3, "/abc", "/"},
                                     exe_room_case{5, "/a", "/a"}, exe_room_case{6, "/abcdef", "/abc"}}) {
        SCOPED_TRACE(row.remaining);
        const fake_process_directory directory;
        directory.link("exe", row.target);
        // Fills the line until exactly `remaining` bytes of LINE_CAPACITY are left, in place of
        // the columns that earlier steps would have written.
        const std::string before(LINE_CAPACITY - row.remaining, 'c');
        // run() gives back the whole line, so the filler is expected in front of the path, which
        // also shows that the step left it unchanged.
        EXPECT_EQ(directory.run(read_exe_path, before), row.shown ? columns(before + *row.shown) : FAILS);
    }
}

// An unprivileged user cannot search the directory, so reading the link is
// refused (EACCES); the column stays empty and the step succeeds.
TEST(ExePathRefused, LeavesTheColumnEmpty)
{
    const fake_process_directory directory;
    directory.link("exe", "/usr/bin/true");
    ASSERT_EQ(chmod(directory.path().c_str(), 0), 0);

    // Runs in a child because a process that gives up root this way cannot take it back, and the
    // test program has to go on as it was.
    const child_end end = wait_for_child(start_child({}, [&] {
        // Root is not held back by the directory's mode, so it must change user first. The group
        // goes before the user, as after setuid the process may no longer change its group.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            return 10;
        }
        // The verdict leaves the child as its exit status: 0 when the line is still just "x,", 12
        // when it is not, and 10 from above when the user could not be changed.
        return directory.run(read_exe_path, "x,") == columns("x,") ? 0 : 12;
    }));
    // EXPECT and not ASSERT, so that the mode is restored below even when this check fails;
    // without search permission the directory could not be cleared by an ordinary user.
    EXPECT_EQ(end.exit_status, 0) << "signal " << end.signal;
    ASSERT_EQ(chmod(directory.path().c_str(), 0755), 0);
}

// --- the edge of a read block ---------------------------------------------

// A file read in blocks of PROC_READ_BUFFER_SIZE bytes, its longest line or
// its key placed so that the block's edge falls at each of its first
// `offsets` bytes in turn: lines the reader passes over (`pad`, as many bytes
// as it is given), then `body`, which starts `offset` bytes before the edge.
struct edge_case {
    const char* name;
    record_step step;
    const char* file;
    // Must return exactly as many bytes as it is given and end in a newline, or the body would not
    // start at the intended distance from the edge.
    std::string (*pad)(std::size_t bytes);
    std::string body;
    // The largest distance tried. Zero is tried as well, so the step runs offsets + 1 times.
    std::size_t offsets;
    std::string expected;
};

void PrintTo(const edge_case& c, std::ostream* os)
{
    *os << c.name;
}

std::string rollup_pad(std::size_t bytes)
{
    const std::string key = "Referenced:";
    // The blanks make up whatever the header, the key and the 5 bytes of "0 kB\n" leave, so the
    // total is exactly `bytes`. `bytes` must be at least those three lengths together, or the
    // subtraction wraps round.
    return ROLLUP_HEADER + key + std::string(bytes - ROLLUP_HEADER.size() - key.size() - 5, ' ') + "0 kB\n";
}

// Groups of 2,000 supplementary groups, then the key where a piece of 255
// characters begins: a piece that crosses the edge is cut at its own length.
std::string groups_then_key()
{
    std::string groups = "Groups:\t";
    // Adds groups until the line has at least 55 * 255 = 14025 bytes; the exact length is set
    // afterwards.
    for (int group = 1000; groups.size() < 55 * 255; ++group) {
        groups += std::to_string(group) + " ";
    }
    // Cuts the line at a multiple of 255, perhaps in the middle of a number, so that "Threads:"
    // begins the 56th piece. It is not at the start of a line, so only a reader whose pieces keep
    // their full length across block edges will find it.
    groups.resize(55 * 255);
    return groups + "Threads:\t7\n";
}

class BlockEdge : public testing::TestWithParam<edge_case> {};

TEST_P(BlockEdge, EveryOffsetOfTheLineReadsTheSame)
{
    const edge_case& c = GetParam();
    // At offset 0 the body starts right at the edge, in the second block; with each further step
    // one more of its bytes falls in the first block.
    for (std::size_t offset = 0; offset <= c.offsets; ++offset) {
        SCOPED_TRACE(offset);
        const fake_process_directory directory;
        // The padding shrinks as the offset grows, which moves the body and leaves the edge where
        // it is. The expected columns are the same for all offsets.
        directory.put(c.file, c.pad(PROC_READ_BUFFER_SIZE - offset) + c.body);
        EXPECT_EQ(directory.run(c.step), c.expected);
    }
}

// The path is longer than the 256 bytes that are shown, so the edge also passes through the part
// that is dropped and through the newline, 305 bytes in all.
const std::string LONGEST_GROUP_LINE = "0::/" + std::string(300, 'p') + "\n";
// The keys are not in column order: Private_Dirty comes first in the file but is the seventh
// column, hence "5,-1,-1,-1,-1,-1,7,-1,-1,".
const std::string ROLLUP_KEYS = "Private_Dirty:        7 kB\nRss:  5 kB\n";

// The offsets cover the whole body in the first three cases; 12 is the length of "Threads:\t12\n".
// The groups line is far longer, and 255 offsets are enough there, because they move the edge
// through every position of a piece.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockEdge,
    testing::Values(edge_case{"MemoryRollupKeys", read_memory_rollup, "smaps_rollup", rollup_pad, ROLLUP_KEYS,
                              ROLLUP_KEYS.size(), "5,-1,-1,-1,-1,-1,7,-1,-1,"},
                    edge_case{"CgroupLongestPath", read_cgroup_path, "cgroup", first_line_of, LONGEST_GROUP_LINE,
                              LONGEST_GROUP_LINE.size(), std::string(256, 'p') + ","},
                    edge_case{"ThreadCountKey", read_thread_count, "status", first_line_of, "Threads:\t12\n", 12,
                              "12,"},
                    edge_case{"ThreadCountGroupsLine", read_thread_count, "status", first_line_of, groups_then_key(),
                              255, "7,"}),
    [](const testing::TestParamInfo<edge_case>& info) { return std::string(info.param.name); });

// --- the text columns' bytes --------------------------------------------

// A name's bytes and the text Cgroup, Comm and Exe show for them: well-formed
// UTF-8 from U+00A0 up stays; every byte that is not part of a well-formed
// character, and both bytes of a C1 control, become '?', one for one.
struct text_case {
    const char* name;
    std::string bytes;
    // As long as `bytes` in every case, since replacement is byte for byte and nothing is dropped
    // or added.
    std::string shown;
};

void PrintTo(const text_case& c, std::ostream* os)
{
    *os << c.name;
}

class TextColumns : public testing::TestWithParam<text_case> {};

// Sends the same bytes through three readers, so the columns cannot come to differ in what they
// replace.
TEST_P(TextColumns, ShowWellFormedUtf8WithoutControls)
{
    const text_case& c = GetParam();
    // The case name and the expected columns of these temporary cases are not looked at, so they
    // are left empty; only the entries count. The bytes must hold no newline or zero byte and stay
    // within 62 bytes, or the command name would end early.
    EXPECT_EQ(run_case({"", cgroup("0::/" + c.bytes + "\n"), {}}, read_cgroup_path), c.shown + ",");
    EXPECT_EQ(run_case({"", comm(c.bytes + "\n"), {}}, read_command_name), c.shown + ",");
    EXPECT_EQ(run_case({"", exe("/" + c.bytes), {}}, read_exe_path), "/" + c.shown);
}

// After a broken sequence the reader starts again at the next byte that can begin a character:
// "\xe2\x82\xc3\xa9" gives two question marks and then the whole é, and "\xf0\x9f\x98x" gives
// three and then the x. In the case just outside the continuation range nothing survives: \x7f is
// a control byte itself and a left-over \x80 begins no character, so all 24 bytes are replaced.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextColumns,
    testing::Values(
        // é € 中 and an emoji (U+1F600): two, three and four bytes.
        text_case{"CharactersKept", "\xc3\xa9\xe2\x82\xac\xe4\xb8\xad\xf0\x9f\x98\x80",
                  "\xc3\xa9\xe2\x82\xac\xe4\xb8\xad\xf0\x9f\x98\x80"},
        text_case{"Latin1", "\xe9t\xe9", "?t?"},
        text_case{"BytesNeverInUtf8", "\xff\xfe\xc0\xc1\xf5\xf8", "??????"},
        text_case{"LoneContinuationBytes", "a\x80" "b\xbf", "a?b?"},
        text_case{"OverlongTwoBytes", "\xc0\xaf\xc1\xbf", "????"},
        text_case{"OverlongThreeBytes", "\xe0\x9f\xbf", "???"},
        text_case{"OverlongFourBytes", "\xf0\x8f\xbf\xbf", "????"},
        text_case{"Surrogates", "\xed\xa0\x80\xed\xbf\xbf", "??????"},
        text_case{"AboveU10FFFF", "\xf4\x90\x80\x80\xf5\x80\x80\x80", "????????"},
        text_case{"RangeEdgesKept", "\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
                  "\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
        // Each second byte's range, and the continuation bytes', at its
        // edges and just outside them.
        text_case{"ContinuationRangeEdgesKept",
                  "\xc3\x80\xc3\xbf\xdf\xbf\xe1\x80\x80\xe1\xbf\xbf\xf1\x80\x80\x80\xf1\xbf\xbf\xbf",
                  "\xc3\x80\xc3\xbf\xdf\xbf\xe1\x80\x80\xe1\xbf\xbf\xf1\x80\x80\x80\xf1\xbf\xbf\xbf"},
        text_case{"ContinuationJustOutsideItsRange",
                  "\xc3\x7f\xc3\xc0" "\xe1\x7f\x80\xe1\xc0\x80\xe1\x80\x7f\xe1\x80\xc0" "\xf1\x7f\x80\x80\xf1\xc0\x80\x80",
                  std::string(24, '?')},
        text_case{"TruncatedBeforeACharacter", "\xe2\x82\xc3\xa9", "??\xc3\xa9"},
        text_case{"TruncatedBeforeAscii", "\xf0\x9f\x98x\xe2\x82", "???x??"},
        text_case{"C1ControlCsi", "\xc2\x9b[2J", "??[2J"},
        text_case{"C1ControlEdges", "\xc2\x80\xc2\x9f", "????"},
        text_case{"NoBreakSpaceKept", "\xc2\xa0", "\xc2\xa0"},
        text_case{"NonCharacterKept", "\xef\xbf\xbf", "\xef\xbf\xbf"}),
    [](const testing::TestParamInfo<text_case>& info) { return std::string(info.param.name); });

// A cut that splits a character leaves a '?' for each of its bytes that
// remain. Each text column, a character that the cut may split, and the
// bytes of the column the cut leaves: the control group path is cut at 256
// bytes, the command name at 62, and the executable path at the line's byte
// budget, of which 217 bytes are left after the most (511) the columns before
// it can take, so that with its newline the line takes LINE_WIDTH bytes.
struct cut_case {
    const char* name;
    record_step step;
    const char* file;  // "exe" is a link
    // Has to be a well-formed character of several bytes, so that a cut can fall inside it.
    std::string character;
    // Counts the bytes of the column's own text, without the "0::/" of a cgroup line and without
    // the comma.
    std::size_t kept;
    // What the step writes after the text: a comma, or nothing for Exe.
    std::string column_end;
};

void PrintTo(const cut_case& c, std::ostream* os)
{
    *os << c.name;
}

class TextColumnCut : public testing::TestWithParam<cut_case> {};

TEST_P(TextColumnCut, InsideACharacterLeavesAQuestionMarkPerByte)
{
    const cut_case& c = GetParam();
    // Only Exe is cut by what is left of the line, so only it needs the longest possible columns
    // in front; the other two have limits of their own.
    const std::string columns_before = c.step == read_exe_path ? std::string(511, 'c') : "";
    for (std::size_t remain = 0; remain <= c.character.size(); ++remain) {
        SCOPED_TRACE(remain);
        std::string lead(c.kept - remain, 'p');
        // Only a complete character is shown as it is; any part of one turns into a question mark
        // per byte, and with 0 remaining that is an empty string.
        const std::string shown = remain == c.character.size() ? c.character : std::string(remain, '?');
        const fake_process_directory directory;
        if (c.step == read_exe_path) {
            // Replaces a p and does not add a byte, so the link looks like an absolute path and
            // the cut stays where it was computed.
            lead[0] = '/';
            // Text after the character makes sure that the target really is longer than the room,
            // even when the whole character fits; the q in the other two files does the same.
            directory.link(c.file, lead + c.character + "tail");
        } else if (c.step == read_cgroup_path) {
            // The four bytes "0::/" come on top of the lead, as they are not part of the column
            // and do not count towards its limit.
            directory.put(c.file, "0::/" + lead + c.character + "q\n");
        } else {
            directory.put(c.file, lead + c.character + "q\n");
        }
        // The text after the character must not appear, so this also fails if the cut comes even
        // one byte late.
        EXPECT_EQ(directory.run(c.step, columns_before), columns_before + lead + shown + c.column_end);
    }
}

// The limits come from the readers' own constants, so the cases follow when one of them changes.
// For Exe the newline and the terminator take 2 bytes of LINE_CAPACITY and the columns in front
// take 511, the same number that the test puts there; the two have to be changed together.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextColumnCut,
    testing::Values(cut_case{"GroupPath", read_cgroup_path, "cgroup", "\xe2\x82\xac", CGROUP_PATH_MAX, ","},
                    cut_case{"CommandName", read_command_name, "comm", "\xe4\xb8\xad", COMMAND_READ_MAX - 1, ","},
                    cut_case{"ExePath", read_exe_path, "exe", "\xe4\xb8\xad", LINE_CAPACITY - 2 - 511, ""}),
    [](const testing::TestParamInfo<cut_case>& info) { return std::string(info.param.name); });

}  // namespace
