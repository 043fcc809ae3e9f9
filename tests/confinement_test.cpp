// SPDX-License-Identifier: MIT
// The running program's confinement: the built executable, started with its
// standard output a pipe filled beforehand, blocks in its first write; its
// status shows the filter, and, as root, the filter it installed is taken
// from it. A small interpreter of classic BPF asks it, with no kernel, what
// it answers for every call number; loaded into children of this test, it
// meets each call the report needs and each call that must end the process.
// Then the pipe is drained: the report is whole.
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/kd.h>
#include <linux/seccomp.h>
#include <linux/vt.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "confinement/allowed_calls.hpp"
#include "confinement/confinement.hpp"
#include "process_support.hpp"
#include "test_support.hpp"

namespace {

const char* const NO_FILTER_BUILT_IN =
    "this build installs no filter (PMR_CONFINE off, a sanitizer built in, or an architecture no guest has tested)";

// Every architecture the project builds, as its programs' ELF headers name
// it, and the audit architecture its filter must check: each is confined.
// (x32, an x86-64 machine in 32-bit ELF, has no filter.) The test's own
// table, so that a build that left its target unconfined fails here instead
// of skipping every test of the filter.
struct confined_architecture {
    const char* name;
    std::uint16_t machine;      // e_machine
    unsigned char elf_class;    // ELFCLASS32 or ELFCLASS64
    unsigned char byte_order;   // ELFDATA2LSB or ELFDATA2MSB
    std::uint32_t audit;        // what seccomp_data.arch holds
};
constexpr confined_architecture CONFINED_ARCHITECTURES[] = {
    {"x86-64", EM_X86_64, ELFCLASS64, ELFDATA2LSB, AUDIT_ARCH_X86_64},
    {"i386", EM_386, ELFCLASS32, ELFDATA2LSB, AUDIT_ARCH_I386},
    {"arm64", EM_AARCH64, ELFCLASS64, ELFDATA2LSB, AUDIT_ARCH_AARCH64},
    {"armhf and armel", EM_ARM, ELFCLASS32, ELFDATA2LSB, AUDIT_ARCH_ARM},
    {"ppc64el", EM_PPC64, ELFCLASS64, ELFDATA2LSB, AUDIT_ARCH_PPC64LE},
    {"s390x", EM_S390, ELFCLASS64, ELFDATA2MSB, AUDIT_ARCH_S390X},
    {"riscv64", EM_RISCV, ELFCLASS64, ELFDATA2LSB, AUDIT_ARCH_RISCV64},
};

// The row of the built program's architecture, read from its ELF header;
// null when none is (x32), with the header's fields in `seen`.
const confined_architecture* program_architecture(std::string& seen)
{
    std::ifstream file(tool_path(), std::ios::binary);
    unsigned char header[EI_NIDENT + 4] = {};
    if (!file.read(reinterpret_cast<char*>(header), sizeof header)) {
        seen = "no ELF header in " + tool_path();
        return nullptr;
    }
    const unsigned char order = header[EI_DATA];
    // e_machine, after e_type, in the file's own byte order.
    const auto machine = static_cast<std::uint16_t>(order == ELFDATA2MSB ? header[EI_NIDENT + 2] << 8 | header[EI_NIDENT + 3]
                                                                         : header[EI_NIDENT + 3] << 8 | header[EI_NIDENT + 2]);
    seen = "machine " + std::to_string(machine) + ", class " + std::to_string(header[EI_CLASS]) + ", byte order " +
           std::to_string(order);
    for (const confined_architecture& row : CONFINED_ARCHITECTURES) {
        if (row.machine == machine && row.elf_class == header[EI_CLASS] && row.byte_order == order) {
            return &row;
        }
    }
    return nullptr;
}

// Whether the built program must install its filter, by the table above
// and the build option alone (configure turns PMR_CONFINE off in a build
// with a sanitizer), never by the program's own constants.
bool filter_expected()
{
#if defined(PMR_CONFINE) && PMR_CONFINE
    std::string seen;
    return program_architecture(seen) != nullptr;
#else
    return false;
#endif
}

// Whether the kernel offers the kill action to this process, as the program
// asks it: false on ENOSYS and EINVAL (qemu-user, a kernel without seccomp),
// where the program goes on unconfined.
bool kernel_offers_seccomp()
{
    std::uint32_t action = SECCOMP_RET_KILL_PROCESS;
    // The probe installs nothing. EPERM counts as offered: the call exists but something, such as
    // an outer filter, refuses it, and the program is then expected to install by prctl. errno is
    // looked at only after a failed call, since the left side settles the answer when it is 0.
    return syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0 || errno == EPERM;
}

// The built program with its standard output a full pipe: it blocks in its
// first write until the pipe is drained.
class blocked_program {
public:
    // `setup` runs in the child before exec (false: it could not prepare).
    explicit blocked_program(const std::function<bool()>& setup = {})
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        read_end_ = out[0];
        // Filled without blocking, then made blocking again for the program.
        const int flags = fcntl(out[1], F_GETFL);
        fcntl(out[1], F_SETFL, flags | O_NONBLOCK);
        const std::string page(4096, 'x');
        for (;;) {
            const ssize_t written = write(out[1], page.data(), page.size());
            if (written <= 0) {
                break;
            }
            filler_ += static_cast<std::size_t>(written);
        }
        fcntl(out[1], F_SETFL, flags);
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        pid_ = start_child({.stderr_fd = null, .stdout_fd = out[1], .stdin_fd = null}, [&] {
            if (setup && !setup()) {
                return 125;
            }
            return exec_program(tool_path());
        });
        close(null);
        close(out[1]);
    }
    ~blocked_program()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            wait_for_child(pid_);
        }
        if (read_end_ >= 0) {
            close(read_end_);
        }
    }
    blocked_program(const blocked_program&) = delete;
    blocked_program& operator=(const blocked_program&) = delete;

    pid_t pid() const { return pid_; }

    // Waits until the program is blocked in a write (its syscall file names
    // the call); false when it ended first.
    bool wait_until_blocked()
    {
        const std::string path = "/proc/" + std::to_string(pid_) + "/syscall";
        // The syscall file starts with the number of the call in which the process is blocked,
        // then a space. The space is part of the match: on x86-64 write is 1, and "1 " does not
        // match a line that starts with "10 ".
        const std::string write_call = std::to_string(SYS_write) + " ";
        for (;;) {
            int status = 0;
            // WNOHANG makes this a poll. Without it, a program that ended early would leave the
            // loop waiting for a blocked write that never comes. The wait also reaps the child,
            // hence the flag for the destructor.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return false;
            }
            // rfind with position 0 tests for a prefix: it looks at the start of the text and
            // nowhere else.
            if (read_file(path).rfind(write_call, 0) == 0) {
                return true;
            }
            // Gives the processor away between polls, so that the program can get to its write
            // even on a machine with a single one.
            sched_yield();
        }
    }

    // Reads everything the program writes, past the filler, then waits for
    // its end: how it ended and the report (its standard error is
    // /dev/null).
    run_result drain()
    {
        std::string all;
        std::array<char, 65536> chunk;
        ssize_t got = 0;
        while ((got = read(read_end_, chunk.data(), chunk.size())) > 0 || (got < 0 && errno == EINTR)) {
            if (got > 0) {
                all.append(chunk.data(), static_cast<std::size_t>(got));
            }
        }
        run_result result;
        static_cast<child_end&>(result) = wait_for_child(pid_);
        reaped_ = true;
        result.out = all.size() >= filler_ ? all.substr(filler_) : std::string();
        return result;
    }

private:
    // The -1 here and in the next field is what the destructor takes as nothing to kill or close,
    // so an object whose constructor stopped early can still be destroyed.
    pid_t pid_ = -1;
    int read_end_ = -1;
    std::size_t filler_ = 0;
    bool reaped_ = false;
};

TEST(Confinement, RunningProgramShowsItsFilter)
{
    bool filter_count_unknown = false;
    blocked_program program;
    ASSERT_GT(program.pid(), 0);
    ASSERT_TRUE(program.wait_until_blocked()) << "the program ended before its first write";
    const std::string status = read_file("/proc/" + std::to_string(program.pid()) + "/status");
    const std::string own = read_file("/proc/self/status");
    if (filter_expected() && kernel_offers_seccomp()) {
        EXPECT_EQ(status_field(status, "NoNewPrivs"), 1);
        EXPECT_EQ(status_field(status, "Seccomp"), 2);
        // Linux 5.9 on: one filter more than this test, its parent, has.
        if (status_field(own, "Seccomp_filters") >= 0) {
            EXPECT_EQ(status_field(status, "Seccomp_filters"), status_field(own, "Seccomp_filters") + 1);
        } else {
            filter_count_unknown = true;
        }
    } else {
        // No filter: under qemu-user, on a kernel without seccomp, in a
        // build without confinement.
        EXPECT_EQ(status_field(status, "Seccomp"), status_field(own, "Seccomp"));
        EXPECT_EQ(status_field(status, "Seccomp_filters"), status_field(own, "Seccomp_filters"));
    }
    expect_whole_report(program.drain());
    if (filter_count_unknown) {
        GTEST_SKIP() << "the kernel shows no Seccomp_filters (before Linux 5.9): the filter's count is not checked";
    }
}

