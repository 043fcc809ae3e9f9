// SPDX-License-Identifier: MIT
#include "report/confinement.hpp"

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <linux/filter.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The last system call number reviewed (mseal, Linux 6.10; one numbering on
// every architecture from 424 on). A larger number gets ENOSYS.
constexpr std::uint32_t LAST_REVIEWED_CALL = 462;

// Calls of the common numbering that older headers lack.
#ifndef __NR_fchmodat2
#define __NR_fchmodat2 452
#endif
#ifndef __NR_memfd_secret
#define __NR_memfd_secret 447
#endif

#ifdef __NR_ipc
// ipc's call number of shmat (SHMAT of <linux/ipc.h>, which clashes with
// the C library's <sys/shm.h>).
constexpr std::uint32_t IPC_SHMAT = 21;
#endif

constexpr std::uint32_t KILL = SECCOMP_RET_KILL_PROCESS;
constexpr std::uint32_t NO_SUCH_CALL = SECCOMP_RET_ERRNO | ENOSYS;
constexpr std::uint32_t ALLOW = SECCOMP_RET_ALLOW;

// Open flags that write, create or truncate a file: the values of the
// target's own headers, which differ on Arm and POWER. O_TMPFILE holds
// O_DIRECTORY, which opendir passes: only its own bit is denied.
constexpr std::uint32_t WRITING_OPEN_FLAGS =
    O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY);
// clone's namespace flags (CLONE_NEWTIME shares its bit with the exit signal
// there, and only clone3 and unshare take it).
constexpr std::uint32_t NAMESPACE_FLAGS =
    CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;

// Calls that end the process whatever their arguments.
constexpr auto KILLED_CALLS = std::to_array<std::uint32_t>({
    // New programs.
    __NR_execve, __NR_execveat,
#ifdef __NR_uselib
    __NR_uselib,
#endif
    // The network.
    __NR_socket, __NR_socketpair, __NR_bind, __NR_connect, __NR_listen, __NR_accept4, __NR_getsockopt,
    __NR_setsockopt, __NR_getsockname, __NR_getpeername, __NR_sendto, __NR_sendmsg, __NR_sendmmsg, __NR_recvfrom,
    __NR_recvmsg, __NR_recvmmsg, __NR_shutdown,
#ifdef __NR_accept
    __NR_accept,
#endif
#ifdef __NR_socketcall
    __NR_socketcall,
#endif
#ifdef __NR_send
    __NR_send,
#endif
#ifdef __NR_recv
    __NR_recv,
#endif
#ifdef __NR_recvmmsg_time64
    __NR_recvmmsg_time64,
#endif
    // Other processes.
    __NR_ptrace, __NR_process_vm_readv, __NR_process_vm_writev, __NR_pidfd_getfd, __NR_pidfd_open,
    __NR_pidfd_send_signal, __NR_kcmp, __NR_perf_event_open, __NR_process_madvise, __NR_process_mrelease,
    // Writing files and their metadata.
    __NR_unlinkat, __NR_renameat2, __NR_linkat, __NR_symlinkat, __NR_mkdirat, __NR_mknodat, __NR_fchmod,
    __NR_fchmodat, __NR_fchmodat2, __NR_fchown, __NR_fchownat, __NR_truncate, __NR_fallocate, __NR_utimensat,
    __NR_setxattr, __NR_lsetxattr, __NR_fsetxattr, __NR_removexattr, __NR_lremovexattr, __NR_fremovexattr,
    __NR_open_by_handle_at,
#ifdef __NR_creat
    __NR_creat,
#endif
#ifdef __NR_unlink
    __NR_unlink, __NR_rmdir, __NR_rename, __NR_link, __NR_symlink, __NR_mkdir, __NR_mknod, __NR_chmod,
    __NR_chown, __NR_lchown,
#endif
#ifdef __NR_utime
    __NR_utime,
#endif
#ifdef __NR_utimes
    __NR_utimes,
#endif
#ifdef __NR_futimesat
    __NR_futimesat,
#endif
#ifdef __NR_renameat
    __NR_renameat,
#endif
#ifdef __NR_chown32
    __NR_chown32, __NR_lchown32, __NR_fchown32,
#endif
#ifdef __NR_truncate64
    __NR_truncate64,
#endif
#ifdef __NR_utimensat_time64
    __NR_utimensat_time64,
#endif
    // Privilege: mounts, the root, namespaces, identities, capabilities.
    __NR_mount, __NR_umount2, __NR_open_tree, __NR_move_mount, __NR_fsopen, __NR_fsconfig, __NR_fsmount,
    __NR_fspick, __NR_mount_setattr, __NR_chroot, __NR_pivot_root, __NR_unshare, __NR_setns, __NR_setuid,
    __NR_setgid, __NR_setreuid, __NR_setregid, __NR_setresuid, __NR_setresgid, __NR_setfsuid, __NR_setfsgid,
    __NR_setgroups, __NR_capset,
#ifdef __NR_umount
    __NR_umount,
#endif
#ifdef __NR_setuid32
    __NR_setuid32, __NR_setgid32, __NR_setreuid32, __NR_setregid32, __NR_setresuid32, __NR_setresgid32,
    __NR_setfsuid32, __NR_setfsgid32, __NR_setgroups32,
#endif
    // Kernel interfaces.
    __NR_memfd_create, __NR_memfd_secret, __NR_userfaultfd, __NR_io_uring_setup, __NR_io_uring_enter,
    __NR_io_uring_register, __NR_bpf, __NR_personality, __NR_keyctl, __NR_add_key, __NR_request_key,
    __NR_init_module, __NR_finit_module, __NR_delete_module, __NR_kexec_load, __NR_reboot,
#ifdef __NR_create_module
    __NR_create_module,
#endif
#ifdef __NR_kexec_file_load
    __NR_kexec_file_load,
#endif
});

