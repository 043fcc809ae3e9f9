// SPDX-License-Identifier: MIT
// The program's confinement: once it has started, it can read /proc and
// write its report, and nothing else. A seccomp filter, an allow-list, lets
// through the calls of allowed_calls.hpp, by family, and ends the process on
// every other call.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include <linux/audit.h>
#include <linux/seccomp.h>

// The audit architecture of the filter written for the target (0: none is
// written for it, as for x32), and whether a kernel of that architecture has
// run the filter's test in a guest: only then is it installed. The others
// build and run unconfined.
#if defined(__x86_64__) && !defined(__ILP32__)
inline constexpr std::uint32_t FILTER_ARCHITECTURE = AUDIT_ARCH_X86_64;
inline constexpr bool FILTER_TESTED_IN_A_GUEST = true;
#elif defined(__i386__)
inline constexpr std::uint32_t FILTER_ARCHITECTURE = AUDIT_ARCH_I386;
inline constexpr bool FILTER_TESTED_IN_A_GUEST = true;
#elif defined(__aarch64__) && defined(__AARCH64EL__) && !defined(__ILP32__)
inline constexpr std::uint32_t FILTER_ARCHITECTURE = AUDIT_ARCH_AARCH64;
inline constexpr bool FILTER_TESTED_IN_A_GUEST = true;
#elif defined(__arm__) && defined(__ARMEL__) && defined(__ARM_EABI__)
inline constexpr std::uint32_t FILTER_ARCHITECTURE = AUDIT_ARCH_ARM;
// armhf's and armel's programs, both in the armhf guest.
inline constexpr bool FILTER_TESTED_IN_A_GUEST = true;
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
inline constexpr std::uint32_t FILTER_ARCHITECTURE = AUDIT_ARCH_PPC64LE;
inline constexpr bool FILTER_TESTED_IN_A_GUEST = true;
#elif defined(__s390x__)
inline constexpr std::uint32_t FILTER_ARCHITECTURE = AUDIT_ARCH_S390X;
inline constexpr bool FILTER_TESTED_IN_A_GUEST = true;
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr std::uint32_t FILTER_ARCHITECTURE = AUDIT_ARCH_RISCV64;
// In Debian 13's riscv64 guest.
inline constexpr bool FILTER_TESTED_IN_A_GUEST = true;
#else
inline constexpr std::uint32_t FILTER_ARCHITECTURE = 0;
inline constexpr bool FILTER_TESTED_IN_A_GUEST = false;
#endif

// Whether this build installs the filter (the build option PMR_CONFINE, on
// unless a sanitizer is built in, and an architecture whose filter has been
// tested). Where it does, the kernel may still lack seccomp, and a
// sanitizer's run-time may still be linked in, by flags configure did not
// see: see confinement_installed.
#if defined(PMR_CONFINE) && PMR_CONFINE
inline constexpr bool CONFINEMENT_BUILT_IN = FILTER_ARCHITECTURE != 0 && FILTER_TESTED_IN_A_GUEST;
#else
inline constexpr bool CONFINEMENT_BUILT_IN = false;
#endif

// Whether a sanitizer's run-time is in the process, however it came there
// (-fsanitize in the compile or the link flags alone): its leak checker
// starts a tracer at exit, which the filter would end (the process would die
// by SIGSYS, or spin). By a symbol that every sanitizer's run-time has.
[[nodiscard]] bool sanitizer_run_time_present();

// Whether this process would install the filter: built in, and no
// sanitizer's run-time here.
[[nodiscard]] inline bool confinement_installed()
{
    return CONFINEMENT_BUILT_IN && !sanitizer_run_time_present();
}

// Where a filter finds the low 32 bits of system call argument `index` (0 to
// 5): each argument is 64 bits in the machine's byte order.
[[nodiscard]] constexpr std::uint32_t argument_word_offset(int index)
{
    const bool low_word_first = std::endian::native == std::endian::little;
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * static_cast<std::size_t>(index) +
                                      (low_word_first ? 0 : 4));
}

// Confines the process: no new privileges, then the filter, with the
// process's own pid as the one its signals may go to. True when confined, or
// when the kernel offers no seccomp (ENOSYS or EINVAL from the probe of the
// kill action: qemu-user, valgrind, a kernel built without it) or the build
// or a sanitizer's run-time installs none; false when the kernel offers it
// and installing failed. When seccomp() itself is refused (EPERM: a parent filter left it out), the
// filter is installed with prctl; never on ENOSYS.
[[nodiscard]] bool confine_process();
