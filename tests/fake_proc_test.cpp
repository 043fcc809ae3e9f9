// SPDX-License-Identifier: MIT
// The walk over a fake /proc, in this process over a directory the test makes and
// as the built executable in a private mount namespace, with the whole report
// compared byte for byte.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report/output.hpp"
#include "test_support.hpp"

namespace {

// The columns of a process's line, as the readers group them.
enum class column { memory, cgroup, threads, pid, comm, cpu_times, exe };
using columns = std::map<column, std::string>;  // a column and its text

struct walk_row {
    std::string name;                            // what the row shows
    std::string entry;                           // directory name under /proc
    std::map<std::string, std::string> files;    // file name -> content
    std::optional<std::string> exe;              // link target; none: no link
    std::optional<columns> changed;              // the columns that differ from the typical line; none: left out
    std::pair<std::string, std::string> thread_exe{};  // a thread, and the target of its link

    // The whole line the walk gives for the process, or none.
    [[nodiscard]] std::optional<std::string> expected() const
    {
        if (!changed) {
            return std::nullopt;
        }
        columns line{
            {column::memory, "4280,2236,720,2436,864,636,344,0,0"},
            {column::cgroup, "user.slice/s.scope"},
            {column::threads, "4"},
            {column::pid, entry},
            {column::comm, "bash"},
            {column::cpu_times, "11,22,333"},
            {column::exe, "/usr/bin/bash"},
        };
        for (const auto& [which, text] : *changed) {
            line[which] = text;
        }
        std::string text;
        for (const auto& [which, column_text] : line) {
            text += column_text + (which == column::exe ? "\n" : ",");
        }
        return text;
    }
};

const std::string SMAPS = read_file(std::string(PMR_FIXTURE_DIR) + "/linux-6.18/smaps_rollup");

std::string stat_of(const std::string& pid, const std::string& name)
{
    return pid + " (" + name + ") S 1 " + pid +
           " 1 0 -1 4194560 100 0 0 0 11 22 0 0 20 0 1 0 333 5365760 976 18446744073709551615 1 1 0 0 0\n";
}

// A readable process, whose line is the typical one.
walk_row typical(const std::string& pid, const char* name = "Typical")
{
    return walk_row{
        name,
        pid,
        {{"smaps_rollup", SMAPS},
         {"cgroup", "12:pids:/user.slice\n1:name=systemd:/user.slice\n0::/user.slice/s.scope\n"},
         {"status", "Name:\tbash\nUmask:\t0022\nState:\tS (sleeping)\nThreads:\t4\nSigQ:\t0/96345\n"},
         {"comm", "bash\n"},
         {"stat", stat_of(pid, "bash")}},
        "/usr/bin/bash",
        columns{},
    };
}

// Processes enough for a report of more than `bytes`, with long lines (a
// control group of 200 characters and more, an executable path of 100) so
// that few fill it: on a tmpfs each file of the fake /proc takes a page,
// 64 KiB on some hosts.
std::vector<walk_row> processes_for_report_of(std::size_t bytes)
{
    const std::string group = "user.slice/" + std::string(200, 'g') + ".scope";
    const std::string exe = "/usr/bin/" + std::string(100, 'e');
    std::vector<walk_row> all;
    for (std::size_t total = 0; total <= bytes;) {
        walk_row p = typical(std::to_string(1000 + all.size()));
        p.files["cgroup"] = "0::/" + group + "\n";
        p.exe = exe;
        p.changed = columns{{column::cgroup, group}, {column::exe, exe}};
        total += p.expected()->size();
        all.push_back(p);
    }
    return all;
}

walk_row left_out(walk_row p)
{
    p.changed.reset();
    return p;
}

// The rows of the walk, in no order: the directory lists them as it will.
std::vector<walk_row> fixture_processes()
{
    std::vector<walk_row> all;
    all.push_back(typical("100"));
    all.push_back(typical("1234567890", "TenDigitNameIsAProcess"));
    for (const char* skipped : {"12345678901", "self", "1a", "12x", "x1"}) {
        all.push_back(left_out(typical(skipped, "NameNotOneToTenDigitsIsSkipped")));
    }

    walk_row missing_stat = left_out(typical("101", "LeftOutBetweenItsNeighbours"));
    missing_stat.files.erase("stat");
    all.push_back(missing_stat);

    walk_row root_group = typical("102", "RootGroup");
    root_group.files["cgroup"] = "4:memory:/x\n0::/\n";
    root_group.changed = columns{{column::cgroup, ""}};
    all.push_back(root_group);

    walk_row dangling = typical("103", "DeletedExecutable");
    dangling.exe = "/gone/away (deleted)";
    dangling.changed = columns{{column::exe, "/gone/away (deleted)"}};
    all.push_back(dangling);

    walk_row no_exe = left_out(typical("104", "NoExeLeftOut"));
    no_exe.exe.reset();
    all.push_back(no_exe);

    walk_row long_exe = typical("105", "LongExeCutToTheLineWidth");
    long_exe.exe = "/" + std::string(1000, 'l');
    const std::size_t before_exe = typical("105").expected()->size() - std::string("/usr/bin/bash\n").size();
    long_exe.changed = columns{{column::exe, "/" + std::string(LINE_WIDTH - before_exe - 2, 'l')}};
    all.push_back(long_exe);

    walk_row unsafe_text = typical("113", "UnsafeBytesInEveryTextColumn");
    unsafe_text.files["cgroup"] = "0::/g\"r\rp,1\t\x1b\x7f\xc3\xa9\n";
    unsafe_text.files["comm"] = "\"oops\r\t\x1b[31m,\xff\n";
    unsafe_text.files["stat"] = stat_of("113", "\"oops\r\t\x1b[31m,\xff");
    unsafe_text.exe = "/tmp/\"e\x01\x1f\x7f,\x80";
    unsafe_text.changed = columns{
        {column::cgroup, "g?r?p,1???\xc3\xa9"}, {column::comm, "?oops???[31m,?"}, {column::exe, "/tmp/?e???,?"}};
    all.push_back(unsafe_text);

    walk_row leader_ended = typical("114", "LeaderEndedMemoryAndExeFromAThread");
    leader_ended.files["smaps_rollup"] = "";
    leader_ended.files["task/114/smaps_rollup"] = "";
    leader_ended.files["task/115/smaps_rollup"] = SMAPS;
    leader_ended.exe.reset();
    leader_ended.thread_exe = {"115", "/usr/sbin/server"};
    leader_ended.changed = columns{{column::exe, "/usr/sbin/server"}};
    all.push_back(leader_ended);

    walk_row zombie = left_out(typical("116", "LeaderEndedNoThreadLeft"));
    zombie.files["smaps_rollup"] = "";
    zombie.files["task/116/smaps_rollup"] = "";
    zombie.exe.reset();
    all.push_back(zombie);

    walk_row forging_exe = typical("106", "ExeForgingALine");
    forging_exe.exe = "/tmp/x\n1,1,1,1,1,1,1,1,1,,1,1,forged,0,0,0,/y\r2,2";
    forging_exe.changed = columns{{column::exe, "/tmp/x?1,1,1,1,1,1,1,1,1,,1,1,forged,0,0,0,/y?2,2"}};
    all.push_back(forging_exe);

    walk_row empty_name = typical("107", "EmptyName");
    empty_name.files["comm"] = "\n";
    empty_name.files["stat"] = stat_of("107", "");
    empty_name.changed = columns{{column::comm, ""}};
    all.push_back(empty_name);

    walk_row no_counters = typical("108", "NoCounters");
    no_counters.files["smaps_rollup"] = SMAPS.substr(0, SMAPS.find('\n') + 1);
    no_counters.changed = columns{{column::memory, "-1,-1,-1,-1,-1,-1,-1,-1,-1"}};
    all.push_back(no_counters);

    walk_row empty_smaps = left_out(typical("109", "EmptySummaryLeftOut"));
    empty_smaps.files["smaps_rollup"] = "";
    all.push_back(empty_smaps);

    walk_row legacy_only = typical("110", "LegacyHierarchiesOnly");
    legacy_only.files["cgroup"] = "12:pids:/user.slice\n1:name=systemd:/user.slice/s.scope\n";
    all.push_back(legacy_only);

    walk_row spaced = typical("111", "NameWithASpace");
    spaced.files["comm"] = "Web Content\n";
    spaced.files["stat"] = stat_of("111", "Web Content");
    spaced.changed = columns{{column::comm, "Web Content"}};
    all.push_back(spaced);

    walk_row huge_counters = typical("112", "CountersPast32Bits");
    huge_counters.files["smaps_rollup"] =
        "0-0 ---p 0 00:00 0 [rollup]\nRss: 2147483648 kB\nPss: 4294967295 kB\nPss_Dirty: 99999999999 kB\n"
        "Shared_Clean: 100000000000 kB\nShared_Dirty: 1 kB\n";
    huge_counters.changed = columns{{column::memory, "2147483648,4294967295,99999999999,-1,-1,-1,-1,-1,-1"}};
    all.push_back(huge_counters);
    return all;
}

// Each row's line is in the report, or, left out, no line of its process:
// what the whole report's comparison shows, by row.
void expect_rows(const std::string& report, const std::vector<walk_row>& processes)
{
    for (const auto& p : processes) {
        SCOPED_TRACE(p.name + " (" + p.entry + ")");
        const std::optional<std::string> line = p.expected();
        if (line) {
            EXPECT_NE(report.find(*line), std::string::npos);
        } else {
            EXPECT_EQ(report.find("," + p.entry + ","), std::string::npos);
        }
    }
}

void build_tree(const std::string& root, const std::vector<walk_row>& processes)
{
    for (const auto& p : processes) {
        const fake_process_directory dir(root, p.entry);
        for (const auto& [name, content] : p.files) {
            dir.put(name, content);
        }
        if (p.exe) {
            dir.link("exe", *p.exe);
        }
        if (!p.thread_exe.first.empty()) {
            dir.link("task/" + p.thread_exe.first + "/exe", p.thread_exe.second);
        }
    }
    write_file(root + "/uptime", "1.0 1.0\n");
}

// The report the tool must give: the header, then the lines of the reported
// processes in the order the directory lists them.
std::string expected_report(const std::string& root, const std::vector<walk_row>& processes)
{
    std::map<std::string, std::string> lines;
    for (const auto& p : processes) {
        if (const auto line = p.expected()) {
            lines[p.entry] = *line;
        }
    }
    std::string report(REPORT_HEADER);
    DIR* dir = opendir(root.c_str());
    while (const dirent* entry = readdir(dir)) {
        const auto found = lines.find(entry->d_name);
        if (found != lines.end()) {
            report += found->second;
        }
    }
    closedir(dir);
    return report;
}

// The walk of this process over the directory, as the tool runs it; with
// `no_descriptor_left`, every open of the walk fails for want of descriptors.
run_result walk_over(const std::string& fake_proc, bool no_descriptor_left = false)
{
    run_result result;
    DIR* const proc = opendir(fake_proc.c_str());
    const int out_fd = memfd_create("report", MFD_CLOEXEC);
    if (proc == nullptr || out_fd < 0) {
        std::abort();
    }
    rlimit saved{};
    if (no_descriptor_left) {
        // The limit at the lowest free descriptor: the next open fails (EMFILE).
        const int lowest_free = dup(out_fd);
        close(lowest_free);
        rlimit tight{};
        if (lowest_free < 0 || getrlimit(RLIMIT_NOFILE, &saved) != 0) {
            std::abort();
        }
        tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(lowest_free);
        if (setrlimit(RLIMIT_NOFILE, &tight) != 0) {
            std::abort();
        }
    }
    {
        report_output out(out_fd);
        result.exit_status = write_report(proc, out);
    }
    if (no_descriptor_left && setrlimit(RLIMIT_NOFILE, &saved) != 0) {
        std::abort();
    }
    closedir(proc);
    result.out = read_file("/proc/self/fd/" + std::to_string(out_fd));
    close(out_fd);
    return result;
}

// In a child about to exec: the directory in place of /proc, in a mount
// namespace of its own.
bool put_over_proc(const std::string& fake_proc)
{
    return enter_private_mount_namespace() && mount(fake_proc.c_str(), "/proc", nullptr, MS_BIND, nullptr) == 0;
}

run_result run_over(const std::string& fake_proc)
{
    return run_program(tool_path(), {.setup = [&] { return put_over_proc(fake_proc); }});
}

TEST(FakeProcWalk, WholeReportMatchesByteForByte)
{
    const temp_dir root;
    const auto processes = fixture_processes();
    build_tree(root.path(), processes);

    const run_result result = walk_over(root.path());
    expect_whole_report(result);
    EXPECT_EQ(result.out, expected_report(root.path(), processes));
    expect_rows(result.out, processes);
}

TEST(FakeProcWalk, OneReadableProcessIsEnough)
{
    const temp_dir root;
    build_tree(root.path(), {left_out(typical("self")), left_out(typical("104")), typical("105")});
    std::remove((root.path() + "/104/exe").c_str());

    const run_result result = walk_over(root.path());
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, expected_report(root.path(), {typical("105")}));
}

