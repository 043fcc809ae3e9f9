# SPDX-License-Identifier: MIT
# Cross-building for 32-bit Arm Linux (Debian's armhf, 32-bit Raspberry Pi
# systems) with Debian's cross compiler (g++-arm-linux-gnueabihf):
#   cmake --workflow --preset armhf (CMakePresets.json: this file, the link, the tests)
# Its C library has no static-pie start file, so a program to copy to hosts
# is linked with -DPMR_STATIC=ON. With -DPMR_BUILD_TESTS=ON, ctest runs the
# unit tests and the fuzz seeds under qemu-user (qemu-user-static);
# GoogleTest is built from Debian's sources in /usr/src/googletest
# (libgtest-dev).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Programs built here run on this host under qemu-user, with the cross
# compiler's C and C++ libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static -L /usr/arm-linux-gnueabihf)
