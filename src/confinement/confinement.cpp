// SPDX-License-Identifier: MIT
#include "confinement/confinement.hpp"

#include <array>
#include <cerrno>

#include <linux/filter.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "confinement/allowed_calls.hpp"

// A function of the sanitizers' common run-time, which every sanitizer's
// run-time (address, leak, undefined, thread, memory), shared or linked in
// whole, carries: weak, so that it is null where none is linked in.
extern "C" [[gnu::weak]] void __sanitizer_set_report_path(const char* path);

bool sanitizer_run_time_present()
{
    return &__sanitizer_set_report_path != nullptr;
}

namespace {

constexpr std::uint32_t KILL = SECCOMP_RET_KILL_PROCESS;
constexpr std::uint32_t NO_SUCH_CALL = SECCOMP_RET_ERRNO | ENOSYS;
constexpr std::uint32_t ALLOW = SECCOMP_RET_ALLOW;

// Room for the program and for where the own pid goes (the instruction that
// compares with it). The filter is built while compiling, where a write past
// either array does not compile.
constexpr std::size_t MAX_INSTRUCTIONS = 128;
constexpr std::size_t MAX_PID_TESTS = 2;
// At most this many calls are tested one after the other at a foot of the
// search.
constexpr std::size_t CALLS_PER_LEAF = 4;

// Called only where the filter cannot be built, which makes its constant
// expression fail to compile.
void filter_cannot_be_built() {}

// The places a jump goes to that stand at the end of the program: the three
// answers, the numbers above those reviewed, and the argument tests.
enum class place : std::uint8_t { next, kill, allow, no_such_call, above_reviewed, argument_test };
constexpr std::size_t MAX_ARGUMENT_TESTS = 8;
constexpr std::size_t PLACES = 5 + MAX_ARGUMENT_TESTS;
struct target {
    place where = place::next;
    std::size_t test = 0;  // of place::argument_test
};
constexpr std::size_t place_index(const target& to)
{
    return to.where == place::argument_test ? 5 + to.test : static_cast<std::size_t>(to.where);
}

struct filter_program {
    std::array<sock_filter, MAX_INSTRUCTIONS> code{};
    std::size_t length = 0;
    std::array<std::size_t, MAX_PID_TESTS> pid_tests{};
    std::size_t pid_test_count = 0;
    // Jumps to a place not yet written: the instruction, whether its true
    // jump (else its false one), the place.
    struct pending_jump {
        std::size_t at;
        bool when_true;
        std::size_t place;
    };
    std::array<pending_jump, MAX_INSTRUCTIONS> pending{};
    std::size_t pending_count = 0;
    std::array<std::size_t, PLACES> places{};
};

constexpr void emit(filter_program& program, std::uint16_t code, std::uint32_t k, target when_true = {},
                    target when_false = {})
{
    const std::size_t at = program.length++;
    program.code[at] = sock_filter{code, 0, 0, k};
    if (when_true.where != place::next) {
        program.pending[program.pending_count++] = {at, true, place_index(when_true)};
    }
    if (when_false.where != place::next) {
        program.pending[program.pending_count++] = {at, false, place_index(when_false)};
    }
}
constexpr void here_is(filter_program& program, const target& to)
{
    program.places[place_index(to)] = program.length;
}
// Sets the jumps to each place, once all are written: classic BPF jumps at
// most 255 instructions forward.
constexpr void resolve_jumps(filter_program& program)
{
    for (std::size_t i = 0; i < program.pending_count; ++i) {
        const auto& jump = program.pending[i];
        const std::size_t to = program.places[jump.place];
        if (to <= jump.at || to - jump.at - 1 > 255) {
            filter_cannot_be_built();
        }
        const auto distance = static_cast<std::uint8_t>(to - jump.at - 1);
        (jump.when_true ? program.code[jump.at].jt : program.code[jump.at].jf) = distance;
    }
}
constexpr void load_word(filter_program& program, std::uint32_t offset)
{
    emit(program, BPF_LD | BPF_W | BPF_ABS, offset);
}

// The allowed calls sorted by number; a number listed twice does not
// compile.
constexpr auto sorted_calls()
{
    auto sorted = ALLOWED_CALLS;
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        for (std::size_t at = i; at > 0 && sorted[at - 1].call > sorted[at].call; --at) {
            const allowed_call moved = sorted[at];
            sorted[at] = sorted[at - 1];
            sorted[at - 1] = moved;
        }
    }
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i - 1].call == sorted[i].call || sorted[i].call > LAST_REVIEWED_CALL) {
            filter_cannot_be_built();
        }
    }
    return sorted;
}
constexpr auto SORTED_CALLS = sorted_calls();
constexpr std::size_t CALL_COUNT = SORTED_CALLS.size();

