# SPDX-License-Identifier: MIT
# Cross-building for 32-bit x86 Linux (Debian's i386) with Debian's cross
# compiler (g++-i686-linux-gnu):
#   cmake --workflow --preset i386 (CMakePresets.json: this file, the link, the tests)
# With -DPMR_BUILD_TESTS=ON, ctest runs the unit tests and the fuzz seeds
# under qemu-user (qemu-user-static), as on any other architecture, though
# an x86-64 kernel may run them itself; GoogleTest is built from Debian's
# sources in /usr/src/googletest (libgtest-dev).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Programs built here run under qemu-user, with the cross compiler's C and
# C++ libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386-static -L /usr/i686-linux-gnu)