// A directory opened by the walk names the process it was opened for: when
// the name is given to another one meanwhile, every column is still the old
// one's.
TEST(FakeProcWalk, RecordComesWhollyFromTheDirectoryOpened)
{
    const temp_dir root;
    walk_row first = typical("100");
    walk_row second = typical("100");
    second.files["comm"] = "other\n";
    second.files["cgroup"] = "0::/other.slice\n";
    second.files["status"] = "Threads:\t9\n";
    second.exe = "/usr/bin/other";
    build_tree(root.path(), {first});
    const unique_fd dir = open_directory(AT_FDCWD, (root.path() + "/100").c_str());
    ASSERT_TRUE(dir.is_open());

    ASSERT_EQ(rename((root.path() + "/100").c_str(), (root.path() + "/gone").c_str()), 0);
    build_tree(root.path(), {second});

    line_buffer line;
    ASSERT_TRUE(build_record(process_directory{dir.get(), "100"}, line));
    EXPECT_EQ(std::string(line_text(line)), first.expected());
}

// Why the built tool cannot be run over a fake /proc here; empty when it can.
std::string built_tool_unavailable()
{
#ifdef PMR_SANITIZED
    return "a sanitized tool reads its own maps from the real /proc at start-up";
#else
    return namespace_unavailable("a private mount namespace", enter_private_mount_namespace);
#endif
}