// Calls whose arguments a filter cannot read: ENOSYS, so that the C library
// takes the older call. openat2 and clone3 take their flags in a structure;
// i386's old mmap takes all its arguments in one (its C library uses mmap2).
constexpr auto UNREADABLE_CALLS = std::to_array<std::uint32_t>({
    __NR_openat2, __NR_clone3,
#if defined(__i386__)
    __NR_mmap,
#endif
});

// A test of one 32-bit word of an argument.
enum class word_test : std::uint8_t {
    any_bit,       // has any bit of `value`
    equal,         // equals `value`
    not_equal,     // differs from `value`
    not_own_pid,   // differs from the process's own pid
    masked_equal,  // its bits of `mask` equal `value`
};
struct argument_test {
    int argument;
    word_test test;
    std::uint32_t value;
    std::uint32_t mask;
};
// A call that ends the process when its arguments pass every test (one or
// two); a number may have several rules.
struct argument_rule {
    std::uint32_t call;
    std::array<argument_test, 2> tests;
    std::size_t test_count;
};
constexpr argument_rule one_test(std::uint32_t call, int argument, word_test test, std::uint32_t value)
{
    return {call, {{{argument, test, value, 0}, {}}}, 1};
}

// clone's flags: the first argument, the second on s390x.
#if defined(__s390x__)
constexpr int CLONE_FLAGS_ARGUMENT = 1;
#else
constexpr int CLONE_FLAGS_ARGUMENT = 0;
#endif

constexpr auto ARGUMENT_RULES = std::to_array<argument_rule>({
    // Files opened to write (open has no "at" form on the newer
    // architectures).
    one_test(__NR_openat, 2, word_test::any_bit, WRITING_OPEN_FLAGS),
#ifdef __NR_open
    one_test(__NR_open, 1, word_test::any_bit, WRITING_OPEN_FLAGS),
#endif
    // The output's cut-back truncates standard output; no other file.
    one_test(__NR_ftruncate, 0, word_test::not_equal, STDOUT_FILENO),
#ifdef __NR_ftruncate64
    one_test(__NR_ftruncate64, 0, word_test::not_equal, STDOUT_FILENO),
#endif
    // Signals to the process itself only (abort raises one): a pid of 0 or
    // less, a group, is another.
    one_test(__NR_kill, 0, word_test::not_own_pid, 0),
    one_test(__NR_tkill, 0, word_test::not_own_pid, 0),
    one_test(__NR_tgkill, 0, word_test::not_own_pid, 0),
    one_test(__NR_rt_sigqueueinfo, 0, word_test::not_own_pid, 0),
    one_test(__NR_rt_tgsigqueueinfo, 0, word_test::not_own_pid, 0),
    // New namespaces.
    one_test(__NR_clone, CLONE_FLAGS_ARGUMENT, word_test::any_bit, NAMESPACE_FLAGS),
    // Executable memory. s390x's mmap takes its arguments in a structure,
    // which a filter cannot read: it passes there.
#if defined(__NR_mmap) && !defined(__i386__) && !defined(__s390x__)
    one_test(__NR_mmap, 2, word_test::any_bit, PROT_EXEC),
#endif
#ifdef __NR_mmap2
    one_test(__NR_mmap2, 2, word_test::any_bit, PROT_EXEC),
#endif
    one_test(__NR_mprotect, 2, word_test::any_bit, PROT_EXEC),
    one_test(__NR_pkey_mprotect, 2, word_test::any_bit, PROT_EXEC),
    one_test(__NR_shmat, 2, word_test::any_bit, SHM_EXEC),
#ifdef __NR_ipc
    // ipc's call number is the low 16 bits of its first argument; shmat's
    // flags are its third.
    {__NR_ipc, {{{0, word_test::masked_equal, IPC_SHMAT, 0xffff}, {2, word_test::any_bit, SHM_EXEC, 0}}}, 2},
#endif
    // Input pushed into a terminal.
    one_test(__NR_ioctl, 1, word_test::equal, TIOCSTI),
    one_test(__NR_ioctl, 1, word_test::equal, TIOCLINUX),
});

