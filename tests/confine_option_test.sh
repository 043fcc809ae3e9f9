#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# confine_option_test.sh SOURCE WORK: configure turns PMR_CONFINE off in a
# build folder with a sanitizer in it, however it came in, and on again when
# the same folder is configured without one; turned off by hand, it stays
# off. Configures only (no build) in WORK, which it empties first.
set -euo pipefail
source=$1
work=$2
rm -rf --one-file-system "$work"
mkdir -p "$work"
failed=0
# Each row: the options given, then the PMR_CONFINE the cache must hold.
rows=(
    "-DPMR_SANITIZE=ON|OFF"
    "-DPMR_SANITIZE=OFF|ON"
    "-DCMAKE_CXX_FLAGS=-fsanitize=address|OFF"
    "-DCMAKE_CXX_FLAGS=|ON"
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address|OFF"
    "-DCMAKE_EXE_LINKER_FLAGS=|ON"
    "-DPMR_CONFINE=OFF|OFF"
    "-DPMR_SANITIZE=ON|OFF"
    "-DPMR_SANITIZE=OFF|OFF"
)
for row in "${rows[@]}"; do
    options=${row%|*} expected=${row#*|}
    cmake -S "$source" -B "$work" "$options" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
    got=$(sed -n 's/^PMR_CONFINE:BOOL=//p' "$work/CMakeCache.txt")
    if [ "$got" = "$expected" ]; then
        echo "ok: $options: PMR_CONFINE $got"
    else
        echo "FAILED: $options: PMR_CONFINE $got, not $expected"
        failed=1
    fi
done
rm -rf --one-file-system "$work"
exit "$failed"