class FakeProc : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string reason = built_tool_unavailable();
        if (!reason.empty()) {
            GTEST_SKIP() << reason;
        }
    }
};

// Trees in which no process can be read: the report is the header alone, and
// the exit status 1 says that the host could not be reported on.
enum class harness {
    walk,                     // this process's walk
    walk_without_descriptors, // this process's walk, every open failing for want of descriptors
    built_tool,               // the built tool, the tree in place of /proc
};

struct header_alone_case {
    const char* name;
    harness run;
    void (*build)(const std::string& root);
};

const header_alone_case header_alone_cases[] = {
    // Process directories are listed, but none can be read.
    {"NoReadableProcess", harness::walk,
     [](const std::string& root) {
         build_tree(root, {left_out(typical("self")), left_out(typical("104"))});
         std::remove((root + "/104/exe").c_str());
     }},
    // A working /proc lists at least the tool itself.
    {"NoProcessDirectory", harness::walk,
     [](const std::string& root) { build_tree(root, {left_out(typical("self"))}); }},
    // The tool's own failure: what follows would be missing too.
    {"NoDescriptorLeft", harness::walk_without_descriptors,
     [](const std::string& root) { build_tree(root, {typical("100"), typical("101")}); }},
    {"EmptyProc", harness::built_tool, [](const std::string&) {}},
};

