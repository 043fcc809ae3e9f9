# SPDX-License-Identifier: MIT
# Cross-building for IBM Z Linux (Debian's s390x, big-endian) with Debian's cross compiler
# (g++-s390x-linux-gnu):
#   cmake --workflow --preset s390x (CMakePresets.json: this file, the link, the tests)
# Its C library has no static-pie start file, so a program to copy to hosts
# is linked with -DPMR_STATIC=ON. With -DPMR_BUILD_TESTS=ON, ctest runs the
# unit tests and the fuzz seeds under qemu-user (qemu-user-static);
# GoogleTest is built from Debian's sources in /usr/src/googletest
# (libgtest-dev).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Programs built here run on this host under qemu-user, with the cross
# compiler's C and C++ libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x-static -L /usr/s390x-linux-gnu)
