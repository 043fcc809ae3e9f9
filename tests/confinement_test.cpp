// SPDX-License-Identifier: MIT
// The running program's confinement: the built executable, started with its
// standard output a pipe filled beforehand, blocks in its first write; its
// status shows the filter, and, as root, the filter it installed is taken
// from it and loaded into children of this test, which try each call the
// filter must stop and each call the report needs. Then the pipe is drained:
// the report is whole.
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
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

#include "report/confinement.hpp"
#include "test_support.hpp"

namespace {

// Whether the kernel offers the kill action to this process, as the program
// asks it: false on ENOSYS and EINVAL (qemu-user, a kernel without seccomp),
// where the program goes on unconfined.
bool kernel_offers_seccomp()
{
    std::uint32_t action = SECCOMP_RET_KILL_PROCESS;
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
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDERR_FILENO);
            if (setup && !setup()) {
                _exit(125);
            }
            close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
            execl(tool_path().c_str(), tool_path().c_str(), static_cast<char*>(nullptr));
            _exit(126);
        }
        close(out[1]);
    }
    ~blocked_program()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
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
        const std::string write_call = std::to_string(SYS_write) + " ";
        for (;;) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return false;
            }
            if (read_file(path).rfind(write_call, 0) == 0) {
                return true;
            }
            sched_yield();
        }
    }

    // Reads everything the program writes, past the filler, then waits for
    // its end: its exit status (-1 unless it exited) and the report.
    std::pair<int, std::string> drain()
    {
        std::string all;
        std::array<char, 65536> chunk;
        ssize_t got = 0;
        while ((got = read(read_end_, chunk.data(), chunk.size())) > 0 || (got < 0 && errno == EINTR)) {
            if (got > 0) {
                all.append(chunk.data(), static_cast<std::size_t>(got));
            }
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return {exit_status, all.size() >= filler_ ? all.substr(filler_) : std::string()};
    }

private:
    pid_t pid_ = -1;
    int read_end_ = -1;
    std::size_t filler_ = 0;
    bool reaped_ = false;
};

// A report of whole lines: the header, then lines of 17 columns.
void expect_whole_report(const std::pair<int, std::string>& ending)
{
    EXPECT_EQ(ending.first, 0);
    const auto lines = split_lines(ending.second);
    ASSERT_GE(lines.size(), 2U) << "the test itself is a process that must be listed";
    EXPECT_EQ(lines[0], REPORT_HEADER);
    for (const auto& line : lines) {
        EXPECT_EQ(line.back(), '\n');
        EXPECT_GE(std::count(line.begin(), line.end(), ','), 16) << line;
    }
}

TEST(Confinement, RunningProgramShowsItsFilter)
{
    blocked_program program;
    ASSERT_GT(program.pid(), 0);
    ASSERT_TRUE(program.wait_until_blocked()) << "the program ended before its first write";
    const std::string status = read_file("/proc/" + std::to_string(program.pid()) + "/status");
    const std::string own = read_file("/proc/self/status");
    if (CONFINEMENT_BUILT_IN && kernel_offers_seccomp()) {
        EXPECT_EQ(status_field(status, "NoNewPrivs"), 1);
        EXPECT_EQ(status_field(status, "Seccomp"), 2);
        // Linux 5.9 on: one filter more than this test, its parent, has.
        if (status_field(own, "Seccomp_filters") >= 0) {
            EXPECT_EQ(status_field(status, "Seccomp_filters"), status_field(own, "Seccomp_filters") + 1);
        }
    } else {
        // No filter: under qemu-user, on a kernel without seccomp, in a
        // build without confinement.
        EXPECT_EQ(status_field(status, "Seccomp"), status_field(own, "Seccomp"));
        EXPECT_EQ(status_field(status, "Seccomp_filters"), status_field(own, "Seccomp_filters"));
    }
    expect_whole_report(program.drain());
}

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
    {"no new privileges refused",
     [] { return filter_system_call(SYS_prctl, 0, PR_SET_NO_NEW_PRIVS, true, SECCOMP_RET_ERRNO | EINVAL); },
     install_outcome::exits_one},
};