void PrintTo(const header_alone_case& c, std::ostream* os)
{
    *os << c.name;
}

class HeaderAlone : public testing::TestWithParam<header_alone_case> {};

TEST_P(HeaderAlone, ExitsOne)
{
    const header_alone_case& c = GetParam();
    if (c.run == harness::built_tool) {
        const std::string reason = built_tool_unavailable();
        if (!reason.empty()) {
            GTEST_SKIP() << reason;
        }
    }
    const temp_dir root;
    c.build(root.path());
    const run_result result =
        c.run == harness::built_tool ? run_over(root.path()) : walk_over(root.path(), c.run == harness::walk_without_descriptors);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, REPORT_HEADER);
}

INSTANTIATE_TEST_SUITE_P(Trees, HeaderAlone, testing::ValuesIn(header_alone_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeProc, BuiltToolGivesTheSameReport)
{
    const temp_dir root;
    const auto processes = fixture_processes();
    build_tree(root.path(), processes);

    const run_result result = run_over(root.path());
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, expected_report(root.path(), processes));
}

TEST_F(FakeProc, FullFileSystemKeepsWholeLinesOnly)
{
    const temp_dir root;
    const std::vector<walk_row> many = processes_for_report_of(full_disk_bytes());
    build_tree(root.path(), many);
    const temp_dir disk;
    ASSERT_EQ(mount("pmr-full", disk.path().c_str(), "tmpfs", 0, full_disk_mount_options().c_str()), 0) << std::strerror(errno);
    std::string written;
    run_result result;
    {
        // Unmounted on every way out, before the directory under it is removed.
        const struct unmount_at_end {
            const std::string& path;
            ~unmount_at_end() { EXPECT_EQ(umount(path.c_str()), 0) << std::strerror(errno); }
        } unmount{disk.path()};
        const std::string report = disk.path() + "/report.csv";
        write_file(report, "");
        result = run_program(tool_path(), {.setup = [&] { return put_over_proc(root.path()); }, .stdout_path = report});
        written = read_file(report);
    }

    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "");
    ASSERT_GT(written.size(), REPORT_HEADER.size());
    EXPECT_LT(written.size(), expected_report(root.path(), many).size()) << "the report did not fill the disk";
    EXPECT_EQ(written, expected_report(root.path(), many).substr(0, written.size()));
    EXPECT_EQ(written.back(), '\n') << "the last line is cut";
}