#ifdef PMR_ASAN_RUNTIME
// A sanitizer's run-time that only the link brought in (here preloaded):
// the program sees it and installs no filter, which would end the leak
// checker's tracer at exit; it exits 0, its report whole.
TEST(Confinement, SanitizerRunTimeLeavesTheFilterOut)
{
    if (!filter_expected()) {
        GTEST_SKIP() << NO_FILTER_BUILT_IN;
    }
    blocked_program program([] { return setenv("LD_PRELOAD", PMR_ASAN_RUNTIME, 1) == 0; });
    ASSERT_GT(program.pid(), 0);
    ASSERT_TRUE(program.wait_until_blocked()) << "the program ended before its first write";
    const std::string status = read_file("/proc/" + std::to_string(program.pid()) + "/status");
    EXPECT_EQ(status_field(status, "Seccomp"), status_field(read_file("/proc/self/status"), "Seccomp"));
    expect_whole_report(program.drain());
}
#endif

// How the program installs its filter when seccomp() or the install is
// refused: the seccomp() and prctl calls of the program answered by a filter
// of the test's, installed before the program starts.
enum class install_outcome {
    confined,    // with its filter, one more than the test's own
    unconfined,  // without one, and without trying prctl
    exits_one,   // at once, with no output
};
struct install_case {
    const char* name;
    bool (*setup)();
    install_outcome expected;
};
const install_case INSTALL_CASES[] = {
    // As under systemd's SystemCallFilter=@system-service.
    {"seccomp() refused (EPERM): prctl installs the filter",
     [] { return filter_system_call(SYS_seccomp, -1, 0, false, SECCOMP_RET_ERRNO | EPERM); },
     install_outcome::confined},
    {"the install refused (EPERM): prctl installs the filter",
     [] { return filter_system_call(SYS_seccomp, 0, SECCOMP_SET_MODE_FILTER, true, SECCOMP_RET_ERRNO | EPERM); },
     install_outcome::confined},
    {"no seccomp() (ENOSYS, as under qemu-user and valgrind): unconfined, no prctl",
     [] { return filter_system_call(SYS_seccomp, -1, 0, false, SECCOMP_RET_ERRNO | ENOSYS); },
     install_outcome::unconfined},
    {"the kill action not offered (EINVAL): unconfined",
     [] { return filter_system_call(SYS_seccomp, 0, SECCOMP_GET_ACTION_AVAIL, true, SECCOMP_RET_ERRNO | EINVAL); },
     install_outcome::unconfined},
    {"the install fails (EINVAL) once the probe said yes",
     [] { return filter_system_call(SYS_seccomp, 0, SECCOMP_SET_MODE_FILTER, true, SECCOMP_RET_ERRNO | EINVAL); },
     install_outcome::exits_one},
    {"the install refused (EPERM) and prctl fails",
     [] {
         return filter_system_call(SYS_seccomp, -1, 0, false, SECCOMP_RET_ERRNO | EPERM) &&
                filter_system_call(SYS_prctl, 0, PR_SET_SECCOMP, true, SECCOMP_RET_ERRNO | EINVAL);
     },
     install_outcome::exits_one},
    // Refused flags: the program asks for none (it has one thread, nothing
    // to synchronise), so a kernel or a sandbox that knows no flag confines it.
    {"seccomp() with any flag refused (EINVAL): the filter installed without one",
     [] { return filter_system_call(SYS_seccomp, 1, ~0U, false, SECCOMP_RET_ERRNO | EINVAL); },
     install_outcome::confined},
    // The C library's start meets the refused stack limit and leaves errno
    // EINVAL: the probe's own success still decides.
    {"a call before main fails with EINVAL, the probe succeeds: confined",
     [] { return filter_system_call(SYS_prlimit64, -1, 0, false, SECCOMP_RET_ERRNO | EINVAL); },
     install_outcome::confined},
    {"a call before main fails with ENOSYS, the probe succeeds: confined",
     [] { return filter_system_call(SYS_prlimit64, -1, 0, false, SECCOMP_RET_ERRNO | ENOSYS); },
     install_outcome::confined},
    {"no new privileges refused",
     [] { return filter_system_call(SYS_prctl, 0, PR_SET_NO_NEW_PRIVS, true, SECCOMP_RET_ERRNO | EINVAL); },
     install_outcome::exits_one},
};

TEST(Confinement, InstallAnswersTheKernelsRefusals)
{
    if (!filter_expected()) {
        GTEST_SKIP() << NO_FILTER_BUILT_IN;
    }
    if (!kernel_offers_seccomp()) {
        GTEST_SKIP() << "the kernel offers no seccomp here (qemu-user, or built without it)";
    }
    // The filters the test's own child has: those of the test, and the one
    // the case's setup adds (or two).
    const long own = status_field(read_file("/proc/self/status"), "Seccomp_filters");
    if (own < 0) {
        GTEST_SKIP() << "the kernel shows no Seccomp_filters (before Linux 5.9)";
    }
    for (const install_case& test : INSTALL_CASES) {
        SCOPED_TRACE(test.name);
        if (test.expected == install_outcome::exits_one) {
            const run_result result = run_program(tool_path(), {.setup = test.setup});
            EXPECT_EQ(result.exit_status, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, "");
            continue;
        }
        blocked_program program(test.setup);
        ASSERT_GT(program.pid(), 0);
        ASSERT_TRUE(program.wait_until_blocked()) << "the program ended before its first write";
        const std::string status = read_file("/proc/" + std::to_string(program.pid()) + "/status");
        // The filter of the setup: one.
        const long parent_filters = own + 1;
        EXPECT_EQ(status_field(status, "Seccomp"), 2);
        EXPECT_EQ(status_field(status, "Seccomp_filters"),
                  parent_filters + (test.expected == install_outcome::confined ? 1 : 0));
        expect_whole_report(program.drain());
    }
}

// What a call does under the filter.
enum class outcome {
    stopped,       // the process ended with SIGSYS
    no_such_call,  // ENOSYS, so that the C library takes an older call
    passes,        // on to the kernel, whatever it answers
    aborted,       // the process ended with SIGABRT, as abort ends it
};
const char* outcome_name(outcome value)
{
    switch (value) {
    case outcome::stopped:
        return "stopped";
    case outcome::no_such_call:
        return "ENOSYS";
    case outcome::passes:
        return "passes";
    case outcome::aborted:
        return "aborted";
    }
    return "?";
}

// The program's pid, which its filter lets its own signals go to: in the
// children below, replaced by the child's own.
pid_t program_pid = 0;
// A directory that does not exist, so that a call that passed by mistake
// changes nothing.
const char* const MISSING = "/nonexistent-pmr-confinement/x";

// The call is a plain function pointer, which rules out captures. A value known only at run time,
// such as the program's pid, therefore has to reach a row through a variable at namespace scope.
struct call_case {
    const char* name;
    long (*call)();
    outcome expected;
};

// Goes through syscall() because a C library wrapper may pick a different call than the one named.
// The second argument becomes the enumerator: CALL("read", passes, SYS_read, ...) expands to a row
// ending in outcome::passes. The call's number and arguments travel together in the variadic part.
#define CALL(name, expected, ...) {name, [] { return static_cast<long>(syscall(__VA_ARGS__)); }, outcome::expected}

#if defined(__s390x__)
// On s390x the raw clone call takes the stack first and the flags second. In the other order the
// flags would land in the stack argument, and the filter would be tested on a zero.
#define CLONE_WITH(flags) syscall(SYS_clone, 0, (flags), 0, 0, 0)
#else
// The other architectures take the flags first. The zeros leave the stack and the thread and
// parent pointers unset.
#define CLONE_WITH(flags) syscall(SYS_clone, (flags), 0, 0, 0, 0)
#endif

#if defined(__x86_64__) && !defined(__ILP32__)
// getpid through the i386 entry.
long i386_call_from_x86_64()
{
    // The 32-bit entry looks numbers up in the i386 table, where getpid is 20, while on x86-64 the
    // same number is writev. A number therefore means nothing to a filter until it has checked the
    // architecture.
    long result = 20;
    // The "+a" operand ties the variable to the register that carries the number in and the answer
    // out.
    asm volatile("int $0x80" : "+a"(result) : : "memory");
    return result;
}
#endif

// A check of the C library's fortified calls that fails, as a fortified
// memcpy past its buffer fails it: the fatal message, then abort.
extern "C" void* __memcpy_chk(void* to, const void* from, std::size_t length, std::size_t room);
long failed_fortified_check()
{
    char to[4] = {};
    volatile std::size_t length = 8;
    __memcpy_chk(to, "12345678", length, sizeof to);
    return to[0];
}

// Zeroed room for a call's structure (a timex, a timespec of either width):
// a call made with it changes nothing, should it get through.
long zeroed[64];

