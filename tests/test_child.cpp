// Started by the system tests: pmr_test_child NAME THREADS
// Sets its command name to NAME, runs THREADS threads in all, writes "r" to
// standard output and exits when its standard input reaches end of file.
#include <cstdlib>

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

void* park(void*)
{
    for (;;) {
        pause();
    }
}

}  // namespace

int main(int argc, char** argv)
{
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
    if (write(STDOUT_FILENO, "r", 1) != 1) {
        return 5;
    }
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    _exit(0);
}
