#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# guest_system_tests.sh SOURCE BUILD ARCH KERNEL CACHE
# Runs the unit and system tests of BUILD (a build for ARCH with
# -DPMR_STATIC_PIE=ON, or -DPMR_STATIC=ON where the C library has no
# static-pie; its tests and child are static) natively in a qemu
# guest of Debian's KERNEL, booted by tests/guests/guests.py with the
# packages it fetches in CACHE: the guest holds busybox alone, and BUILD's
# program as its report.
# The tests find the tool, the child and the fixtures by their paths here, so
# the guest gets them at the same paths. A test that needs a program the
# guest lacks (strace) skips, and is listed; any other skip fails, since the
# guest runs the tests as root. Exits 77 when the guest cannot run here.
set -euo pipefail
source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
arch=$3
kernel=$4
cache=$5

work=$(mktemp -d -t "pmr-guest-tests-$arch.XXXXXX")
trap 'rm -rf --one-file-system "$work"' EXIT
tar -C / -cf "$work/tests.tar" "${build#/}/process_memory_report" "${build#/}/tests/pmr_test_child" \
    "${build#/}/tests/pmr_system_tests" "${build#/}/tests/pmr_unit_tests" "${source#/}/tests/fixtures"
# The unit tests too, for the one with a seccomp filter, which qemu-user
# refuses, and those that depend on the page size; both run, whichever fails.
cat >"$work/system_tests.sh" <<EOF
#!/bin/sh
tar -xf /guest/tests.tar -C / || exit 125
'$build/tests/pmr_unit_tests'
unit=\$?
'$build/tests/pmr_system_tests'
system=\$?
[ "\$unit" -ne 0 ] && exit "\$unit"
exit "\$system"
EOF

status=0
# Two processors: on one, processes that come and go are seldom caught by a
# report, and the churn test needs to meet some. The tests take a minute or
# two of the boot where the host has processors to spare, and several times
# that on two processors shared with other work: ten minutes at most.
python3 "$source/tests/guests/guests.py" run "$source" "$build" --arch "$arch" --kernel "$kernel" --cpus 2 --timeout 600 \
    --cache "$cache" --tool "$arch=$build/process_memory_report" \
    --file "$work/tests.tar" "$work/system_tests.sh" >"$work/output" || status=$?
cat "$work/output"
if [ "$status" -eq 77 ]; then
    exit 77
fi

# A skipped test's reason is the line after its "file:line: Skipped"; each
# allowed reason is a pattern. A 32-bit kernel keeps no file size limit past
# 4 GiB: there the full file system alone shows a cut-back past 4 GiB.
# The guest's initramfs loads no module, and Debian's overlay is one.
allowed=('strace is not installed' 'the kernel has no overlay file system (ENODEV)')
case $arch in
i386 | armhf | armel)
    allowed+=("the kernel keeps no file size limit of [0-9]* bytes (a 32-bit kernel's is below 4 GiB); the full file system shows this offset")
    ;;
esac
unexpected=0
echo
echo "Skipped in the $arch guest (Linux $kernel):"
skipped=0
while IFS=$'\t' read -r name reason; do
    echo "  $name: $reason"
    skipped=$((skipped + 1))
    known=0
    for one in "${allowed[@]}"; do
        [[ $reason != $one ]] || known=1
    done
    [ "$known" -eq 1 ] || unexpected=1
done < <(awk '/: Skipped$/ { getline reason; next }
              /^\[  SKIPPED \] [^ ]+ \(/ { print $4 "\t" reason; reason = "" }' "$work/output")
if [ "$skipped" -eq 0 ]; then
    echo "  none"
fi
if [ "$status" -ne 0 ]; then
    echo "the system tests failed in the $arch guest (exit status $status)" >&2
    exit 1
fi
if [ "$unexpected" -ne 0 ]; then
    echo "a test skipped in the $arch guest for a reason other than: ${allowed[*]}" >&2
    exit 1
fi