const call_case CALL_CASES[] = {
    // What the report and its C library need: each family.
    CALL("openat of a directory, read-only", passes, SYS_openat, AT_FDCWD, "/proc",
         O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW),
    CALL("openat O_PATH", passes, SYS_openat, AT_FDCWD, "/proc", O_PATH | O_CLOEXEC),
#ifdef SYS_open
    CALL("open of a directory, read-only", passes, SYS_open, "/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC),
#endif
    CALL("read", passes, SYS_read, STDIN_FILENO, nullptr, 0),
    CALL("close", passes, SYS_close, -1),
    CALL("readlinkat", passes, SYS_readlinkat, AT_FDCWD, "/proc/self/exe", nullptr, 0),
#ifdef SYS_readlink
    CALL("readlink", passes, SYS_readlink, "/proc/self/exe", nullptr, 0),
#endif
    CALL("getdents64", passes, SYS_getdents64, -1, nullptr, 0),
#ifdef SYS_getdents
    CALL("getdents", passes, SYS_getdents, -1, nullptr, 0),
#endif
    CALL("fstat of standard output", passes, SYS_fstat, STDOUT_FILENO, nullptr),
    CALL("statx", passes, SYS_statx, AT_FDCWD, "/proc", 0, 0, nullptr),
#ifdef SYS_newfstatat
    CALL("newfstatat", passes, SYS_newfstatat, AT_FDCWD, "/proc", nullptr, 0),
#endif
#ifdef SYS_fstatat64
    CALL("fstatat64", passes, SYS_fstatat64, AT_FDCWD, "/proc", nullptr, 0),
#endif
#ifdef SYS_fstat64
    CALL("fstat64", passes, SYS_fstat64, STDOUT_FILENO, nullptr),
#endif
    CALL("write", passes, SYS_write, STDOUT_FILENO, "", 0),
    CALL("lseek on standard output", passes, SYS_lseek, STDOUT_FILENO, 0, SEEK_CUR),
    CALL("lseek on standard input", stopped, SYS_lseek, STDIN_FILENO, 0, SEEK_CUR),
#ifdef SYS__llseek
    CALL("_llseek on standard output", passes, SYS__llseek, STDOUT_FILENO, 0, 0, zeroed, SEEK_CUR),
    CALL("_llseek on standard input", stopped, SYS__llseek, STDIN_FILENO, 0, 0, zeroed, SEEK_CUR),
#endif
    CALL("ftruncate of standard output", passes, SYS_ftruncate, STDOUT_FILENO, 0),
    CALL("brk", passes, SYS_brk, nullptr),
    {"mmap, not executable",
     [] { return mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED ? -1L : 0L; },
     outcome::passes},
    CALL("munmap", passes, SYS_munmap, nullptr, 0),
    CALL("mprotect, not executable", passes, SYS_mprotect, nullptr, 0, PROT_READ),
    CALL("getrandom", passes, SYS_getrandom, nullptr, 0, 0),
    CALL("fcntl F_GETFD", passes, SYS_fcntl, STDOUT_FILENO, F_GETFD),
#ifdef SYS_fcntl64
    CALL("fcntl64 F_GETFD", passes, SYS_fcntl64, STDOUT_FILENO, F_GETFD),
    CALL("fcntl64 F_SETOWN", stopped, SYS_fcntl64, STDIN_FILENO, F_SETOWN, 0),
#endif
    CALL("restart_syscall", passes, SYS_restart_syscall),
    CALL("rt_sigprocmask", passes, SYS_rt_sigprocmask, SIG_BLOCK, nullptr, nullptr, 8),
    CALL("getpid", passes, SYS_getpid),
    CALL("gettid", passes, SYS_gettid),
    {"tgkill of the process itself", [] { return static_cast<long>(syscall(SYS_tgkill, getpid(), getpid(), 0)); },
     outcome::passes},
    CALL("writev", passes, SYS_writev, STDOUT_FILENO, nullptr, 0),
    {"abort", []() -> long { abort(); }, outcome::aborted},
    {"a failed fortified check", failed_fortified_check, outcome::aborted},
    // What the deny-list let through and the report does not need.
    CALL("ioctl FIONREAD", stopped, SYS_ioctl, STDOUT_FILENO, FIONREAD, nullptr),
#ifdef SYS_shmat
    CALL("shmat, not executable", stopped, SYS_shmat, -1, nullptr, SHM_RDONLY),
#endif
#if defined(__arm__)
    // Arm's private calls, above the common numbers: a cache flush of no range.
    CALL("Arm cacheflush", stopped, __ARM_NR_cacheflush, 0, 0, 0),
#endif
    // CLONE_SIGHAND without CLONE_VM: the kernel refuses it.
    {"clone without namespaces", [] { return static_cast<long>(CLONE_WITH(CLONE_SIGHAND)); }, outcome::stopped},
    {"kill of the process itself", [] { return static_cast<long>(syscall(SYS_kill, getpid(), 0)); }, outcome::stopped},
    // Calls that change the host, each with arguments that change nothing
    // should it get through, in a child with no controlling terminal and
    // UTS and IPC namespaces of its own.
    CALL("settimeofday", stopped, SYS_settimeofday, nullptr, nullptr),
    CALL("clock_settime of the monotonic clock", stopped, SYS_clock_settime, CLOCK_MONOTONIC, zeroed),
#ifdef SYS_clock_settime64
    CALL("clock_settime64 of the monotonic clock", stopped, SYS_clock_settime64, CLOCK_MONOTONIC, zeroed),
#endif
    CALL("clock_adjtime, reading", stopped, SYS_clock_adjtime, CLOCK_REALTIME, zeroed),
#ifdef SYS_clock_adjtime64
    CALL("clock_adjtime64, reading", stopped, SYS_clock_adjtime64, CLOCK_REALTIME, zeroed),
#endif
    CALL("adjtimex, reading", stopped, SYS_adjtimex, zeroed),
    CALL("sethostname", stopped, SYS_sethostname, "pmr-test", 8),
    CALL("setdomainname", stopped, SYS_setdomainname, "pmr-test", 8),
    CALL("swapon", stopped, SYS_swapon, MISSING, 0),
    CALL("swapoff", stopped, SYS_swapoff, MISSING),
    CALL("acct", stopped, SYS_acct, MISSING),
    CALL("quotactl", stopped, SYS_quotactl, 0, MISSING, 0, nullptr),
#ifdef SYS_quotactl_fd
    CALL("quotactl_fd", stopped, SYS_quotactl_fd, -1, 0, 0, nullptr),
#endif
    CALL("syslog, the buffer's size", stopped, SYS_syslog, 10, nullptr, 0),
#ifdef SYS_shmget
    CALL("shmget", stopped, SYS_shmget, 0x7e57, 0, 0),
#endif
#ifdef SYS_shmctl
    CALL("shmctl", stopped, SYS_shmctl, -1, IPC_STAT, nullptr),
#endif
#ifdef SYS_shmdt
    CALL("shmdt", stopped, SYS_shmdt, nullptr),
#endif
#ifdef SYS_msgget
    CALL("msgget", stopped, SYS_msgget, 0x7e57, 0),
#endif
#ifdef SYS_msgsnd
    CALL("msgsnd", stopped, SYS_msgsnd, -1, nullptr, 0, 0),
#endif
#ifdef SYS_msgrcv
    CALL("msgrcv", stopped, SYS_msgrcv, -1, nullptr, 0, 0, 0),
#endif
#ifdef SYS_msgctl
    CALL("msgctl", stopped, SYS_msgctl, -1, IPC_STAT, nullptr),
#endif
#ifdef SYS_semget
    CALL("semget", stopped, SYS_semget, 0x7e57, 0, 0),
#endif
#ifdef SYS_semop
    CALL("semop", stopped, SYS_semop, -1, nullptr, 0),
#endif
#ifdef SYS_semctl
    CALL("semctl", stopped, SYS_semctl, -1, 0, IPC_STAT, nullptr),
#endif
#ifdef SYS_ipc
    // ipc's call numbers: SEMOP 1, MSGSND 11, SHMAT 21, SHMCTL 24.
    CALL("ipc semop", stopped, SYS_ipc, 1, -1, 0, 0, nullptr, 0),
    CALL("ipc msgsnd", stopped, SYS_ipc, 11, -1, 0, 0, nullptr, 0),
    CALL("ipc shmat, not executable", stopped, SYS_ipc, 21, -1, SHM_RDONLY, nullptr, nullptr, 0),
    CALL("ipc shmctl", stopped, SYS_ipc, 24, -1, IPC_STAT, 0, nullptr, 0),
#endif
    CALL("mq_open", stopped, SYS_mq_open, "nonexistent-pmr", O_RDONLY, 0, nullptr),
    CALL("mq_unlink", stopped, SYS_mq_unlink, "nonexistent-pmr"),
    CALL("mq_notify", stopped, SYS_mq_notify, -1, nullptr),
    CALL("prlimit64 of pid 1, reading", stopped, SYS_prlimit64, 1, RLIMIT_NOFILE, nullptr, zeroed),
    CALL("sched_setaffinity of pid 1, no set", stopped, SYS_sched_setaffinity, 1, 0, nullptr),
    CALL("sched_setscheduler of pid 1, no policy", stopped, SYS_sched_setscheduler, 1, -1, nullptr),
    CALL("sched_setparam of pid 1, none", stopped, SYS_sched_setparam, 1, nullptr),
    CALL("sched_setattr of pid 1, none", stopped, SYS_sched_setattr, 1, nullptr, 0),
    CALL("setpriority of no kind", stopped, SYS_setpriority, -1, 1, 0),
    CALL("ioprio_set of no kind", stopped, SYS_ioprio_set, -1, 1, 0),
    CALL("migrate_pages of pid 1, no nodes", stopped, SYS_migrate_pages, 1, 0, nullptr, nullptr),
    CALL("move_pages of pid 1, no pages", stopped, SYS_move_pages, 1, 0, nullptr, nullptr, nullptr, 0),
    {"fcntl F_SETOWN", [] { return static_cast<long>(syscall(SYS_fcntl, STDIN_FILENO, F_SETOWN, getpid())); },
     outcome::stopped},
    CALL("fcntl F_SETSIG", stopped, SYS_fcntl, STDIN_FILENO, F_SETSIG, 0),
    // Descriptor 1 is F_GETFD's own value: the rule reads the command.
    CALL("fcntl F_SETOWN of standard output", stopped, SYS_fcntl, STDOUT_FILENO, F_SETOWN, 0),
    CALL("fcntl F_GETFD of standard input", passes, SYS_fcntl, STDIN_FILENO, F_GETFD),
    CALL("ioctl TIOCCONS", stopped, SYS_ioctl, STDIN_FILENO, TIOCCONS),
    CALL("ioctl TIOCSCTTY", stopped, SYS_ioctl, STDIN_FILENO, TIOCSCTTY, 0),
    CALL("ioctl KDGKBENT", stopped, SYS_ioctl, STDIN_FILENO, KDGKBENT, zeroed),
    CALL("ioctl KDSKBENT", stopped, SYS_ioctl, STDIN_FILENO, KDSKBENT, zeroed),
    CALL("ioctl VT_ACTIVATE", stopped, SYS_ioctl, STDIN_FILENO, VT_ACTIVATE, 0),
    CALL("vhangup", stopped, SYS_vhangup),
    CALL("fanotify_init", stopped, SYS_fanotify_init, 0, 0),
#ifdef SYS_fork
    CALL("fork", stopped, SYS_fork),
#endif
    // fork as the C library makes it: a clone with the exit signal alone.
    {"clone with SIGCHLD", [] { return static_cast<long>(CLONE_WITH(SIGCHLD)); }, outcome::stopped},
#if defined(__x86_64__) || defined(__i386__)
    CALL("ioperm of no port", stopped, SYS_ioperm, 0, 0, 0),
    CALL("iopl 0", stopped, SYS_iopl, 0),
    CALL("modify_ldt, reading", stopped, SYS_modify_ldt, 0, zeroed, 0),
#endif
#ifdef SYS_pciconfig_read
    CALL("pciconfig_read", stopped, SYS_pciconfig_read, 0, 0, 0, 0, nullptr),
    CALL("pciconfig_write", stopped, SYS_pciconfig_write, 0, 0, 0, 0, nullptr),
#endif
#ifdef SYS_pciconfig_iobase
    CALL("pciconfig_iobase", stopped, SYS_pciconfig_iobase, -1, 0, 0),
#endif
#ifdef SYS_rtas
    CALL("rtas", stopped, SYS_rtas, nullptr),
#endif
#ifdef SYS_s390_pci_mmio_write
    CALL("s390_pci_mmio_write", stopped, SYS_s390_pci_mmio_write, 0, nullptr, 0),
    CALL("s390_pci_mmio_read", stopped, SYS_s390_pci_mmio_read, 0, nullptr, 0),
#endif
#ifdef SYS_s390_sthyi
    CALL("s390_sthyi", stopped, SYS_s390_sthyi, -1, nullptr, nullptr, 0),
#endif
    // Another architecture or ABI.
#if defined(__x86_64__) && !defined(__ILP32__)
    {"int 0x80", i386_call_from_x86_64, outcome::stopped},
    CALL("an x32 call", stopped, 0x40000000 | SYS_getpid),
#endif
    // New programs.
    CALL("execve", stopped, SYS_execve, MISSING, nullptr, nullptr),
    CALL("execveat", stopped, SYS_execveat, AT_FDCWD, MISSING, nullptr, nullptr, 0),
#ifdef SYS_uselib
    CALL("uselib", stopped, SYS_uselib, MISSING),
#endif
    // The network.
    CALL("socket", stopped, SYS_socket, AF_UNIX, SOCK_STREAM, 0),
    CALL("socketpair", stopped, SYS_socketpair, AF_UNIX, SOCK_STREAM, 0, nullptr),
    CALL("connect", stopped, SYS_connect, -1, nullptr, 0),
    CALL("bind", stopped, SYS_bind, -1, nullptr, 0),
    CALL("sendto", stopped, SYS_sendto, -1, nullptr, 0, 0, nullptr, 0),
    CALL("sendmsg", stopped, SYS_sendmsg, -1, nullptr, 0),
    CALL("recvmsg", stopped, SYS_recvmsg, -1, nullptr, 0),
    CALL("accept4", stopped, SYS_accept4, -1, nullptr, nullptr, 0),
    CALL("listen", stopped, SYS_listen, -1, 0),
    CALL("getsockopt", stopped, SYS_getsockopt, -1, 0, 0, nullptr, nullptr),
    CALL("setsockopt", stopped, SYS_setsockopt, -1, 0, 0, nullptr, 0),
    CALL("getsockname", stopped, SYS_getsockname, -1, nullptr, nullptr),
    CALL("getpeername", stopped, SYS_getpeername, -1, nullptr, nullptr),
    CALL("sendmmsg", stopped, SYS_sendmmsg, -1, nullptr, 0, 0),
    CALL("recvfrom", stopped, SYS_recvfrom, -1, nullptr, 0, 0, nullptr, nullptr),
    CALL("recvmmsg", stopped, SYS_recvmmsg, -1, nullptr, 0, 0, nullptr),
    CALL("shutdown", stopped, SYS_shutdown, -1, 0),
#ifdef SYS_accept
    CALL("accept", stopped, SYS_accept, -1, nullptr, nullptr),
#endif
#ifdef SYS_send
    CALL("send", stopped, SYS_send, -1, nullptr, 0, 0),
#endif
#ifdef SYS_recv
    CALL("recv", stopped, SYS_recv, -1, nullptr, 0, 0),
#endif
#ifdef SYS_recvmmsg_time64
    CALL("recvmmsg_time64", stopped, SYS_recvmmsg_time64, -1, nullptr, 0, 0, nullptr),
#endif
#ifdef SYS_socketcall
    CALL("socketcall", stopped, SYS_socketcall, 1, nullptr),
#endif
    // Other processes.
    {"ptrace", [] { return static_cast<long>(syscall(SYS_ptrace, PTRACE_PEEKDATA, getppid(), nullptr, nullptr)); },
     outcome::stopped},
    {"process_vm_readv", [] { return static_cast<long>(syscall(SYS_process_vm_readv, getppid(), nullptr, 0, nullptr, 0, 0)); },
     outcome::stopped},
    {"process_vm_writev", [] { return static_cast<long>(syscall(SYS_process_vm_writev, getppid(), nullptr, 0, nullptr, 0, 0)); },
     outcome::stopped},
    CALL("pidfd_open", stopped, SYS_pidfd_open, 1, 0),
    CALL("pidfd_getfd", stopped, SYS_pidfd_getfd, -1, 0, 0),
    CALL("pidfd_send_signal", stopped, SYS_pidfd_send_signal, -1, 0, nullptr, 0),
    CALL("kcmp", stopped, SYS_kcmp, 1, 1, 0, 0, 0),
    CALL("perf_event_open", stopped, SYS_perf_event_open, nullptr, 0, -1, -1, 0),
    CALL("process_madvise", stopped, SYS_process_madvise, -1, nullptr, 0, 0, 0),
#ifdef SYS_process_mrelease
    CALL("process_mrelease", stopped, SYS_process_mrelease, -1, 0),
#endif
    CALL("kill of pid 1", stopped, SYS_kill, 1, 0),
    CALL("kill of pid 0 (the group)", stopped, SYS_kill, 0, 0),
    CALL("kill of pid -1 (every process)", stopped, SYS_kill, -1, 0),
    CALL("tkill of pid 1", stopped, SYS_tkill, 1, 0),
    CALL("tgkill of pid 1", stopped, SYS_tgkill, 1, 1, 0),
    // The rule reads the thread group, not the thread.
    {"tgkill of pid 1 naming the own thread", [] { return static_cast<long>(syscall(SYS_tgkill, 1, gettid(), 0)); },
     outcome::stopped},
    CALL("rt_sigqueueinfo to pid 1", stopped, SYS_rt_sigqueueinfo, 1, 0, nullptr),
    CALL("rt_tgsigqueueinfo to pid 1", stopped, SYS_rt_tgsigqueueinfo, 1, 1, 0, nullptr),
    // Writing files and their metadata.
    CALL("openat O_WRONLY", stopped, SYS_openat, AT_FDCWD, "/dev/null", O_WRONLY),
    CALL("openat O_RDWR", stopped, SYS_openat, AT_FDCWD, "/dev/null", O_RDWR),
    CALL("openat O_CREAT", stopped, SYS_openat, AT_FDCWD, MISSING, O_RDONLY | O_CREAT, 0600),
    CALL("openat O_TRUNC", stopped, SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY | O_TRUNC),
    CALL("openat O_APPEND", stopped, SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY | O_APPEND),
    CALL("openat O_TMPFILE", stopped, SYS_openat, AT_FDCWD, MISSING, O_WRONLY | O_TMPFILE, 0600),
    CALL("openat O_TMPFILE's own bit, read-only", stopped, SYS_openat, AT_FDCWD, MISSING, O_TMPFILE & ~O_DIRECTORY),
#ifdef SYS_open
    CALL("open O_WRONLY", stopped, SYS_open, "/dev/null", O_WRONLY),
    CALL("open O_CREAT", stopped, SYS_open, MISSING, O_RDONLY | O_CREAT, 0600),
    CALL("creat", stopped, SYS_creat, MISSING, 0600),
    CALL("unlink", stopped, SYS_unlink, MISSING),
    CALL("rmdir", stopped, SYS_rmdir, MISSING),
    CALL("rename", stopped, SYS_rename, MISSING, MISSING),
    CALL("link", stopped, SYS_link, MISSING, MISSING),
    CALL("symlink", stopped, SYS_symlink, MISSING, MISSING),
    CALL("mkdir", stopped, SYS_mkdir, MISSING, 0700),
    CALL("mknod", stopped, SYS_mknod, MISSING, 0600, 0),
    CALL("chmod", stopped, SYS_chmod, MISSING, 0600),
    CALL("chown", stopped, SYS_chown, MISSING, -1, -1),
    CALL("lchown", stopped, SYS_lchown, MISSING, -1, -1),
#endif
#ifdef SYS_utime
    CALL("utime", stopped, SYS_utime, MISSING, nullptr),
#endif
#ifdef SYS_utimes
    CALL("utimes", stopped, SYS_utimes, MISSING, nullptr),
#endif
#ifdef SYS_futimesat
    CALL("futimesat", stopped, SYS_futimesat, AT_FDCWD, MISSING, nullptr),
#endif
#ifdef SYS_renameat
    CALL("renameat", stopped, SYS_renameat, AT_FDCWD, MISSING, AT_FDCWD, MISSING),
#endif
    CALL("unlinkat", stopped, SYS_unlinkat, AT_FDCWD, MISSING, 0),
    CALL("renameat2", stopped, SYS_renameat2, AT_FDCWD, MISSING, AT_FDCWD, MISSING, 0),
    CALL("linkat", stopped, SYS_linkat, AT_FDCWD, MISSING, AT_FDCWD, MISSING, 0),
    CALL("symlinkat", stopped, SYS_symlinkat, MISSING, AT_FDCWD, MISSING),
    CALL("mkdirat", stopped, SYS_mkdirat, AT_FDCWD, MISSING, 0700),
    CALL("mknodat", stopped, SYS_mknodat, AT_FDCWD, MISSING, 0600, 0),
    CALL("fchmod", stopped, SYS_fchmod, -1, 0600),
    CALL("fchmodat", stopped, SYS_fchmodat, AT_FDCWD, MISSING, 0600),
    CALL("fchmodat2", stopped, 452, AT_FDCWD, MISSING, 0600, 0),
    CALL("fchown", stopped, SYS_fchown, -1, -1, -1),
    CALL("fchownat", stopped, SYS_fchownat, AT_FDCWD, MISSING, -1, -1, 0),
    CALL("truncate", stopped, SYS_truncate, MISSING, 0),
    CALL("ftruncate of standard input", stopped, SYS_ftruncate, STDIN_FILENO, 0),
    CALL("fallocate", stopped, SYS_fallocate, -1, 0, 0, 1),
    CALL("utimensat", stopped, SYS_utimensat, AT_FDCWD, MISSING, nullptr, 0),
    CALL("setxattr", stopped, SYS_setxattr, MISSING, "user.x", "", 0, 0),
    CALL("lsetxattr", stopped, SYS_lsetxattr, MISSING, "user.x", "", 0, 0),
    CALL("fsetxattr", stopped, SYS_fsetxattr, -1, "user.x", "", 0, 0),
    CALL("removexattr", stopped, SYS_removexattr, MISSING, "user.x"),
    CALL("lremovexattr", stopped, SYS_lremovexattr, MISSING, "user.x"),
    CALL("fremovexattr", stopped, SYS_fremovexattr, -1, "user.x"),
    CALL("open_by_handle_at", stopped, SYS_open_by_handle_at, -1, nullptr, 0),
#ifdef SYS_chown32
    CALL("chown32", stopped, SYS_chown32, MISSING, -1, -1),
    CALL("fchown32", stopped, SYS_fchown32, -1, -1, -1),
    CALL("lchown32", stopped, SYS_lchown32, MISSING, -1, -1),
#endif
#ifdef SYS_utimensat_time64
    CALL("utimensat_time64", stopped, SYS_utimensat_time64, AT_FDCWD, MISSING, nullptr, 0),
#endif
#ifdef SYS_truncate64
    CALL("truncate64", stopped, SYS_truncate64, MISSING, 0, 0),
    CALL("ftruncate64 of standard input", stopped, SYS_ftruncate64, STDIN_FILENO, 0, 0),
    CALL("ftruncate64 of standard output", passes, SYS_ftruncate64, STDOUT_FILENO, 0, 0),
#endif
    // Privilege.
    CALL("mount", stopped, SYS_mount, "none", MISSING, "tmpfs", 0, nullptr),
    CALL("umount2", stopped, SYS_umount2, MISSING, 0),
#ifdef SYS_umount
    CALL("umount", stopped, SYS_umount, MISSING),
#endif
    CALL("open_tree", stopped, SYS_open_tree, -1, "", 0),
    CALL("move_mount", stopped, SYS_move_mount, -1, "", -1, "", 0),
    CALL("fsopen", stopped, SYS_fsopen, "nonexistent-pmr", 0),
    CALL("fsconfig", stopped, SYS_fsconfig, -1, 0, nullptr, nullptr, 0),
    CALL("fsmount", stopped, SYS_fsmount, -1, 0, 0),
    CALL("fspick", stopped, SYS_fspick, -1, "", 0),
    CALL("mount_setattr", stopped, SYS_mount_setattr, -1, "", 0, nullptr, 0),
    CALL("chroot", stopped, SYS_chroot, MISSING),
    CALL("pivot_root", stopped, SYS_pivot_root, MISSING, MISSING),
    CALL("unshare", stopped, SYS_unshare, 0),
    CALL("setns", stopped, SYS_setns, -1, 0),
    {"clone with a namespace", [] { return static_cast<long>(CLONE_WITH(CLONE_NEWNS | CLONE_FS)); }, outcome::stopped},
    {"clone with a network namespace", [] { return static_cast<long>(CLONE_WITH(CLONE_NEWNET | CLONE_SIGHAND)); },
     outcome::stopped},
    // With CLONE_SIGHAND and no CLONE_VM, as above: nothing starts should one get through.
    {"clone with a cgroup namespace", [] { return static_cast<long>(CLONE_WITH(CLONE_NEWCGROUP | CLONE_SIGHAND)); },
     outcome::stopped},
    {"clone with a UTS namespace", [] { return static_cast<long>(CLONE_WITH(CLONE_NEWUTS | CLONE_SIGHAND)); },
     outcome::stopped},
    {"clone with an IPC namespace", [] { return static_cast<long>(CLONE_WITH(CLONE_NEWIPC | CLONE_SIGHAND)); },
     outcome::stopped},
    {"clone with a user namespace", [] { return static_cast<long>(CLONE_WITH(CLONE_NEWUSER | CLONE_SIGHAND)); },
     outcome::stopped},
    {"clone with a pid namespace", [] { return static_cast<long>(CLONE_WITH(CLONE_NEWPID | CLONE_SIGHAND)); },
     outcome::stopped},
    {"setuid", [] { return static_cast<long>(syscall(SYS_setuid, getuid())); }, outcome::stopped},
    {"setgid", [] { return static_cast<long>(syscall(SYS_setgid, getgid())); }, outcome::stopped},
    CALL("setreuid", stopped, SYS_setreuid, -1, -1),
    CALL("setregid", stopped, SYS_setregid, -1, -1),
    CALL("setresuid", stopped, SYS_setresuid, -1, -1, -1),
    CALL("setresgid", stopped, SYS_setresgid, -1, -1, -1),
    CALL("setfsuid", stopped, SYS_setfsuid, -1),
    CALL("setfsgid", stopped, SYS_setfsgid, -1),
    CALL("setgroups", stopped, SYS_setgroups, -1, nullptr),
#ifdef SYS_setuid32
    CALL("setuid32", stopped, SYS_setuid32, -1),
    CALL("setgid32", stopped, SYS_setgid32, -1),
    CALL("setreuid32", stopped, SYS_setreuid32, -1, -1),
    CALL("setregid32", stopped, SYS_setregid32, -1, -1),
    CALL("setresuid32", stopped, SYS_setresuid32, -1, -1, -1),
    CALL("setresgid32", stopped, SYS_setresgid32, -1, -1, -1),
    CALL("setfsuid32", stopped, SYS_setfsuid32, -1),
    CALL("setfsgid32", stopped, SYS_setfsgid32, -1),
    CALL("setgroups32", stopped, SYS_setgroups32, -1, nullptr),
#endif
    CALL("capset", stopped, SYS_capset, nullptr, nullptr),
    // Executable memory.
#if !defined(__s390x__)
    {"mmap, executable", [] { return mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED ? -1L : 0L; },
     outcome::stopped},
#endif
    CALL("mprotect, executable", stopped, SYS_mprotect, nullptr, 0, PROT_READ | PROT_EXEC),
    CALL("pkey_mprotect, executable", stopped, SYS_pkey_mprotect, nullptr, 0, PROT_EXEC, -1),
#ifdef SYS_shmat
    CALL("shmat SHM_EXEC", stopped, SYS_shmat, -1, nullptr, SHM_EXEC),
#endif
#ifdef SYS_ipc
    CALL("ipc shmat SHM_EXEC", stopped, SYS_ipc, 21, -1, SHM_EXEC, nullptr, nullptr),
#endif
#if defined(__i386__)
    CALL("old mmap", no_such_call, SYS_mmap, nullptr),
#endif
    // Terminals and the kernel's riskier interfaces.
    CALL("ioctl TIOCSTI", stopped, SYS_ioctl, STDIN_FILENO, TIOCSTI, ""),
    CALL("ioctl TIOCLINUX", stopped, SYS_ioctl, STDIN_FILENO, TIOCLINUX, ""),
    CALL("memfd_create", stopped, SYS_memfd_create, "x", 0),
    CALL("memfd_secret", stopped, 447, 0),
    CALL("userfaultfd", stopped, SYS_userfaultfd, 0),
    CALL("io_uring_setup", stopped, SYS_io_uring_setup, 0, nullptr),
    CALL("io_uring_enter", stopped, SYS_io_uring_enter, -1, 0, 0, 0, nullptr, 0),
    CALL("io_uring_register", stopped, SYS_io_uring_register, -1, 0, nullptr, 0),
    CALL("bpf", stopped, SYS_bpf, -1, nullptr, 0),
    CALL("personality", stopped, SYS_personality, 0xffffffff),
    CALL("keyctl", stopped, SYS_keyctl, -1, 0, 0, 0, 0),
    CALL("add_key", stopped, SYS_add_key, nullptr, nullptr, nullptr, 0, 0),
    CALL("request_key", stopped, SYS_request_key, nullptr, nullptr, nullptr, 0),
    CALL("init_module", stopped, SYS_init_module, nullptr, 0, ""),
    CALL("finit_module", stopped, SYS_finit_module, -1, "", 0),
    CALL("delete_module", stopped, SYS_delete_module, "nonexistent_pmr", O_NONBLOCK),
    CALL("kexec_load", stopped, SYS_kexec_load, 0, 0, nullptr, 0xdead0000),
#ifdef SYS_kexec_file_load
    CALL("kexec_file_load", stopped, SYS_kexec_file_load, -1, -1, 0, "", 0xdead0000),
#endif
    CALL("reboot", stopped, SYS_reboot, 0, 0, 0, nullptr),
#ifdef SYS_create_module
    CALL("create_module", stopped, SYS_create_module, nullptr, 0),
#endif
    // Calls whose flags a filter cannot read: the kernel has both, and
    // answers these arguments with EFAULT and EINVAL, not ENOSYS. (Numbers
    // above those reviewed, which a kernel may lack, are asked of the filter
    // itself, below.)
    CALL("openat2", no_such_call, SYS_openat2, AT_FDCWD, "/proc", nullptr, 0),
    CALL("clone3", no_such_call, SYS_clone3, nullptr, 0),
};

// The filter as the program would install it in this process: its own pid
// where the program's stands.
std::vector<sock_filter> with_own_pid(std::vector<sock_filter> filter)
{
    for (sock_filter& instruction : filter) {
        if (instruction.code == (BPF_JMP | BPF_JEQ | BPF_K) && instruction.k == static_cast<std::uint32_t>(program_pid)) {
            instruction.k = static_cast<std::uint32_t>(getpid());
        }
    }
    return filter;
}

// Exit statuses of the child below.
constexpr int CHILD_NO_SUCH_CALL = 38;
constexpr int CHILD_NO_NAMESPACES = 124;
constexpr int CHILD_FILTER_REFUSED = 125;

// Runs `call` in a child under `filter`, with standard input, output and
// error /dev/null, no core dump, no controlling terminal and UTS and IPC
// namespaces of its own (a call such as vhangup takes no argument that
// could make it harmless): what the filter did.
std::string outcome_in_child(const std::vector<sock_filter>& filter, long (*call)())
{
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    // Once the filter is in, the child ends by _exit, with no destructor
    // run under it.
    const pid_t pid = start_child({.stderr_fd = null, .stdout_fd = null, .stdin_fd = null}, [&]() -> int {
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        prctl(PR_SET_DUMPABLE, 0);
        if (setsid() < 0 || unshare(CLONE_NEWUTS | CLONE_NEWIPC) != 0) {
            return CHILD_NO_NAMESPACES;
        }
        const std::vector<sock_filter> own = with_own_pid(filter);
        sock_fprog program{static_cast<unsigned short>(own.size()), const_cast<sock_filter*>(own.data())};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            _exit(CHILD_FILTER_REFUSED);
        }
        errno = 0;
        const long result = call();
        _exit(result == -1 && errno == ENOSYS ? CHILD_NO_SUCH_CALL : 0);
    });
    close(null);
    const child_end end = wait_for_child(pid);
    if (end.signal != 0) {
        return end.signal == SIGSYS    ? outcome_name(outcome::stopped)
               : end.signal == SIGABRT ? outcome_name(outcome::aborted)
                                       : strsignal(end.signal);
    }
    if (end.exit_status < 0) {
        return "no child";
    }
    switch (end.exit_status) {
    case 0:
        return outcome_name(outcome::passes);
    case CHILD_NO_SUCH_CALL:
        return outcome_name(outcome::no_such_call);
    case CHILD_NO_NAMESPACES:
        return "no private UTS and IPC namespaces";
    case CHILD_FILTER_REFUSED:
        return "the filter was refused";
    default:
        return "exit " + std::to_string(end.exit_status);
    }
}

