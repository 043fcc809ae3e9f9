# SPDX-License-Identifier: MIT
# Cross-building for 64-bit RISC-V Linux (Debian's riscv64) with Debian's cross compiler
# (g++-riscv64-linux-gnu):
#   cmake --workflow --preset riscv64 (CMakePresets.json: this file, the link, the tests)
# Its C library has no static-pie start file, so a program to copy to hosts
# is linked with -DPMR_STATIC=ON. With -DPMR_BUILD_TESTS=ON, ctest runs the
# unit tests and the fuzz seeds under qemu-user (qemu-user-static);
# GoogleTest is built from Debian's sources in /usr/src/googletest
# (libgtest-dev).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(CMAKE_C_COMPILER riscv64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER riscv64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/riscv64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Programs built here run on this host under qemu-user, with the cross
# compiler's C and C++ libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-riscv64-static -L /usr/riscv64-linux-gnu)
