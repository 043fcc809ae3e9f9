// SPDX-License-Identifier: MIT
// Processes the guest's init script starts before it takes the report, built
// static so that the guest needs nothing but busybox. Each mode writes
// "ready\n" to standard output once every process it makes is in place, then
// waits until the guest powers off.
//
//   threads N          a process with N threads besides its leading one
//   leader-exit        a process whose leading thread has ended while another
//                      runs on (ps shows Zl)
//   names              children with names holding '"', CR, a comma, a newline,
//                      a tab, escape and DEL
//   groups FILES...    one child per argument, each writing "0" to every
//                      cgroup.procs file of its argument ('|'-separated), so
//                      that it moves into those groups
//   as-user UID GID PROGRAM ARGUMENTS...
//                      runs PROGRAM as that user, with no extra groups
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "guest_helper: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

[[noreturn]] void wait_forever()
{
    for (;;) {
        pause();
    }
}

void say_ready()
{
    if (write(STDOUT_FILENO, "ready\n", 6) != 6) {
        fail("write ready");
    }
}

void* sleeping_thread(void*)
{
    wait_forever();
}

int start_threads(long count)
{
    for (long i = 0; i < count; ++i) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, sleeping_thread, nullptr) != 0) {
            fail("pthread_create");
        }
    }
    say_ready();
    wait_forever();
}

pthread_t leading_thread;

void* outliving_thread(void*)
{
    // Joining the leading thread returns once the kernel has cleared its
    // thread ID, which it does as that thread lets go of the memory.
    if (pthread_join(leading_thread, nullptr) != 0) {
        fail("pthread_join");
    }
    say_ready();
    wait_forever();
}

int end_leading_thread()
{
    leading_thread = pthread_self();
    pthread_t thread;
    if (pthread_create(&thread, nullptr, outliving_thread, nullptr) != 0) {
        fail("pthread_create");
    }
    pthread_exit(nullptr);
}

// Forks one child per item; each runs `become` and then reports over a pipe
// before it waits. The parent reports ready once every child has.
template <typename Become>
int fork_children(int count, Become become)
{
    int ready[2];
    if (pipe(ready) != 0) {
        fail("pipe");
    }
    for (int i = 0; i < count; ++i) {
        const pid_t child = fork();
        if (child < 0) {
            fail("fork");
        }
        if (child == 0) {
            close(ready[0]);
            become(i);
            if (write(ready[1], "r", 1) != 1) {
                fail("write to parent");
            }
            close(ready[1]);
            wait_forever();
        }
    }
    close(ready[1]);
    for (int i = 0; i < count; ++i) {
        char c = 0;
        if (read(ready[0], &c, 1) != 1) {
            fail("a child ended before it was ready");
        }
    }
    close(ready[0]);
    say_ready();
    wait_forever();
}

constexpr std::array<const char*, 7> HOSTILE_NAMES{
    "q\"uote\"", "cr\rname", "com,ma", "new\nline", "tab\tname", "esc\x1b[31m", "del\x7fname",
};

int name_children()
{
    return fork_children(static_cast<int>(HOSTILE_NAMES.size()), [](int i) {
        if (prctl(PR_SET_NAME, HOSTILE_NAMES[static_cast<std::size_t>(i)]) != 0) {
            fail("prctl");
        }
    });
}

int children_in_groups(int count, char** lists)
{
    return fork_children(count, [lists](int i) {
        for (char* file = std::strtok(lists[i], "|"); file != nullptr; file = std::strtok(nullptr, "|")) {
            const int fd = open(file, O_WRONLY | O_CLOEXEC);
            if (fd < 0 || write(fd, "0\n", 2) != 2 || close(fd) != 0) {
                fail(file);
            }
        }
    });
}

int run_as_user(char** argv)
{
    const auto uid = static_cast<uid_t>(std::strtoul(argv[0], nullptr, 10));
    const auto gid = static_cast<gid_t>(std::strtoul(argv[1], nullptr, 10));
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
        fail("dropping to the user");
    }
    execv(argv[2], argv + 2);
    fail(argv[2]);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* const mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "threads") == 0 && argc == 3) {
        return start_threads(std::strtol(argv[2], nullptr, 10));
    }
    if (std::strcmp(mode, "leader-exit") == 0 && argc == 2) {
        return end_leading_thread();
    }
    if (std::strcmp(mode, "names") == 0 && argc == 2) {
        return name_children();
    }
    if (std::strcmp(mode, "groups") == 0 && argc > 2) {
        return children_in_groups(argc - 2, argv + 2);
    }
    if (std::strcmp(mode, "as-user") == 0 && argc > 4) {
        return run_as_user(argv + 2);
    }
    std::fputs("usage: guest_helper threads N | leader-exit | names | groups FILES... | as-user UID GID PROGRAM ARGS...\n",
               stderr);
    return 2;
}