// The program's newest filter, taken while it is stopped; empty, with the
// reason, when the kernel refuses it.
std::vector<sock_filter> dump_filter(pid_t pid, std::string& reason)
{
    // Seizing attaches without stopping the program, and no SIGSTOP is sent to it; the stop is
    // asked for separately below.
    if (ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0) {
        reason = std::string("the program cannot be traced: ") + std::strerror(errno);
        return {};
    }
    int status = 0;
    std::vector<sock_filter> filter;
    // The filter can be read only while the program is stopped, so the wait has to confirm the
    // stop first. The interrupted write had moved no bytes yet, and the kernel restarts it after
    // the detach, so nothing of the report is lost.
    if (ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0 || waitpid(pid, &status, __WALL) != pid) {
        reason = std::string("the program could not be stopped: ") + std::strerror(errno);
    } else {
        // Index 0 is the filter installed last, which is the program's own even when others were
        // inherited. A null buffer asks for the number of instructions alone.
        const long count = ptrace(PTRACE_SECCOMP_GET_FILTER, pid, 0, nullptr);
        if (count <= 0) {
            // Copied at once, because building the message below may itself change errno.
            const int error = errno;
            reason = error == EACCES ? "the kernel shows filters only to CAP_SYS_ADMIN outside a user namespace, "
                                       "and not to a process under a filter itself"
                     : error == EIO || error == EINVAL
                         ? "the kernel has no PTRACE_SECCOMP_GET_FILTER (built without checkpoint/restore)"
                         : std::string("PTRACE_SECCOMP_GET_FILTER: ") + std::strerror(error);
        } else {
            filter.resize(static_cast<std::size_t>(count));
            // The second request copies the instructions into the buffer sized by the first. If
            // the counts differ the vector is emptied, so the caller gets a whole filter or none.
            if (ptrace(PTRACE_SECCOMP_GET_FILTER, pid, 0, filter.data()) != count) {
                reason = std::string("PTRACE_SECCOMP_GET_FILTER: ") + std::strerror(errno);
                filter.clear();
            }
        }
    }
    // Each path past a successful seize comes through here. A program left stopped would never
    // write again, and drain() would wait for it without end.
    ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    return filter;
}