// A failure part-way through the walk, made by strace at the N-th call:
// the listing's second read (after the first gave every process), or the
// open of the second listed process's first file for want of descriptors,
// of room in the system's file table or of memory, or that of its
// directory. The report keeps the whole lines before it and exits 1.
struct midway_case {
    const char* name;
    const char* call;   // the call made to fail
    const char* error;
    int lines_kept;     // the processes' lines before the failure
    const char* open = "\"smaps_rollup\"";  // for openat: what its second open that fails shows in a trace
};

void PrintTo(const midway_case& c, std::ostream* os)
{
    *os << c.name;
}

class Midway : public testing::TestWithParam<midway_case> {
protected:
    void SetUp() override
    {
        const std::string reason = built_tool_unavailable();
        if (!reason.empty()) {
            GTEST_SKIP() << reason;
        }
        if (access(STRACE.c_str(), X_OK) != 0) {
            GTEST_SKIP() << "strace is not installed";
        }
    }
    const std::string STRACE = "/usr/bin/strace";
};

TEST_P(Midway, FailureKeepsTheLinesBeforeItAndExitsOne)
{
    const midway_case& c = GetParam();
    const temp_dir root;
    const std::vector<walk_row> processes{typical("100"), typical("101"), typical("102")};
    build_tree(root.path(), processes);
    const auto traced = [&](const std::vector<std::string>& options) {
        std::vector<std::string> arguments(options);
        arguments.push_back(tool_path());
        return run_program(STRACE, {.setup = [&] { return put_over_proc(root.path()); }, .arguments = arguments});
    };
    std::string when = "2";
    if (std::string(c.call) == "openat") {
        // Which open is the second process's first file: counted in a run
        // without a failure, since the loader's opens come first.
        const temp_dir trace_dir;
        const std::string trace = trace_dir.path() + "/trace";
        ASSERT_EQ(traced({"-o", trace, "-e", "trace=openat"}).exit_status, 0);
        int opens = 0;
        int summaries = 0;
        for (const std::string& line : split_lines(read_file(trace))) {
            if (line.starts_with("openat(")) {
                ++opens;
                if (line.find(c.open) != std::string::npos && ++summaries == 2) {
                    when = std::to_string(opens);
                    break;
                }
            }
        }
        ASSERT_EQ(summaries, 2) << "the trace shows no second process";
    }
    const run_result result = traced({"-o", "/dev/null", "-e", std::string("trace=") + c.call, "-e",
                                      std::string("inject=") + c.call + ":error=" + c.error + ":when=" + when});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> all = split_lines(expected_report(root.path(), processes));
    std::string kept;
    for (int i = 0; i <= c.lines_kept; ++i) {
        kept += all.at(static_cast<std::size_t>(i));
    }
    EXPECT_EQ(result.out, kept);
}

