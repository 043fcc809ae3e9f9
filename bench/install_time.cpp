// SPDX-License-Identifier: MIT
// The time the program's confinement takes to install, in the process
// itself (strace -T adds tens of microseconds of its own to each call): one
// install per run, its microseconds on standard output. The median of many
// runs, from the source folder:
//
//   g++ -std=c++20 -O2 -DPMR_CONFINE=1 -Isrc -o build/install_time bench/install_time.cpp src/confinement/confinement.cpp
//   for i in $(seq 500); do build/install_time; done | sort -n | sed -n 250p
//
// It times confine_process whole: the probe of the kill action and the
// filter's copy too, a microsecond or two beside prctl and seccomp().
#include <cstdio>
#include <ctime>

#include "confinement/confinement.hpp"

int main()
{
    timespec start{};
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const bool confined = confine_process();
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (!confined || !confinement_installed()) {
        std::fputs("no filter installed\n", stderr);
        return 1;
    }
    std::printf("%.1f\n", static_cast<double>(end.tv_sec - start.tv_sec) * 1e6 +
                              static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e3);
    return 0;
}