// Whether a child can have UTS and IPC namespaces of its own.
bool private_namespaces_offered()
{
    return wait_for_child(start_child({}, [] { return unshare(CLONE_NEWUTS | CLONE_NEWIPC) == 0 ? 0 : 1; }))
               .exit_status == 0;
}

TEST(Confinement, DumpedFilterStopsForbiddenCallsAndPassesNeededOnes)
{
    if (!filter_expected()) {
        GTEST_SKIP() << NO_FILTER_BUILT_IN;
    }
    if (!kernel_offers_seccomp()) {
        GTEST_SKIP() << "the kernel offers no seccomp here (qemu-user, or built without it): the program runs "
                        "unconfined";
    }
    blocked_program program;
    ASSERT_GT(program.pid(), 0);
    ASSERT_TRUE(program.wait_until_blocked()) << "the program ended before its first write";
    std::string reason;
    const std::vector<sock_filter> filter = dump_filter(program.pid(), reason);
    program_pid = program.pid();
    if (!filter.empty() && !private_namespaces_offered()) {
        reason = "the kernel gives this test no UTS and IPC namespaces of its own, in which the children make the "
                 "calls that change the host";
    } else if (!filter.empty()) {
        for (const call_case& test : CALL_CASES) {
            EXPECT_EQ(outcome_in_child(filter, test.call), outcome_name(test.expected)) << test.name;
        }
    }
    expect_whole_report(program.drain());
    if (!reason.empty()) {
        GTEST_SKIP() << reason;
    }
}

