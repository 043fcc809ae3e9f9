// SPDX-License-Identifier: MIT
// The calls the confined program may make, by family: each family is one
// operation the program or its C library performs for the report, with every
// call some C library or some architecture's numbering uses for it. Each
// entry names the code that needs it. The numbers are the target's own
// (<sys/syscall.h>): an entry whose call the target lacks is left out by its
// #ifdef. Every other number up to LAST_REVIEWED_CALL ends the process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

// The last system call number reviewed (mseal, Linux 6.10; one numbering on
// every architecture from 424 on). A larger number gets ENOSYS, as from an
// older kernel, unless it is one of the architecture's private calls.
inline constexpr std::uint32_t LAST_REVIEWED_CALL = 462;

// What the filter asks of a call's arguments before it lets it through.
enum class argument_rule : std::uint8_t {
    none,          // allowed by its number alone
    flags_clear,   // allowed when the argument's low word has none of `value`'s bits
    equals,        // allowed when the argument's low word equals `value`
    own_pid,       // allowed when the argument is the process's own pid
    no_such_call,  // answered ENOSYS: the C library then takes an older call
};

struct allowed_call {
    std::uint32_t call;
    argument_rule rule;
    int argument;  // 0 to 5: the argument the rule reads
    std::uint32_t value;
    const char* needed_by;
};

constexpr allowed_call by_number(long call, const char* needed_by)
{
    return {static_cast<std::uint32_t>(call), argument_rule::none, 0, 0, needed_by};
}
constexpr allowed_call when_clear(long call, int argument, std::uint32_t flags, const char* needed_by)
{
    return {static_cast<std::uint32_t>(call), argument_rule::flags_clear, argument, flags, needed_by};
}
constexpr allowed_call when_equal(long call, int argument, std::uint32_t value, const char* needed_by)
{
    return {static_cast<std::uint32_t>(call), argument_rule::equals, argument, value, needed_by};
}
constexpr allowed_call when_own_pid(long call, int argument, const char* needed_by)
{
    return {static_cast<std::uint32_t>(call), argument_rule::own_pid, argument, 0, needed_by};
}
constexpr allowed_call answered_no_such_call(long call, const char* needed_by)
{
    return {static_cast<std::uint32_t>(call), argument_rule::no_such_call, 0, 0, needed_by};
}

// Open flags that write, create or truncate a file: the values of the
// target's own headers, which differ on Arm and POWER. O_TMPFILE holds
// O_DIRECTORY, which opendir passes: only its own bit is refused.
inline constexpr std::uint32_t WRITING_OPEN_FLAGS =
    O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY);

// stat: the task directory of each process, and the type of /proc and of
// standard output. Debian 12's C library (2.36) makes fstat a newfstatat
// with AT_EMPTY_PATH, Debian 13's (2.41) an fstat; the 32-bit C libraries
// with 64-bit times try statx first and fall back to fstatat64.
inline constexpr auto STAT_CALLS = std::to_array<allowed_call>({
#ifdef __NR_newfstatat
    by_number(__NR_newfstatat, "process_directory: fstatat of each process's task directory; fstat in glibc 2.36 "
                               "(opendir of /proc, output: standard output's type after a short write)"),
#endif
#ifdef __NR_fstatat64
    by_number(__NR_fstatat64, "the same on 32-bit, where the kernel has no statx"),
#endif
    by_number(__NR_statx, "fstatat and fstat of the 32-bit C libraries with 64-bit times"),
    by_number(__NR_fstat, "fstat in glibc 2.41 and other C libraries (opendir of /proc, output)"),
#ifdef __NR_fstat64
    by_number(__NR_fstat64, "fstat of 32-bit C libraries that take no statx"),
#endif
});

// Read-only opens: every file of /proc the report reads, and /proc itself
// (opendir). Flags that write are refused; openat2, whose flags a filter
// cannot read, gets ENOSYS below, so that the C library takes openat.
inline constexpr auto OPEN_CALLS = std::to_array<allowed_call>({
    when_clear(__NR_openat, 2, WRITING_OPEN_FLAGS, "proc_file, process_directory, opendir of /proc: O_RDONLY"),
#ifdef __NR_open
    when_clear(__NR_open, 1, WRITING_OPEN_FLAGS, "open, where a C library takes it for openat"),
#endif
});

// Reading: the files, the listing of /proc, the exe link; and closing them.
inline constexpr auto READ_CALLS = std::to_array<allowed_call>({
    by_number(__NR_read, "proc_file: every file of a process"),
    by_number(__NR_close, "proc_file, process_directory, closedir"),
    by_number(__NR_readlinkat, "exe_path: each process's exe link"),
#ifdef __NR_readlink
    by_number(__NR_readlink, "readlink, where a C library takes it for readlinkat"),
#endif
    by_number(__NR_getdents64, "readdir of /proc"),
#ifdef __NR_getdents
    by_number(__NR_getdents, "readdir, where a C library takes the older getdents"),
#endif
});

// Writing the report, and the cut-back of a report cut short on a file
// (output: the offset, then the part line truncated), on standard output
// alone. lseek and ftruncate take an unsigned int descriptor: its low word
// is the whole of it.
inline constexpr auto OUTPUT_CALLS = std::to_array<allowed_call>({
    by_number(__NR_write, "output: the report's blocks"),
#ifdef __NR__llseek
    // glibc takes _llseek wherever the kernel has it: the 32-bit
    // architectures, and ppc64.
    when_equal(__NR__llseek, 0, STDOUT_FILENO, "output's cut-back: lseek with 64-bit offsets (glibc)"),
#endif
    when_equal(__NR_lseek, 0, STDOUT_FILENO, "output's cut-back: the offset on standard output"),
    when_equal(__NR_ftruncate, 0, STDOUT_FILENO, "output's cut-back: the part line truncated"),
#ifdef __NR_ftruncate64
    when_equal(__NR_ftruncate64, 0, STDOUT_FILENO, "output's cut-back: ftruncate with 64-bit offsets on 32-bit"),
#endif
});

