// Each reader's parsing fed file contents as bytes, and the columns it appends.
#include <cerrno>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "procfs/cgroup.hpp"
#include "procfs/command_name.hpp"
#include "procfs/cpu_times.hpp"
#include "procfs/exe_path.hpp"
#include "procfs/memory_rollup.hpp"
#include "procfs/thread_count.hpp"
#include "test_support.hpp"

namespace {

using columns = std::optional<std::string>;  // nullopt: the step fails
const columns FAILS = std::nullopt;

struct reader_case {
    const char* name;
    std::string input;
    columns expected;
};

std::string case_name(const testing::TestParamInfo<reader_case>& info)
{
    return info.param.name;
}

// Keeps test names short in listings.
void PrintTo(const reader_case& c, std::ostream* os)
{
    *os << c.name;
}

std::string fixture(const char* kernel, const char* file)
{
    return read_file(std::string(PMR_FIXTURE_DIR) + "/" + kernel + "/" + file);
}

// Parses `input` with `parse` into a record and appends it with `append`.
template <typename Record, typename Parse, typename Append>
columns run_reader(const std::string& input, Parse parse, Append append)
{
    const test_stream stream = memory_stream(input);
    Record record{};
    if (!parse(stream.get(), record)) {
        return FAILS;
    }
    line_buffer line;
    line_reset(line);
    if (!append(line, record)) {
        return FAILS;
    }
    return std::string(line_text(line));
}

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

class MemoryRollup : public testing::TestWithParam<reader_case> {};

TEST_P(MemoryRollup, AppendsNineCounters)
{
    EXPECT_EQ(run_reader<memory_rollup>(GetParam().input, parse_memory_rollup, append_memory_rollup),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryRollup,
    testing::Values(
        reader_case{"Linux6_18", fixture("linux-6.18", "smaps_rollup"), "4280,2236,720,2436,864,636,344,0,0,"},
        reader_case{"Linux5WithoutPssDirty", ROLLUP_LINUX_5, "884,200,-1,700,0,84,100,12,6,"},
        reader_case{"OnlyFirstLine", ROLLUP_HEADER, "-1,-1,-1,-1,-1,-1,-1,-1,-1,"},
        reader_case{"Empty", "", FAILS},
        reader_case{"FirstLineUnended", "5561486c2000-7fff06e07000 ---p", FAILS},
        reader_case{"ReverseOrder",
                    ROLLUP_HEADER + "SwapPss: 9 kB\nSwap: 8 kB\nPrivate_Dirty: 7 kB\nPrivate_Clean: 6 kB\n"
                                    "Shared_Dirty: 5 kB\nShared_Clean: 4 kB\nPss_Dirty: 3 kB\nPss: 2 kB\nRss: 1 kB\n",
                    "1,2,3,4,5,6,7,8,9,"},
        reader_case{"SuffixedKeysMatchOnlyExactly",
                    ROLLUP_HEADER + "Pss_Anon: 50 kB\nRss_x: 51 kB\nSwapPss: 6 kB\nSwap: 5 kB\nrss: 52 kB\n",
                    "-1,-1,-1,-1,-1,-1,-1,5,6,"},
        reader_case{"ElevenDigitsStopTheReading",
                    ROLLUP_HEADER + "Rss: 10 kB\nPss: 12345678901 kB\nPss_Dirty: 3 kB\n",
                    "10,-1,-1,-1,-1,-1,-1,-1,-1,"},
        reader_case{"NumberEndedByNewlineStops", ROLLUP_HEADER + "Rss: 10 kB\nPss: 11\nPss_Dirty: 3 kB\n",
                    "10,-1,-1,-1,-1,-1,-1,-1,-1,"},
        reader_case{"BlankLineStops", ROLLUP_HEADER + "Rss: 10 kB\n\nPss: 11 kB\n", "10,-1,-1,-1,-1,-1,-1,-1,-1,"},
        reader_case{"NegativeValueStops", ROLLUP_HEADER + "Rss: -10 kB\nPss: 11 kB\n",
                    "-1,-1,-1,-1,-1,-1,-1,-1,-1,"},
        reader_case{"KeyOf19CharactersIsSkipped", ROLLUP_HEADER + "ABCDEFGHIJKLMNOPQRS: 1 kB\nRss: 10 kB\n",
                    "10,-1,-1,-1,-1,-1,-1,-1,-1,"},
        reader_case{"LineWithoutColonIn20Stops", ROLLUP_HEADER + "ABCDEFGHIJKLMNOPQRST: 1 kB\nRss: 10 kB\n",
                    "-1,-1,-1,-1,-1,-1,-1,-1,-1,"},
        reader_case{"LastOccurrenceWins", ROLLUP_HEADER + "Rss: 10 kB\nRss: 20 kB\n", "20,-1,-1,-1,-1,-1,-1,-1,-1,"},
        reader_case{"TenDigitValuesStayExact",
                    ROLLUP_HEADER + "Rss: 2147483648 kB\nPss: 4294967295 kB\nPss_Dirty: 9999999999 kB\n"
                                    "Shared_Clean: 0000000042 kB\n",
                    "2147483648,4294967295,9999999999,42,-1,-1,-1,-1,-1,"},
        reader_case{"UnitMissingAtEndOfFile", ROLLUP_HEADER + "Rss:\t77", "77,-1,-1,-1,-1,-1,-1,-1,-1,"}),
    case_name);

// --- cgroup ---------------------------------------------------------------

class CgroupPath : public testing::TestWithParam<reader_case> {};

TEST_P(CgroupPath, AppendsUnifiedGroupPath)
{
    EXPECT_EQ(run_reader<cgroup_path>(GetParam().input, parse_cgroup_path, append_cgroup_path),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CgroupPath,
    testing::Values(
        reader_case{"HybridHost", "12:pids:/user.slice\n4:memory:/user.slice/x\n1:name=systemd:/user.slice\n"
                                  "0::/user.slice/user-1000.slice/session-2.scope\n",
                    "user.slice/user-1000.slice/session-2.scope,"},
        reader_case{"UnifiedOnlyWithoutNewline", "0::/system.slice/cron.service", "system.slice/cron.service,"},
        reader_case{"RootGroupGivesEmptyColumn", fixture("linux-6.18", "cgroup"), ","},
        reader_case{"CommaStays", "0::/a,b\n", "a,b,"},
        reader_case{"ShortAndLookalikeLinesPassedOver", "\n0\n0:\n10::/wrong\n0::x\n0:/:/\n0::/right\n", "right,"},
        reader_case{"FirstUnifiedLineWins", "0::/first\n0::/second\n", "first,"},
        reader_case{"LegacyOnly", "12:pids:/\n1:name=systemd:/\n", FAILS},
        reader_case{"Empty", "", FAILS},
        reader_case{"PathCutTo256", "0::/" + std::string(300, 'p') + "\n", std::string(256, 'p') + ","}),
    case_name);

// --- status ---------------------------------------------------------------

class ThreadCount : public testing::TestWithParam<reader_case> {};

TEST_P(ThreadCount, ReadsTheThreadsLine)
{
    EXPECT_EQ(run_reader<std::int32_t>(GetParam().input, parse_thread_count, append_thread_count),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThreadCount,
    testing::Values(reader_case{"Linux6_18", fixture("linux-6.18", "status"), "1,"},
                    reader_case{"FirstLine", "Threads:\t4\nName:\tx\n", "4,"},
                    reader_case{"LastLineUnended", "Name:\tx\nThreads: 12", "12,"},
                    reader_case{"AfterLongLine", "Mems_allowed:\t" + std::string(400, '0') + "\nThreads:\t3\n", "3,"},
                    reader_case{"PieceAt255Characters", std::string(255, 'x') + "Threads:\t7\n", "7,"},
                    reader_case{"Missing", "Name:\tx\nPid:\t3\n", FAILS},
                    reader_case{"NotAtLineStart", "Name:\tThreads: 5\n", FAILS},
                    reader_case{"NoNumber", "Threads:\t\nPid:\t5\n", FAILS},
                    reader_case{"WordGluedToNumber", "Threads:5\n", FAILS},
                    reader_case{"Over32Bits", "Threads:\t2147483648\n", FAILS},
                    reader_case{"Empty", "", FAILS}),
    case_name);

// --- comm -----------------------------------------------------------------

class CommandName : public testing::TestWithParam<reader_case> {};

TEST_P(CommandName, AppendsTheNameLessItsNewline)
{
    EXPECT_EQ(run_reader<command_name>(GetParam().input, parse_command_name, append_command_name),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandName,
    testing::Values(reader_case{"Plain", "bash\n", "bash,"},
                    reader_case{"SpacesAndParentheses", "a) b (c\n", "a) b (c,"},
                    reader_case{"CommaStays", "comma,name\n", "comma,name,"},
                    reader_case{"OnlyNewlineGivesEmptyColumn", "\n", ","},
                    reader_case{"Empty", "", FAILS},
                    reader_case{"SecondLineIgnored", "a\nb\n", "a,"},
                    reader_case{"LongNameCutTo62", std::string(70, 'n') + "\n", std::string(62, 'n') + ","}),
    case_name);

// --- stat -----------------------------------------------------------------

// A stat line whose command name is `name`; field 14 = 11, 15 = 22, 22 = 333.
std::string stat_line(const std::string& name)
{
    return "1513 (" + name +
           ") S 1512 1513 1513 0 -1 4194560 10021 496803 0 286 11 22 1274 403 20 0 1 0 333 5365760 976 "
           "18446744073709551615 93876315426816 0\n";
}

class CpuTimes : public testing::TestWithParam<reader_case> {};

TEST_P(CpuTimes, AppendsFields14_15And22)
{
    EXPECT_EQ(run_reader<cpu_times>(GetParam().input, parse_cpu_times, append_cpu_times), GetParam().expected);
}

// "1 (x) S 4 5 ... last": every field holds its own number, except `field`,
// which holds `value`.
std::string numbered_stat(int field = 0, const std::string& value = "", int last = 23, const char* end = "\n")
{
    std::string line = "1 (x) S";
    for (int i = 4; i <= last; ++i) {
        line += " " + (i == field ? value : std::to_string(i));
    }
    return line + end;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CpuTimes,
    testing::Values(
        reader_case{"Linux6_18", fixture("linux-6.18", "stat"), "6,8,2777,"},
        reader_case{"Numbered", numbered_stat(), "14,15,22,"},
        reader_case{"NameWithSpace", stat_line("Web Content"), "11,22,333,"},
        reader_case{"NameWithParentheses", stat_line("a) b (c"), "11,22,333,"},
        reader_case{"NameForgingFields", stat_line("x) R 1 2 3 4 5 6 7 8 9 10 99 99"), "11,22,333,"},
        reader_case{"NameWithNewline", stat_line("a\nb"), "11,22,333,"},
        reader_case{"EmptyName", stat_line(""), "11,22,333,"},
        reader_case{"Exactly22FieldsAtEndOfFile", numbered_stat(0, "", 22, ""), "14,15,22,"},
        reader_case{"Exactly22FieldsThenNewline", numbered_stat(0, "", 22, "\n"), FAILS},
        reader_case{"CutAfterField20", numbered_stat(0, "", 20), FAILS},
        reader_case{"LeadingZerosDropped", numbered_stat(14, "00014"), "14,15,22,"},
        reader_case{"Field14Over20Digits", numbered_stat(14, "123456789012345678901"), FAILS},
        reader_case{"TimeAboveInt64Saturates", numbered_stat(14, "18446744073709551615"),
                    "9223372036854775807,15,22,"},
        reader_case{"SkippedField63Characters", numbered_stat(12, std::string(63, '1')), "14,15,22,"},
        reader_case{"SkippedField64Characters", numbered_stat(12, std::string(64, '1')), FAILS},
        reader_case{"NegativeTime", numbered_stat(14, "-14"), FAILS},
        reader_case{"TabEndsATime", numbered_stat(14, "14\t"), "14,15,22,"},
        reader_case{"NoClosingParenthesis", "1 (x" + numbered_stat().substr(5), FAILS},
        reader_case{"NoSpaceAfterName", "1 (x)" + numbered_stat().substr(6), FAILS},
        reader_case{"Empty", "", FAILS},
        reader_case{"LargerThanAnyStatFile", stat_line(std::string(STAT_CAPACITY, 'n')), FAILS}),
    case_name);

// --- exe ------------------------------------------------------------------

TEST(ExePath, ReplacesLineBreaksAndKeepsEverythingElse)
{
    line_buffer line;
    line_reset(line);
    std::string target = "/tmp/a,b\n1,2,3\r/evil (deleted)";
    ASSERT_TRUE(append_exe_path(line, target.data(), target.size()));
    EXPECT_EQ(std::string(line_text(line)), "/tmp/a,b?1,2,3?/evil (deleted)");
}

TEST(ExePath, EmptyTargetAppendsNothing)
{
    line_buffer line;
    line_reset(line);
    ASSERT_TRUE(line_append(line, "x,"));
    char empty[1] = {'\0'};
    ASSERT_TRUE(append_exe_path(line, empty, 0));
    EXPECT_EQ(std::string(line_text(line)), "x,");
}

TEST(ExePath, LongTargetIsCutSoTheWholeLineTakes729Bytes)
{
    line_buffer line;
    line_reset(line);
    const std::string columns(511, 'c');  // the most the columns before Exe can take
    ASSERT_TRUE(line_append(line, "%s", columns.c_str()));
    std::string target = "/" + std::string(EXE_TARGET_MAX - 1, 'e');
    ASSERT_TRUE(append_exe_path(line, target.data(), target.size()));
    ASSERT_TRUE(line_append(line, "\n"));
    const std::string text = line_text(line);
    EXPECT_EQ(text.size(), LINE_CAPACITY - 1);
    EXPECT_EQ(text, columns + "/" + std::string(LINE_CAPACITY - 1 - 511 - 2, 'e') + "\n");
}

// Runs read_exe_path in a child that cannot search the link's folder (as an
// unprivileged user when the tests run as root).
TEST(ExePath, RefusedLinkLeavesTheColumnEmptyAndMissingLinkFails)
{
    const temp_dir dir("/tmp/p");
    const std::string locked = dir.path() + "/l";
    ASSERT_EQ(mkdir(locked.c_str(), 0700), 0);
    ASSERT_EQ(symlink("/usr/bin/true", (locked + "/exe").c_str()), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // read_exe_path looks under /proc: reach the folders from there.
    const std::string via_proc = ".." + dir.path();

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(10);
        }
        line_buffer line;
        line_reset(line);
        if (!line_append(line, "x,")) {
            _exit(11);
        }
        const bool refused_ok = read_exe_path((via_proc + "/l").c_str(), line);
        const bool unchanged = std::string(line_text(line)) == "x,";
        const bool missing_fails = !read_exe_path((via_proc + "/missing").c_str(), line);
        _exit(refused_ok && unchanged && missing_fails ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