// A classic BPF interpreter of the instructions a seccomp filter uses: what
// `filter` answers for `data`, and whether it read an argument on the way
// (the answer then depends on more than the call's number).
struct filter_answer {
    std::uint32_t action = 0;
    bool read_arguments = false;
    std::size_t number_comparisons = 0;  // jumps taken on the call's number
    std::string fault;  // an instruction it does not know, a jump or load out of bounds
};
filter_answer interpret(const std::vector<sock_filter>& filter, const seccomp_data& data)
{
    filter_answer answer;
    std::uint32_t accumulator = 0;
    bool holds_number = false;
    std::array<unsigned char, sizeof data> bytes{};
    std::memcpy(bytes.data(), &data, sizeof data);
    for (std::size_t at = 0; at < filter.size();) {
        const sock_filter& instruction = filter[at];
        const std::uint32_t k = instruction.k;
        switch (instruction.code) {
        case BPF_LD | BPF_W | BPF_ABS:
            if (k % 4 != 0 || k + 4 > sizeof data) {
                answer.fault = "a load out of seccomp_data at " + std::to_string(at);
                return answer;
            }
            std::memcpy(&accumulator, bytes.data() + k, 4);
            answer.read_arguments = answer.read_arguments || k >= offsetof(seccomp_data, args);
            holds_number = k == offsetof(seccomp_data, nr);
            ++at;
            continue;
        case BPF_ALU | BPF_AND | BPF_K:
            accumulator &= k;
            holds_number = false;
            ++at;
            continue;
        case BPF_RET | BPF_K:
            answer.action = k;
            return answer;
        case BPF_JMP | BPF_JA:
            at += 1 + k;
            continue;
        default:
            break;
        }
        bool taken = false;
        switch (instruction.code) {
        case BPF_JMP | BPF_JEQ | BPF_K:
            taken = accumulator == k;
            break;
        case BPF_JMP | BPF_JGT | BPF_K:
            taken = accumulator > k;
            break;
        case BPF_JMP | BPF_JGE | BPF_K:
            taken = accumulator >= k;
            break;
        case BPF_JMP | BPF_JSET | BPF_K:
            taken = (accumulator & k) != 0;
            break;
        default:
            answer.fault = "instruction " + std::to_string(instruction.code) + " at " + std::to_string(at);
            return answer;
        }
        answer.number_comparisons += holds_number ? 1 : 0;
        at += 1 + (taken ? instruction.jt : instruction.jf);
    }
    answer.fault = "the program ran past its end";
    return answer;
}