INSTANTIATE_TEST_SUITE_P(Cases, Midway,
                         testing::Values(midway_case{"ListingReadFails", "getdents64", "EIO", 3},
                                         midway_case{"NoDescriptorLeft", "openat", "EMFILE", 1},
                                         midway_case{"SystemFileTableFull", "openat", "ENFILE", 1},
                                         midway_case{"NoMemoryLeft", "openat", "ENOMEM", 1},
                                         midway_case{"NoDescriptorLeftForAProcessDirectory", "openat", "EMFILE", 1,
                                                     "O_PATH"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeProc, ReaderThatStopsEarlyEndsTheReport)
{
    // More output than the pipe (one page) and the tool's own block hold:
    // the tool is still writing when the reader stops, whoever runs first.
    const temp_dir root;
    const std::vector<walk_row> many = processes_for_report_of(page_size() + report_output::OUTPUT_BLOCK_SIZE);
    build_tree(root.path(), many);

    const run_result result =
        run_program(tool_path(), {.setup = [&] { return put_over_proc(root.path()); }, .read_limit = 10});
    EXPECT_EQ(result.out, REPORT_HEADER.substr(0, 10));
    // Ended by the broken pipe, or, where the signal is ignored, by the
    // failed write: either way at once and without a message.
    EXPECT_TRUE(result.signal == SIGPIPE || result.exit_status == 1)
        << "signal " << result.signal << " exit " << result.exit_status;
    EXPECT_EQ(result.err, "");
}

TEST_F(FakeProc, UnopenableProcExitsOneWithNoOutput)
{
    // An unprivileged user runs a copy of the tool that it may execute.
    const temp_dir bin;
    ASSERT_EQ(chmod(bin.path().c_str(), 0755), 0);
    const std::string tool = bin.path() + "/process_memory_report";
    write_file(tool, read_file(tool_path()));
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);

    const run_result result = run_program(tool, {.setup = [] {
        return enter_private_mount_namespace() && mount("none", "/proc", "tmpfs", 0, "mode=000") == 0 &&
               setgid(65534) == 0 && setuid(65534) == 0;
    }});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

}  // namespace