TEST(Confinement, InstallAnswersTheKernelsRefusals)
{
    if (!CONFINEMENT_BUILT_IN) {
        GTEST_SKIP() << "this build installs no filter (PMR_CONFINE off, or an architecture no guest has tested)";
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
};
const char* outcome_name(outcome value)
{
    return value == outcome::stopped ? "stopped" : value == outcome::no_such_call ? "ENOSYS" : "passes";
}

// The program's pid, which its filter lets signals go to.
pid_t program_pid = 0;
// A directory that does not exist, so that a call that passed by mistake
// changes nothing.
const char* const MISSING = "/nonexistent-pmr-confinement/x";

struct call_case {
    const char* name;
    long (*call)();
    outcome expected;
};

#define CALL(name, expected, ...) {name, [] { return static_cast<long>(syscall(__VA_ARGS__)); }, outcome::expected}

#if defined(__s390x__)
#define CLONE_WITH(flags) syscall(SYS_clone, 0, (flags), 0, 0, 0)
#else
#define CLONE_WITH(flags) syscall(SYS_clone, (flags), 0, 0, 0, 0)
#endif

#if defined(__x86_64__) && !defined(__ILP32__)
// getpid through the i386 entry.
long i386_call_from_x86_64()
{
    long result = 20;
    asm volatile("int $0x80" : "+a"(result) : : "memory");
    return result;
}
#endif

const call_case CALL_CASES[] = {
    // What the report needs.
    CALL("openat of a directory, read-only", passes, SYS_openat, AT_FDCWD, "/proc",
         O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW),
    CALL("openat O_PATH", passes, SYS_openat, AT_FDCWD, "/proc", O_PATH | O_CLOEXEC),
    CALL("read", passes, SYS_read, STDIN_FILENO, nullptr, 0),
    CALL("write", passes, SYS_write, STDOUT_FILENO, "", 0),
    CALL("getdents64", passes, SYS_getdents64, -1, nullptr, 0),
    CALL("readlinkat", passes, SYS_readlinkat, AT_FDCWD, "/proc/self/exe", nullptr, 0),
    CALL("fcntl", passes, SYS_fcntl, STDOUT_FILENO, F_GETFD),
    CALL("close", passes, SYS_close, -1),
    CALL("fstat of standard output", passes, SYS_fstat, STDOUT_FILENO, nullptr),
    CALL("lseek on standard output", passes, SYS_lseek, STDOUT_FILENO, 0, SEEK_CUR),
    CALL("ftruncate of standard output", passes, SYS_ftruncate, STDOUT_FILENO, 0),
    CALL("getrandom", passes, SYS_getrandom, nullptr, 0, 0),
    CALL("brk", passes, SYS_brk, nullptr),
    CALL("statx", passes, SYS_statx, AT_FDCWD, "/proc", 0, 0, nullptr),
#ifdef SYS_newfstatat
    CALL("newfstatat", passes, SYS_newfstatat, AT_FDCWD, "/proc", nullptr, 0),
#endif
#ifdef SYS_open
    CALL("open of a directory, read-only", passes, SYS_open, "/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC),
#endif
    {"mmap, not executable", [] { return mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED ? -1L : 0L; },
     outcome::passes},
    CALL("mprotect, not executable", passes, SYS_mprotect, nullptr, 0, PROT_READ),
    CALL("shmat, not executable", passes, SYS_shmat, -1, nullptr, SHM_RDONLY),
    CALL("ioctl FIONREAD", passes, SYS_ioctl, STDOUT_FILENO, FIONREAD, nullptr),
#if defined(__arm__)
    // Arm's private calls, above the common numbers: a cache flush of no range.
    CALL("Arm cacheflush", passes, __ARM_NR_cacheflush, 0, 0, 0),
#endif
    // CLONE_SIGHAND without CLONE_VM: the kernel refuses it.
    {"clone without namespaces", [] { return static_cast<long>(CLONE_WITH(CLONE_SIGHAND)); }, outcome::passes},
    {"kill of the program itself", [] { return static_cast<long>(syscall(SYS_kill, program_pid, 0)); }, outcome::passes},
    {"tgkill of the program itself", [] { return static_cast<long>(syscall(SYS_tgkill, program_pid, program_pid, 0)); },
     outcome::passes},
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
    CALL("shmat SHM_EXEC", stopped, SYS_shmat, -1, nullptr, SHM_EXEC),
#ifdef SYS_ipc
    CALL("ipc shmat SHM_EXEC", stopped, SYS_ipc, 21, -1, SHM_EXEC, nullptr, nullptr),
    CALL("ipc shmat, not executable", passes, SYS_ipc, 21, -1, SHM_RDONLY, nullptr, nullptr),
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
    // Calls whose flags a filter cannot read, and numbers not reviewed.
    CALL("openat2", no_such_call, SYS_openat2, AT_FDCWD, "/proc", nullptr, 0),
    CALL("clone3", no_such_call, SYS_clone3, nullptr, 0),
    CALL("the first number not reviewed", no_such_call, 463, 0),
    CALL("a large number", no_such_call, 100000, 0),
    // What a tracer (strace injecting an error) sets to skip a call.
    CALL("number -1", no_such_call, -1, 0),
};

// Runs `call` in a child under `filter`, with standard input and output
// /dev/null and no core dump: what the filter did.
std::string outcome_in_child(const std::vector<sock_filter>& filter, long (*call)())
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        prctl(PR_SET_DUMPABLE, 0);
        sock_fprog program{static_cast<unsigned short>(filter.size()), const_cast<sock_filter*>(filter.data())};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            _exit(125);
        }
        errno = 0;
        const long result = call();
        _exit(result == -1 && errno == ENOSYS ? 38 : 0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return "no child";
    }
    if (WIFSIGNALED(status)) {
        return WTERMSIG(status) == SIGSYS ? outcome_name(outcome::stopped) : strsignal(WTERMSIG(status));
    }
    switch (WEXITSTATUS(status)) {
    case 0:
        return outcome_name(outcome::passes);
    case 38:
        return outcome_name(outcome::no_such_call);
    case 125:
        return "the filter was refused";
    default:
        return "exit " + std::to_string(WEXITSTATUS(status));
    }
}