// The argument tests, one for each rule, argument and value the calls share
// (lseek and ftruncate of standard output, mmap and mprotect without
// PROT_EXEC: one each).
struct argument_tests {
    std::array<allowed_call, MAX_ARGUMENT_TESTS> tests{};
    std::size_t count = 0;
};
constexpr bool same_test(const allowed_call& a, const allowed_call& b)
{
    return a.rule == b.rule && a.argument == b.argument && a.value == b.value;
}
constexpr argument_tests shared_tests()
{
    argument_tests shared;
    for (const allowed_call& entry : SORTED_CALLS) {
        if (entry.rule == argument_rule::none || entry.rule == argument_rule::no_such_call) {
            continue;
        }
        bool known = false;
        for (std::size_t i = 0; i < shared.count; ++i) {
            known = known || same_test(shared.tests[i], entry);
        }
        if (!known) {
            if (shared.count == MAX_ARGUMENT_TESTS) {
                filter_cannot_be_built();
            }
            shared.tests[shared.count++] = entry;
        }
    }
    return shared;
}
constexpr argument_tests ARGUMENT_TESTS = shared_tests();

// Where a call goes once its number matched.
constexpr target answer_of(const allowed_call& entry)
{
    if (entry.rule == argument_rule::none) {
        return {place::allow};
    }
    if (entry.rule == argument_rule::no_such_call) {
        return {place::no_such_call};
    }
    for (std::size_t i = 0; i < ARGUMENT_TESTS.count; ++i) {
        if (same_test(ARGUMENT_TESTS.tests[i], entry)) {
            return {place::argument_test, i};
        }
    }
    filter_cannot_be_built();
    return {};
}

// The shape of the search over the sorted numbers, each subrange
// SORTED_CALLS[first, end) either tested one call after another or split in
// two at a call's number, whichever costs least, found while compiling. The
// cost counts the comparisons of every number the subrange covers once, as
// the kernel's cache build since Linux 5.11 runs the filter once per number
// at install, and those of the walk's calls HOT_CALL_WEIGHT times more, as a
// kernel without the cache runs the filter on each call.
constexpr std::uint64_t HOT_CALL_WEIGHT = 64;
struct search_shape {
    // 0: tested one by one; else the index of the call it splits at.
    std::array<std::array<std::size_t, CALL_COUNT + 1>, CALL_COUNT + 1> split{};
    std::array<std::array<std::uint64_t, CALL_COUNT + 1>, CALL_COUNT + 1> cost{};
};
constexpr std::uint64_t weight(const allowed_call& entry)
{
    std::uint64_t extra = 0;
    for (const std::uint32_t call : HOT_CALLS) {
        extra += call == entry.call ? HOT_CALL_WEIGHT : 0;
    }
    return 1 + extra;
}
// The numbers a subrange covers: from its first call's (0 for the first) to
// below the next subrange's first call (LAST_REVIEWED_CALL for the last).
constexpr std::uint64_t numbers_covered(std::size_t first, std::size_t end)
{
    const std::uint64_t low = first == 0 ? 0 : SORTED_CALLS[first].call;
    const std::uint64_t high = end == CALL_COUNT ? LAST_REVIEWED_CALL + 1 : SORTED_CALLS[end].call;
    return high - low;
}
constexpr search_shape find_search_shape()
{
    search_shape shape;
    for (std::size_t size = 1; size <= CALL_COUNT; ++size) {
        for (std::size_t first = 0; first + size <= CALL_COUNT; ++first) {
            const std::size_t end = first + size;
            std::uint64_t weights = 0;
            std::uint64_t best = ~std::uint64_t{0};
            std::size_t split = 0;
            if (size <= CALLS_PER_LEAF) {
                // The i-th call listed takes i + 1 comparisons, any other
                // number all of them.
                std::uint64_t listed = 0;
                for (std::size_t i = first; i < end; ++i) {
                    listed += weight(SORTED_CALLS[i]) * (i - first + 1);
                    weights += weight(SORTED_CALLS[i]);
                }
                best = listed + (numbers_covered(first, end) - size) * size;
            } else {
                for (std::size_t i = first; i < end; ++i) {
                    weights += weight(SORTED_CALLS[i]);
                }
            }
            const std::uint64_t through_split = numbers_covered(first, end) - size + weights;
            for (std::size_t at = first + 1; at < end; ++at) {
                const std::uint64_t cost = through_split + shape.cost[first][at] + shape.cost[at][end];
                if (cost < best) {
                    best = cost;
                    split = at;
                }
            }
            shape.cost[first][end] = best;
            shape.split[first][end] = split;
        }
    }
    return shape;
}
constexpr search_shape SEARCH_SHAPE = find_search_shape();