// Room for the program and for where the own pid goes (the instructions
// that compare with it). The filter is built while compiling, where a write
// past either array does not compile.
constexpr std::size_t MAX_INSTRUCTIONS = 512;
constexpr std::size_t MAX_PID_TESTS = 8;

// Called only where the filter cannot be built, which makes its constant
// expression fail to compile.
void filter_cannot_be_built() {}

struct filter_program {
    std::array<sock_filter, MAX_INSTRUCTIONS> code{};
    std::size_t length = 0;
    std::array<std::size_t, MAX_PID_TESTS> pid_tests{};
    std::size_t pid_test_count = 0;
};

constexpr void emit(filter_program& program, std::uint16_t code, std::uint32_t k, std::size_t jump_true = 0,
                    std::size_t jump_false = 0)
{
    // A jump of classic BPF goes at most 255 instructions forward.
    if (jump_true > 255 || jump_false > 255) {
        filter_cannot_be_built();
    }
    program.code[program.length++] =
        sock_filter{code, static_cast<std::uint8_t>(jump_true), static_cast<std::uint8_t>(jump_false), k};
}
constexpr void load_word(filter_program& program, std::uint32_t offset)
{
    emit(program, BPF_LD | BPF_W | BPF_ABS, offset);
}
constexpr void load_call(filter_program& program)
{
    load_word(program, offsetof(seccomp_data, nr));
}
constexpr void give(filter_program& program, std::uint32_t action)
{
    emit(program, BPF_RET | BPF_K, action);
}

// Ends with `action` when the loaded call number is one of `calls`.
template <std::size_t N>
constexpr void give_for_calls(filter_program& program, const std::array<std::uint32_t, N>& calls, std::uint32_t action)
{
    for (std::size_t i = 0; i < N; ++i) {
        // To the return below the list: over the rest of it and the jump.
        emit(program, BPF_JMP | BPF_JEQ | BPF_K, calls[i], N - i);
    }
    emit(program, BPF_JMP | BPF_JA, 1);
    give(program, action);
}

// Instructions of one test: a load, a mask, a jump.
constexpr std::size_t test_length(const argument_test& test)
{
    return test.test == word_test::masked_equal ? 3 : 2;
}

// With the call number loaded: ends the process when the rule's call has
// arguments that pass its tests; else allows the call when `last` (no later
// rule has its number), or goes on with the number loaded again.
constexpr void kill_for_rule(filter_program& program, const argument_rule& rule, bool last)
{
    std::size_t body = 2;  // the kill, and the allow or the load of the number
    for (std::size_t i = 0; i < rule.test_count; ++i) {
        body += test_length(rule.tests[i]);
    }
    // Another call: over the rule, with its number still loaded.
    emit(program, BPF_JMP | BPF_JEQ | BPF_K, rule.call, 0, body);
    std::size_t left = body;
    for (std::size_t i = 0; i < rule.test_count; ++i) {
        const argument_test& test = rule.tests[i];
        left -= test_length(test);
        load_word(program, argument_word_offset(test.argument));
        // The jump's distance to the load of the number when the test fails.
        const std::size_t to_fail = left - 1;
        switch (test.test) {
        case word_test::any_bit:
            emit(program, BPF_JMP | BPF_JSET | BPF_K, test.value, 0, to_fail);
            break;
        case word_test::equal:
            emit(program, BPF_JMP | BPF_JEQ | BPF_K, test.value, 0, to_fail);
            break;
        case word_test::not_equal:
            emit(program, BPF_JMP | BPF_JEQ | BPF_K, test.value, to_fail, 0);
            break;
        case word_test::not_own_pid:
            // The pid is written in at install.
            program.pid_tests[program.pid_test_count++] = program.length;
            emit(program, BPF_JMP | BPF_JEQ | BPF_K, 0, to_fail, 0);
            break;
        case word_test::masked_equal:
            emit(program, BPF_ALU | BPF_AND | BPF_K, test.mask);
            emit(program, BPF_JMP | BPF_JEQ | BPF_K, test.value, 0, to_fail);
            break;
        }
    }
    give(program, KILL);
    if (last) {
        give(program, ALLOW);
    } else {
        load_call(program);
    }
}