// The program's newest filter, taken while it is stopped; empty, with the
// reason, when the kernel refuses it.
std::vector<sock_filter> dump_filter(pid_t pid, std::string& reason)
{
    if (ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0) {
        reason = std::string("the program cannot be traced: ") + std::strerror(errno);
        return {};
    }
    int status = 0;
    std::vector<sock_filter> filter;
    if (ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0 || waitpid(pid, &status, __WALL) != pid) {
        reason = std::string("the program could not be stopped: ") + std::strerror(errno);
    } else {
        const long count = ptrace(PTRACE_SECCOMP_GET_FILTER, pid, 0, nullptr);
        if (count <= 0) {
            const int error = errno;
            reason = error == EACCES ? "the kernel shows filters only to CAP_SYS_ADMIN outside a user namespace, "
                                       "and not to a process under a filter itself"
                     : error == EIO || error == EINVAL
                         ? "the kernel has no PTRACE_SECCOMP_GET_FILTER (built without checkpoint/restore)"
                         : std::string("PTRACE_SECCOMP_GET_FILTER: ") + std::strerror(error);
        } else {
            filter.resize(static_cast<std::size_t>(count));
            if (ptrace(PTRACE_SECCOMP_GET_FILTER, pid, 0, filter.data()) != count) {
                reason = std::string("PTRACE_SECCOMP_GET_FILTER: ") + std::strerror(errno);
                filter.clear();
            }
        }
    }
    ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    return filter;
}

TEST(Confinement, DumpedFilterStopsForbiddenCallsAndPassesNeededOnes)
{
    if (!CONFINEMENT_BUILT_IN) {
        GTEST_SKIP() << "this build installs no filter (PMR_CONFINE off, or an architecture no guest has tested)";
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
    if (!filter.empty()) {
        for (const call_case& test : CALL_CASES) {
            EXPECT_EQ(outcome_in_child(filter, test.call), outcome_name(test.expected)) << test.name;
        }
    }
    expect_whole_report(program.drain());
    if (filter.empty()) {
        GTEST_SKIP() << reason;
    }
}

}  // namespace