// Memory, never executable: the C library's allocator behind opendir (brk,
// and mmap for a large block). s390x's mmap takes its arguments in a
// structure in memory, which a filter cannot read: it passes there by its
// number, its mprotect still checked. i386's old mmap, which takes one
// structure too, gets ENOSYS: its C library takes mmap2.
inline constexpr auto MEMORY_CALLS = std::to_array<allowed_call>({
    by_number(__NR_brk, "malloc behind opendir"),
#if defined(__s390x__)
    by_number(__NR_mmap, "malloc of a large block, and the C library's fatal message (its arguments in memory)"),
#elif defined(__i386__)
    answered_no_such_call(__NR_mmap, "i386's old mmap, arguments in memory: the C library takes mmap2"),
#elif defined(__NR_mmap)
    when_clear(__NR_mmap, 2, PROT_EXEC, "malloc of a large block, and the C library's fatal message"),
#endif
#ifdef __NR_mmap2
    when_clear(__NR_mmap2, 2, PROT_EXEC, "mmap on 32-bit"),
#endif
    by_number(__NR_munmap, "free of a large block"),
    when_clear(__NR_mprotect, 2, PROT_EXEC, "malloc growing a heap it mapped"),
});

// The process itself: its exit, signal returns, the C library's random seed
// of malloc, the check that standard output is open, and abort and the
// fatal message of a failed fortified check (writev of the message, then
// SIGABRT raised at the process itself).
inline constexpr auto PROCESS_CALLS = std::to_array<allowed_call>({
    by_number(__NR_exit_group, "exit"),
    by_number(__NR_getrandom, "malloc's first use (glibc 2.36 and later)"),
    when_equal(__NR_fcntl, 1, F_GETFD, "report: whether standard output is open (F_GETFD alone)"),
#ifdef __NR_fcntl64
    when_equal(__NR_fcntl64, 1, F_GETFD, "fcntl on 32-bit"),
#endif
    by_number(__NR_rt_sigreturn, "the return from a signal handler"),
#if defined(__NR_sigreturn) && (defined(__i386__) || defined(__arm__) || defined(__s390x__))
    by_number(__NR_sigreturn, "the return from a handler without SA_SIGINFO, where the kernel has one"),
#endif
    by_number(__NR_restart_syscall, "a call restarted after a stop (SIGSTOP, a tracer)"),
    by_number(__NR_rt_sigprocmask, "abort: SIGABRT unblocked"),
    by_number(__NR_getpid, "abort: raise"),
    by_number(__NR_gettid, "abort: raise"),
    when_own_pid(__NR_tgkill, 0, "abort: raise of SIGABRT at the process itself"),
    by_number(__NR_writev, "the fatal message of abort and of a failed fortified check"),
});

// Calls a newer C library tries first, whose flags a filter cannot read:
// ENOSYS, and it falls back to the call above.
inline constexpr auto FALLBACK_CALLS = std::to_array<allowed_call>({
    answered_no_such_call(__NR_openat2, "opens of a newer C library: openat2 first, then openat"),
    answered_no_such_call(__NR_clone3, "a newer C library's clone3, never made: the program starts nothing"),
});

template <std::size_t... N>
constexpr auto join_families(const std::array<allowed_call, N>&... families)
{
    std::array<allowed_call, (N + ...)> all{};
    std::size_t next = 0;
    ((
         [&] {
             for (const allowed_call& entry : families) {
                 all[next++] = entry;
             }
         }()),
     ...);
    return all;
}

// Every call the filter does not end the process for.
inline constexpr auto ALLOWED_CALLS =
    join_families(STAT_CALLS, OPEN_CALLS, READ_CALLS, OUTPUT_CALLS, MEMORY_CALLS, PROCESS_CALLS, FALLBACK_CALLS);

// The calls the walk makes most (before Linux 5.11 the kernel runs the
// filter on every call; from then on it caches the answer of each number it
// can allow by the number alone): the filter's search reaches them in fewer
// comparisons than the others.
inline constexpr auto HOT_CALLS = std::to_array<std::uint32_t>({
    __NR_openat, __NR_close, __NR_read,
#if defined(__NR_newfstatat)
    __NR_newfstatat,
#else
    __NR_statx,  // and fstatat64, where the kernel lacks statx
#endif
    __NR_readlinkat,
});

// An architecture's private calls, outside its common numbering: they end
// the process. x86-64: the x32 ABI's calls, marked by bit 30 (a negative
// number, which a tracer such as strace sets to skip a call, gets ENOSYS);
// Arm: cacheflush, set_tls and the others above __ARM_NR_BASE; POWER: the
// switch_endian fast call.
struct call_range {
    std::uint32_t first;
    std::uint32_t last;
};
#if defined(__x86_64__)
inline constexpr call_range PRIVATE_CALLS = {0x40000000U, 0x7fffffffU};
#elif defined(__arm__)
inline constexpr call_range PRIVATE_CALLS = {0x0f0000U, 0x0f07ffU};
#elif defined(__powerpc64__)
inline constexpr call_range PRIVATE_CALLS = {0x1ebeU, 0x1ebeU};
#else
// None: an empty range.
inline constexpr call_range PRIVATE_CALLS = {1, 0};
#endif
