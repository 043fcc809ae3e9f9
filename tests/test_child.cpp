// SPDX-License-Identifier: MIT
// Started by the system tests: pmr_test_child NAME THREADS [MEGABYTES]
// Sets its command name to NAME, runs THREADS threads in all, writes "r" to
// standard output and exits when its standard input reaches end of file.
// With MEGABYTES, the leading thread ends once a second thread has written
// that much memory, and the second thread does the rest.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

void* park(void*)
{
    for (;;) {
        pause();
    }
}

void wait_for_end_of_input()
{
    if (write(STDOUT_FILENO, "r", 1) != 1) {
        _exit(5);
    }
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    _exit(0);
}

pthread_t leader;
char* volatile filled;  // keeps the written memory from being optimised away

void* fill_and_wait(void* megabytes)
{
    const std::size_t size = *static_cast<std::size_t*>(megabytes) << 20;
    char* const memory = static_cast<char*>(std::malloc(size));
    if (memory == nullptr) {
        _exit(6);
    }
    std::memset(memory, 1, size);
    filled = memory;
    // Ready once the leading thread has given up its memory: the process's
    // own executable link is gone then.
    if (pthread_join(leader, nullptr) != 0) {
        _exit(7);
    }
    char target[16];
    for (long tries = 0; readlink("/proc/self/exe", target, sizeof target) >= 0 || errno != ENOENT; ++tries) {
        if (tries == 100000000) {
            _exit(8);
        }
        sched_yield();
    }
    wait_for_end_of_input();
    return memory;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4) {
        if (prctl(PR_SET_NAME, argv[1], 0, 0, 0) != 0) {
            return 3;
        }
        static std::size_t megabytes = std::strtoul(argv[3], nullptr, 10);
        leader = pthread_self();
        pthread_t thread;
        if (pthread_create(&thread, nullptr, fill_and_wait, &megabytes) != 0) {
            return 4;
        }
        pthread_exit(nullptr);
    }
    if (argc != 3) {
        return 2;
    }
    if (prctl(PR_SET_NAME, argv[1], 0, 0, 0) != 0) {
        return 3;
    }
    const int threads = std::atoi(argv[2]);
    for (int i = 1; i < threads; ++i) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, park, nullptr) != 0) {
            return 4;
        }
    }
    wait_for_end_of_input();
}