template <std::size_t N>
constexpr bool holds(const std::array<std::uint32_t, N>& calls, std::uint32_t call)
{
    for (const std::uint32_t listed : calls) {
        if (listed == call) {
            return true;
        }
    }
    return false;
}

constexpr filter_program build_filter()
{
    filter_program program;
    // Another architecture or ABI: i386 calls (int 0x80) in an x86-64
    // process, 32-bit Arm calls in an arm64 one.
    load_word(program, offsetof(seccomp_data, arch));
    emit(program, BPF_JMP | BPF_JEQ | BPF_K, FILTER_ARCHITECTURE, 1, 0);
    give(program, KILL);
    load_call(program);
#if defined(__arm__)
    // Arm's private calls (cacheflush, set_tls and the like) stand above
    // the common numbering.
    emit(program, BPF_JMP | BPF_JGE | BPF_K, __ARM_NR_BASE, 0, 2);
    emit(program, BPF_JMP | BPF_JGT | BPF_K, __ARM_NR_BASE + 7, 1, 0);
    give(program, ALLOW);
#endif
#if defined(__x86_64__)
    // Above the numbers reviewed: the x32 ABI's numbers (bit 30) end the
    // process; a negative number, which a tracer such as strace sets to skip
    // a call, and any other get ENOSYS, as the kernel itself answers them.
    emit(program, BPF_JMP | BPF_JGT | BPF_K, LAST_REVIEWED_CALL, 0, 4);
    emit(program, BPF_JMP | BPF_JGE | BPF_K, 0x80000000U, 2, 0);
    emit(program, BPF_JMP | BPF_JGE | BPF_K, 0x40000000U, 0, 1);
    give(program, KILL);
#else
    emit(program, BPF_JMP | BPF_JGT | BPF_K, LAST_REVIEWED_CALL, 0, 1);
#endif
    give(program, NO_SUCH_CALL);
    // The argument rules first, and a call they let through is allowed at
    // once: openat, the call the report makes most that the kernel cannot
    // allow by its number alone, passes after a dozen instructions. So a
    // call of the rules must be in neither list.
    for (std::size_t i = 0; i < ARGUMENT_RULES.size(); ++i) {
        const std::uint32_t call = ARGUMENT_RULES[i].call;
        if (holds(KILLED_CALLS, call) || holds(UNREADABLE_CALLS, call)) {
            filter_cannot_be_built();
        }
        bool last = true;
        for (std::size_t later = i + 1; later < ARGUMENT_RULES.size(); ++later) {
            last = last && ARGUMENT_RULES[later].call != call;
        }
        kill_for_rule(program, ARGUMENT_RULES[i], last);
    }
    give_for_calls(program, KILLED_CALLS, KILL);
    give_for_calls(program, UNREADABLE_CALLS, NO_SUCH_CALL);
    give(program, ALLOW);
    return program;
}

constexpr filter_program FILTER = FILTER_ARCHITECTURE != 0 ? build_filter() : filter_program{};

[[nodiscard, maybe_unused]] long seccomp_call(unsigned operation, unsigned flags, void* argument)
{
    return syscall(__NR_seccomp, operation, flags, argument);
}

}  // namespace

bool confine_process()
{
    if constexpr (!CONFINEMENT_BUILT_IN) {
        return true;
    } else {
        std::uint32_t action = SECCOMP_RET_KILL_PROCESS;
        if (seccomp_call(SECCOMP_GET_ACTION_AVAIL, 0, &action) != 0 && (errno == ENOSYS || errno == EINVAL)) {
            return true;
        }
        std::array<sock_filter, MAX_INSTRUCTIONS> code = FILTER.code;
        const auto pid = static_cast<std::uint32_t>(getpid());
        for (std::size_t i = 0; i < FILTER.pid_test_count; ++i) {
            code[FILTER.pid_tests[i]].k = pid;
        }
        sock_fprog program{static_cast<unsigned short>(FILTER.length), code.data()};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
            return false;
        }
        if (seccomp_call(SECCOMP_SET_MODE_FILTER, 0, &program) == 0) {
            return true;
        }
        return errno == EPERM && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
    }
}