// The search over SORTED_CALLS[first, end), with the number loaded: each
// call goes to its answer, any other number ends the process.
constexpr void search(filter_program& program, std::size_t first, std::size_t end)
{
    const std::size_t split = SEARCH_SHAPE.split[first][end];
    if (split == 0) {
        for (std::size_t i = first; i < end; ++i) {
            emit(program, BPF_JMP | BPF_JEQ | BPF_K, SORTED_CALLS[i].call, answer_of(SORTED_CALLS[i]),
                 i + 1 == end ? target{place::kill} : target{});
        }
        return;
    }
    const std::size_t at = program.length;
    emit(program, BPF_JMP | BPF_JGE | BPF_K, SORTED_CALLS[split].call);
    search(program, first, split);
    const std::size_t distance = program.length - at - 1;
    if (distance > 255) {
        filter_cannot_be_built();
    }
    program.code[at].jt = static_cast<std::uint8_t>(distance);
    search(program, split, end);
}

constexpr filter_program build_filter()
{
    filter_program program;
    // Another architecture or ABI: i386 calls (int 0x80) in an x86-64
    // process, 32-bit Arm calls in an arm64 one.
    load_word(program, offsetof(seccomp_data, arch));
    emit(program, BPF_JMP | BPF_JEQ | BPF_K, FILTER_ARCHITECTURE, {}, {place::kill});
    load_word(program, offsetof(seccomp_data, nr));
    emit(program, BPF_JMP | BPF_JGT | BPF_K, LAST_REVIEWED_CALL, {place::above_reviewed});
    search(program, 0, CALL_COUNT);
    // Above the numbers reviewed: the architecture's private calls end the
    // process, any other number gets ENOSYS, as from an older kernel.
    here_is(program, {place::above_reviewed});
    if (PRIVATE_CALLS.first <= PRIVATE_CALLS.last) {
        emit(program, BPF_JMP | BPF_JGE | BPF_K, PRIVATE_CALLS.first, {}, {place::no_such_call});
        emit(program, BPF_JMP | BPF_JGT | BPF_K, PRIVATE_CALLS.last, {place::no_such_call}, {place::kill});
    }
    here_is(program, {place::no_such_call});
    emit(program, BPF_RET | BPF_K, NO_SUCH_CALL);
    // The argument tests, each ending in the allow or the end below.
    for (std::size_t i = 0; i < ARGUMENT_TESTS.count; ++i) {
        const allowed_call& test = ARGUMENT_TESTS.tests[i];
        here_is(program, {place::argument_test, i});
        load_word(program, argument_word_offset(test.argument));
        switch (test.rule) {
        case argument_rule::flags_clear:
            emit(program, BPF_JMP | BPF_JSET | BPF_K, test.value, {place::kill}, {place::allow});
            break;
        case argument_rule::equals:
            emit(program, BPF_JMP | BPF_JEQ | BPF_K, test.value, {place::allow}, {place::kill});
            break;
        case argument_rule::own_pid:
            // The pid is written in at install.
            if (program.pid_test_count == MAX_PID_TESTS) {
                filter_cannot_be_built();
            }
            program.pid_tests[program.pid_test_count++] = program.length;
            emit(program, BPF_JMP | BPF_JEQ | BPF_K, 0, {place::allow}, {place::kill});
            break;
        case argument_rule::none:
        case argument_rule::no_such_call:
            filter_cannot_be_built();
        }
    }
    here_is(program, {place::kill});
    emit(program, BPF_RET | BPF_K, KILL);
    here_is(program, {place::allow});
    emit(program, BPF_RET | BPF_K, ALLOW);
    resolve_jumps(program);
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
        if (sanitizer_run_time_present()) {
            return true;
        }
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