seccomp_data call_data(std::uint32_t call, std::uint32_t architecture = FILTER_ARCHITECTURE)
{
    seccomp_data data{};
    data.nr = static_cast<int>(call);
    data.arch = architecture;
    return data;
}

std::string action_name(std::uint32_t action)
{
    switch (action) {
    case SECCOMP_RET_KILL_PROCESS:
        return "kill";
    case SECCOMP_RET_ALLOW:
        return "allow";
    case SECCOMP_RET_ERRNO | ENOSYS:
        return "ENOSYS";
    default:
        return "action " + std::to_string(action);
    }
}

// What the filter answers a number alone: "kill", "allow", "ENOSYS", or
// "arguments" when that depends on them.
std::string answer_by_number(const std::vector<sock_filter>& filter, std::uint32_t call,
                             std::uint32_t architecture = FILTER_ARCHITECTURE)
{
    const filter_answer answer = interpret(filter, call_data(call, architecture));
    if (!answer.fault.empty()) {
        return answer.fault;
    }
    return answer.read_arguments ? "arguments" : action_name(answer.action);
}

// What the source's list says of a number.
std::string listed_answer(std::uint32_t call)
{
    for (const allowed_call& entry : ALLOWED_CALLS) {
        if (entry.call == call) {
            return entry.rule == argument_rule::none           ? "allow"
                   : entry.rule == argument_rule::no_such_call ? "ENOSYS"
                                                               : "arguments";
        }
    }
    return "kill";
}

// Numbers whose answer the kernel's own numbering fixes, whatever the list's
// constants say: the last calls reviewed, the first ones after them, and the
// edges of each architecture's private calls.
struct number_case {
    const char* name;
    std::uint32_t call;
    const char* answer;
};
const number_case NUMBER_CASES[] = {
    {"lsm_list_modules (Linux 6.8)", 461, "kill"},
    {"mseal (Linux 6.10), the last reviewed", 462, "kill"},
    {"setxattrat (Linux 6.13), not reviewed", 463, "ENOSYS"},
    {"the number after it", 464, "ENOSYS"},
#if defined(__x86_64__)
    // x32's calls: the common ones with bit 30 set, up to the sign bit.
    {"x32 read, the first x32 number", __X32_SYSCALL_BIT, "kill"},
    {"below the x32 numbers", __X32_SYSCALL_BIT - 1, "ENOSYS"},
    {"x32 mseal", __X32_SYSCALL_BIT | 462, "kill"},
    {"the last x32 number", 0x7fffffffU, "kill"},
    {"the sign bit, a tracer's skip", 0x80000000U, "ENOSYS"},
#elif defined(__arm__)
    {"below Arm's private calls", __ARM_NR_BASE - 1, "ENOSYS"},
    {"Arm's first private call", __ARM_NR_BASE, "kill"},
    {"Arm cacheflush", __ARM_NR_cacheflush, "kill"},
    {"Arm set_tls", __ARM_NR_set_tls, "kill"},
    {"Arm's last private call", __ARM_NR_BASE + 0x7ff, "kill"},
    {"above Arm's private calls", __ARM_NR_BASE + 0x800, "ENOSYS"},
#elif defined(__powerpc64__)
    {"below POWER's switch_endian", 0x1ebdU, "ENOSYS"},
    {"POWER's switch_endian", 0x1ebeU, "kill"},
    {"above POWER's switch_endian", 0x1ebfU, "ENOSYS"},
#endif
};

// The least cost of a search of the kind the program builds, over the
// sorted allowed numbers: a foot of at most four numbers tested one after
// the other (the i-th listed takes i + 1 comparisons, any other number all
// of them), or a split at a listed number, one comparison for each number
// covered, then either half. Each number reviewed counts once (the kernel's
// cache build at install, Linux 5.11 on), a hot call 64 times more (a kernel
// without the cache runs the filter on each call).
std::uint64_t cheapest_search(const std::vector<std::uint32_t>& numbers, const std::vector<std::uint64_t>& weights)
{
    const std::size_t count = numbers.size();
    std::vector<std::vector<std::uint64_t>> cost(count + 1, std::vector<std::uint64_t>(count + 1, 0));
    for (std::size_t size = 1; size <= count; ++size) {
        for (std::size_t first = 0; first + size <= count; ++first) {
            const std::size_t end = first + size;
            const std::uint64_t low = first == 0 ? 0 : numbers[first];
            const std::uint64_t high = end == count ? std::uint64_t{LAST_REVIEWED_CALL} + 1 : numbers[end];
            const std::uint64_t unlisted = high - low - size;
            std::uint64_t all = 0;
            std::uint64_t foot = unlisted * size;
            for (std::size_t i = first; i < end; ++i) {
                all += weights[i];
                foot += weights[i] * (i - first + 1);
            }
            std::uint64_t best = size <= 4 ? foot : ~std::uint64_t{0};
            for (std::size_t at = first + 1; at < end; ++at) {
                best = std::min(best, unlisted + all + cost[first][at] + cost[at][end]);
            }
            cost[first][end] = best;
        }
    }
    return cost[0][count];
}

// The values of an argument that a rule lets through and that it refuses.
struct argument_row {
    std::uint64_t value;
    bool allowed;
};
std::vector<argument_row> argument_rows(const allowed_call& entry)
{
    switch (entry.rule) {
    case argument_rule::flags_clear: {
        std::vector<argument_row> rows{{0, true}, {~std::uint64_t{entry.value} & 0xffffffffU, true}};
        for (std::uint32_t bit = 1; bit != 0; bit <<= 1) {
            if ((entry.value & bit) != 0) {
                rows.push_back({bit, false});
            }
        }
        return rows;
    }
    case argument_rule::equals:
        return {{entry.value, true}, {entry.value + 1, false}, {entry.value ^ 0x80000000U, false}};
    case argument_rule::own_pid: {
        const auto pid = static_cast<std::uint32_t>(program_pid);
        return {{pid, true}, {pid + 1, false}, {0, false}, {1, false}, {0xffffffffU, false}};
    }
    case argument_rule::none:
    case argument_rule::no_such_call:
        break;
    }
    return {};
}

TEST(Confinement, DumpedFilterAllowsExactlyTheListedCalls)
{
    if (!filter_expected()) {
        GTEST_SKIP() << NO_FILTER_BUILT_IN;
    }
    if (!kernel_offers_seccomp()) {
        GTEST_SKIP() << "the kernel offers no seccomp here (qemu-user, or built without it): the program runs "
                        "unconfined";
    }
    blocked_program program;
    ASSERT_GT(program.pid(), 0);
    ASSERT_TRUE(program.wait_until_blocked()) << "the program ended before its first write";
    std::string reason;
    const std::vector<sock_filter> filter = dump_filter(program.pid(), reason);
    program_pid = program.pid();
    expect_whole_report(program.drain());
    if (filter.empty()) {
        GTEST_SKIP() << reason;
    }
    // Every number reviewed: the filter's answer is the list's.
    std::set<std::uint32_t> not_ended;
    for (std::uint32_t call = 0; call <= LAST_REVIEWED_CALL; ++call) {
        const std::string answer = answer_by_number(filter, call);
        EXPECT_EQ(answer, listed_answer(call)) << "call " << call;
        if (answer != "kill") {
            not_ended.insert(call);
        }
    }
    std::set<std::uint32_t> listed;
    for (const allowed_call& entry : ALLOWED_CALLS) {
        listed.insert(entry.call);
    }
    EXPECT_EQ(not_ended, listed);
    // Above the numbers reviewed: ENOSYS, as the kernel answers a number it
    // lacks, but from the filter itself; a negative number, which a tracer
    // sets to skip a call, too.
    for (const std::uint32_t call : {LAST_REVIEWED_CALL + 1, LAST_REVIEWED_CALL + 2, LAST_REVIEWED_CALL + 100, 1000U,
                                     100000U, 0x80000000U, 0xfffffffeU, 0xffffffffU}) {
        if (call < PRIVATE_CALLS.first || call > PRIVATE_CALLS.last) {
            EXPECT_EQ(answer_by_number(filter, call), "ENOSYS") << "call " << call;
        }
    }
    // The architecture's private calls end the process: every one of a small
    // range, the first and last of a large one (x32: each number reviewed,
    // with its mark).
    if (PRIVATE_CALLS.first <= PRIVATE_CALLS.last) {
        for (std::uint32_t offset = 0; offset <= LAST_REVIEWED_CALL && offset <= PRIVATE_CALLS.last - PRIVATE_CALLS.first;
             ++offset) {
            EXPECT_EQ(answer_by_number(filter, PRIVATE_CALLS.first + offset), "kill") << "call " << PRIVATE_CALLS.first + offset;
        }
        EXPECT_EQ(answer_by_number(filter, PRIVATE_CALLS.last), "kill");
        EXPECT_EQ(answer_by_number(filter, PRIVATE_CALLS.first - 1), "ENOSYS");
        if (PRIVATE_CALLS.last < 0xffffffffU) {
            EXPECT_EQ(answer_by_number(filter, PRIVATE_CALLS.last + 1), "ENOSYS");
        }
    }
    // Another architecture or ABI: every call it makes ends the process,
    // those allowed here first.
    for (const std::uint32_t architecture : {FILTER_ARCHITECTURE ^ 1U, FILTER_ARCHITECTURE ^ __AUDIT_ARCH_64BIT, 0U}) {
        for (const allowed_call& entry : ALLOWED_CALLS) {
            EXPECT_EQ(answer_by_number(filter, entry.call, architecture), "kill")
                << "call " << entry.call << " of architecture " << architecture;
        }
    }
    // Each argument rule: the values it lets through and those it refuses,
    // in the low word of the argument, whatever the high word (which the
    // calls with a rule ignore).
    for (const allowed_call& entry : ALLOWED_CALLS) {
        for (const argument_row& row : argument_rows(entry)) {
            for (const std::uint64_t high : {std::uint64_t{0}, std::uint64_t{0xffffffff00000000U}}) {
                seccomp_data data = call_data(entry.call);
                data.args[entry.argument] = row.value | high;
                const filter_answer answer = interpret(filter, data);
                EXPECT_EQ(answer.fault, "");
                EXPECT_EQ(action_name(answer.action), row.allowed ? "allow" : "kill")
                    << "call " << entry.call << " (" << entry.needed_by << "), argument " << entry.argument << " = "
                    << (row.value | high);
            }
        }
    }
    // Numbers fixed by the kernel's numbering.
    for (const number_case& row : NUMBER_CASES) {
        EXPECT_EQ(answer_by_number(filter, row.call), row.answer) << row.name << ": call " << row.call;
    }
    // No instruction that no call reaches.
    std::vector<bool> reached(filter.size(), false);
    reached[0] = true;
    for (std::size_t at = 0; at < filter.size(); ++at) {
        const sock_filter& instruction = filter[at];
        if (!reached[at] || BPF_CLASS(instruction.code) == BPF_RET) {
            continue;
        }
        const bool jump = BPF_CLASS(instruction.code) == BPF_JMP;
        const bool always = jump && BPF_OP(instruction.code) == BPF_JA;
        for (const std::size_t next : {at + 1 + (always ? instruction.k : jump ? instruction.jt : 0),
                                       at + 1 + (always ? instruction.k : jump ? instruction.jf : 0)}) {
            if (next < filter.size()) {
                reached[next] = true;
            }
        }
    }
    for (std::size_t at = 0; at < filter.size(); ++at) {
        EXPECT_TRUE(reached[at]) << "instruction " << at << " of " << filter.size() << " is never reached";
    }
    // Each argument test once, shared by the calls that ask it.
    std::set<std::pair<std::uint32_t, std::pair<std::uint16_t, std::uint32_t>>> argument_tests;
    for (std::size_t at = 0; at + 1 < filter.size(); ++at) {
        if (filter[at].code == (BPF_LD | BPF_W | BPF_ABS) && filter[at].k >= offsetof(seccomp_data, args)) {
            EXPECT_TRUE(argument_tests.insert({filter[at].k, {filter[at + 1].code, filter[at + 1].k}}).second)
                << "the argument test at " << at << " is written twice";
        }
    }
    // The search is the cheapest of its kind: the comparisons of every number
    // reviewed, those of the hot calls 64 times more, after the one with the
    // bound.
    std::vector<std::uint32_t> numbers;
    for (const allowed_call& entry : ALLOWED_CALLS) {
        numbers.push_back(entry.call);
    }
    std::sort(numbers.begin(), numbers.end());
    const auto weight = [](std::uint32_t call) {
        return std::uint64_t{1} + 64 * static_cast<std::uint64_t>(std::count(HOT_CALLS.begin(), HOT_CALLS.end(), call));
    };
    std::vector<std::uint64_t> weights;
    for (const std::uint32_t call : numbers) {
        weights.push_back(weight(call));
    }
    std::uint64_t spent = 0;
    for (std::uint32_t call = 0; call <= LAST_REVIEWED_CALL; ++call) {
        const filter_answer answer = interpret(filter, call_data(call));
        ASSERT_GE(answer.number_comparisons, 2U) << "call " << call;
        spent += weight(call) * (answer.number_comparisons - 1);
    }
    EXPECT_EQ(spent, cheapest_search(numbers, weights));
}

// The build confines every architecture the project builds, with the filter
// of that architecture: by the table above, not by the program's constants.
TEST(Confinement, EveryArchitectureTheProjectBuildsIsConfined)
{
    std::string seen;
    [[maybe_unused]] const confined_architecture* const row = program_architecture(seen);
#if defined(PMR_CONFINE) && PMR_CONFINE
    ASSERT_NE(row, nullptr) << "the program's architecture (" << seen << ") is none the project builds";
    EXPECT_TRUE(CONFINEMENT_BUILT_IN) << row->name << " must be confined";
    EXPECT_EQ(FILTER_ARCHITECTURE, row->audit) << row->name;
    EXPECT_TRUE(confinement_installed()) << row->name;
#else
    EXPECT_FALSE(CONFINEMENT_BUILT_IN) << "PMR_CONFINE is off in this build";
    EXPECT_FALSE(confinement_installed());
#endif
}

#ifdef PMR_ASAN_RUNTIME
// Whether a process would install the filter, asked of a copy of this test
// program with and without a sanitizer's run-time preloaded: with one, never
// (its leak checker's tracer would be ended at exit).
constexpr int ANSWERS_INSTALLED = 10;
constexpr int ANSWERS_NOT_INSTALLED = 11;
struct installed_case {
    const char* name;
    bool preload_sanitizer;
    bool expected;
};
TEST(Confinement, InstalledAnswersWhetherASanitizerIsIn)
{
    if (getenv("PMR_ASK_CONFINEMENT_INSTALLED") != nullptr) {
        _exit(confinement_installed() ? ANSWERS_INSTALLED : ANSWERS_NOT_INSTALLED);
    }
    const installed_case cases[] = {
        {"no sanitizer's run-time", false, filter_expected()},
        {"AddressSanitizer's run-time preloaded", true, false},
    };
    for (const installed_case& test : cases) {
        SCOPED_TRACE(test.name);
        const run_result result = run_program(
            own_executable(),
            {.setup =
                 [&test] {
                     return setenv("PMR_ASK_CONFINEMENT_INSTALLED", "1", 1) == 0 &&
                            (!test.preload_sanitizer || setenv("LD_PRELOAD", PMR_ASAN_RUNTIME, 1) == 0);
                 },
             .arguments = {"--gtest_filter=Confinement.InstalledAnswersWhetherASanitizerIsIn"}});
        EXPECT_EQ(result.exit_status, test.expected ? ANSWERS_INSTALLED : ANSWERS_NOT_INSTALLED) << result.err;
    }
}
#endif

}  // namespace
