#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Tests of what ships beside the program: packaging_test.sh CHECK SOURCE BUILD
#   man       the manual page renders without warnings
#   install   cmake --install puts program and page in place
#   package   cpack builds a Debian package with program, page, Depends,
#             copyright and changelog
#   examples  every example runs on a real report and gives output of its shape
#   debian    lintian accepts the Debian package; in a throwaway root (an
#             overlay over / in a mount namespace) apt-get installs it, the
#             program and page work from the system's paths, hardening-check
#             passes, and apt-get purges it again; the host's package
#             database and the package's paths are unchanged (root only)
#   rpm       cpack builds an RPM with program, page, licence, examples and
#             the requirements rpmbuild finds
#   static-pie  a build with PMR_STATIC_PIE gives a hardened static-pie
#             program that writes a report: the tested build itself where it
#             is one, else one made here with its compiler and settings
# Exits 77 (skipped) with the reason when a tool it needs is missing.
set -euo pipefail
check=$1
source=$2
build=$3
work=$(mktemp -d)
package_name=process-memory-report
# Never into a file system mounted below the directory.
trap 'rm -rf --one-file-system "$work"' EXIT

# The tests' own copy of the header: the string literals of HEADER joined.
header=$(sed -n '/^HEADER = /,/)$/p' "$source/tests/report_format.py" | grep -o '"[^"]*"' | tr -d '"\n')
[[ $header == Rss,*,Exe ]] || { echo "FAILED: no header in tests/report_format.py" >&2; exit 1; }

skip() {
    echo "skipped: $*"
    exit 77
}
need() {
    command -v "$1" >/dev/null || skip "$1 is not installed"
}
# A setting of the build being tested, from its cache.
cached() {
    sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}
# Whether the build is one with the sanitizers.
sanitized() {
    case $(cached PMR_SANITIZE | tr a-z A-Z) in
    ON | TRUE | YES | Y | 1) return 0 ;;
    esac
    return 1
}
# The report of a command in FILE: check_report FILE COMMAND...; it exits 0,
# starts with the header and has the line of this script's own process.
check_report() {
    local file=$1
    shift
    "$@" >"$file" || fail "$* exited with $?"
    [ "$(head -n 1 "$file")" = "$header" ] || fail "$*: wrong header: $(head -n 1 "$file")"
    grep -q ",$$,bash," "$file" || fail "$*: no line for the test's own process $$"
}
# The paths of the Debian package DEB, one a line, without the leading "."
# and the trailing "/"; with "files", those of its files only (no directories).
package_paths() {
    dpkg-deb -c "$1" | awk -v files="${2:-}" 'files == "" || $1 !~ /^d/ { sub(/^\./, "", $6); sub(/\/$/, "", $6); print $6 }'
}
# What the host's package database shows of itself, and the state of every
# path in the file PATHS: type, mode, size and time of change, or "absent".
# The logs may be absent too (a tree made by mmdebstrap has none, and a host
# may have rotated them away).
host_state() {
    local path
    sha256sum /var/lib/dpkg/status
    stat -c '%n %s %Y' /var/lib/dpkg/status /var/lib/dpkg/info
    for path in /var/log/dpkg.log /var/log/apt/history.log; do
        stat -c '%n %s %Y' "$path" 2>/dev/null || echo "$path absent"
    done
    ls -A /var/lib/dpkg/info
    while read -r path; do
        stat -c '%n %F %a %s %Y' "$path" 2>/dev/null || echo "$path absent"
    done <"$1"
}
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

case $check in
man)
    need man
    MANWIDTH=80 man --warnings -l "$source/doc/process_memory_report.1" >"$work/page" 2>"$work/warnings"
    [ ! -s "$work/warnings" ] || fail "man warns: $(cat "$work/warnings")"
    for section in NAME SYNOPSIS DESCRIPTION OUTPUT "EXIT STATUS" FILES NOTES EXAMPLES "SEE ALSO"; do
        grep -q "^$section\$" "$work/page" || fail "no $section section"
    done
    grep -q 'ps(1)' "$work/page" && grep -q 'proc(5)' "$work/page" || fail "SEE ALSO lacks ps(1) or proc(5)"
    ;;
install)
    DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null
    [ -x "$work/root/usr/bin/process_memory_report" ] || fail "no program in bin/"
    page="$work/root/usr/share/man/man1/process_memory_report.1.gz"
    [ -f "$page" ] || fail "no manual page in share/man/man1/"
    gzip -dc "$page" | cmp -s - "$source/doc/process_memory_report.1" || fail "installed page differs"
    check_report "$work/report" "$work/root/usr/bin/process_memory_report"
    ;;
package)
    need cpack
    need dpkg-deb
    need dpkg-shlibdeps
    need readelf
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >cpack.log 2>&1) || fail "cpack: $(cat "$work/cpack.log")"
    deb=$(ls "$work"/process-memory-report_*_*.deb)
    [ "$(dpkg-deb -f "$deb" Package)" = process-memory-report ] || fail "package name"
    [ -n "$(dpkg-deb -f "$deb" Version)" ] && [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] &&
        [ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "control fields missing"
    dpkg-deb -c "$deb" >"$work/contents"
    grep -q ' ./usr/bin/process_memory_report$' "$work/contents" || fail "program not in the package"
    grep -q ' ./usr/share/man/man1/process_memory_report.1.gz$' "$work/contents" || fail "page not in the package"
    # The maintainer scripts, executable (what they do is tested on a host
    # with systemd: tests/systemd_host_test.sh).
    dpkg-deb --ctrl-tarfile "$deb" | tar -tv >"$work/control-files"
    for script in postinst prerm postrm; do
        grep -qE "^-rwxr-xr-x .* \./$script\$" "$work/control-files" || fail "no executable $script: $(cat "$work/control-files")"
    done
    # Depends must be what dpkg-shlibdeps finds for the program: nothing for
    # a static program, the C library for a dynamic one.
    dpkg-deb -x "$deb" "$work/root"
    depends=$(dpkg-deb -f "$deb" Depends || true)
    if [[ $(file "$work/root/usr/bin/process_memory_report") == *'statically linked'* ]]; then
        [ -z "$depends" ] || fail "a static program with Depends: $depends"
    else
        echo "$depends" | grep -q 'libc6' || fail "a dynamic program without libc6 in Depends: '$depends'"
        # The program needs nothing of the C++ run-time: a throwing library
        # call would bring in libstdc++ and its start-up cost. (The
        # sanitizers' run-times are libraries of their own.)
        if ! sanitized; then
            readelf -dW "$work/root/usr/bin/process_memory_report" >"$work/dynamic"
            [ "$(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' "$work/dynamic")" = libc.so.6 ] ||
                fail "the program needs more than the C library: $(grep '(NEEDED)' "$work/dynamic")"
        fi
    fi
    # Stripped as Debian strips, the compilers' notes too.
    readelf -SW "$work/root/usr/bin/process_memory_report" >"$work/sections"
    ! grep -q ' \.comment ' "$work/sections" || fail "program has a .comment section"
    doc="$work/root/usr/share/doc/$package_name"
    # The copyright file's licence is LICENSE's terms, as continuation lines:
    # a space in front, " ." for an empty line (a blank line would end the
    # paragraph).
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" ||
        fail "copyright is not machine-readable"
    grep -qx 'License: MIT' "$doc/copyright" || fail "copyright does not name the MIT licence"
    sed -n '/^License: MIT$/,$p' "$doc/copyright" | tail -n +2 >"$work/terms"
    ! grep -qvE '^ (\.|[^ ].*)$' "$work/terms" || fail "copyright: not a continuation line: $(grep -vE '^ (\.|[^ ].*)$' "$work/terms")"
    diff <(sed 's/^ //; s/^\.$//' "$work/terms") <(sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE") >/dev/null ||
        fail "the licence in copyright differs from LICENSE"
    # The newest changelog entry is this version, by the package's maintainer.
    gzip -dc "$doc/changelog.Debian.gz" >"$work/changelog"
    [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$(dpkg-deb -f "$deb" Version)" ] ||
        fail "the changelog's newest entry is not version $(dpkg-deb -f "$deb" Version)"
    [ "$(dpkg-parsechangelog -l "$work/changelog" -S Maintainer)" = "$(dpkg-deb -f "$deb" Maintainer)" ] ||
        fail "the changelog's newest entry is not by the package's maintainer"
    for example in top_pss.sh cgroup_totals.awk cgroup_totals_sqlite.sh watch_process.sh; do
        [ -x "$doc/examples/$example" ] || fail "example $example not in the package, or not executable"
    done
    ;;
examples)
    # The report holds whatever runs on the host: only the shape of the output
    # is checked here, and that the examples agree. The examples on a report
    # with the test's own hostile processes are Consumers.hostile_*.
    need sqlite3
    report="$work/report.csv"
    "$build/process_memory_report" >"$report"
    wide=$(awk -F, 'NF != 17 { n++ } END { print n + 0 }' "$report")
    # What an example prints on standard error: the lines it set aside, if any.
    set_aside() {
        if [ "$wide" -eq 0 ]; then
            [ ! -s "$2" ] || fail "$1 wrote to standard error: $(cat "$2")"
        else
            [ "$(cat "$2")" = "$1: lines of more than 17 fields set aside: $wide" ] ||
                fail "$1 standard error: '$(cat "$2")', expected $wide lines set aside"
        fi
    }
    "$source/examples/top_pss.sh" <"$report" >"$work/top" 2>"$work/top.err"
    set_aside top_pss.sh "$work/top.err"
    [[ $(head -n 1 "$work/top") == *PSS_kB*PID*COMMAND* ]] || fail "top_pss header"
    lines=$(wc -l <"$work/top")
    [ "$lines" -ge 2 ] && [ "$lines" -le 11 ] || fail "top_pss gave $lines lines"
    awk 'NR > 1 && ($1 !~ /^[0-9]+$/ || $2 !~ /^[0-9]+$/) { exit 1 }' "$work/top" || fail "top_pss rows"
    sort -s -k1,1nr -c <(tail -n +2 "$work/top") || fail "top_pss not sorted"

    for script in cgroup_totals.awk cgroup_totals_sqlite.sh; do
        "$source/examples/$script" <"$report" >"$work/$script.out" 2>"$work/$script.err"
        set_aside "$script" "$work/$script.err"
        [ "$(head -n 1 "$work/$script.out")" = "Cgroup,Processes,Pss,Private_Dirty,Swap" ] || fail "$script header"
        awk -F, 'NR > 1 && (NF != 5 || $2 !~ /^[0-9]+$/ || $3 !~ /^[0-9]+$/ || $4 !~ /^[0-9]+$/ || $5 !~ /^[0-9]+$/) { exit 1 }' \
            "$work/$script.out" || fail "$script rows"
    done
    # Both give the same totals.
    diff <(sort "$work/cgroup_totals.awk.out") <(sort "$work/cgroup_totals_sqlite.sh.out") >/dev/null ||
        fail "awk and sqlite3 totals differ"

    PROCESS_MEMORY_REPORT="$build/process_memory_report" "$source/examples/watch_process.sh" $$ 0 2 >"$work/watch"
    [ "$(wc -l <"$work/watch")" -eq 3 ] || fail "watch_process lines"
    [[ $(head -n 1 "$work/watch") == Time,Rss,* ]] || fail "watch_process header"
    awk -F, -v pid=$$ 'NR > 1 && ($1 !~ /^[0-9]+$/ || $13 != pid) { exit 1 }' "$work/watch" || fail "watch_process rows"
    ;;
debian)
    for tool in cpack dpkg-deb dpkg-shlibdeps lintian apt-get hardening-check man readelf unshare chroot python3; do
        need "$tool"
    done
    [ "$(id -u)" -eq 0 ] || skip "installing a package in a throwaway root needs root"
    ! sanitized || skip "a sanitizer build is no release: its program checks memory instead of C library calls"
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >cpack.log 2>&1) || fail "cpack: $(cat "$work/cpack.log")"
    deb=$(ls "$work"/"$package_name"_*_*.deb)
    # Without configuration files or LINTIAN_* variables, which could hide
    # tags; info and pedantic tags are shown too, but only errors and warnings
    # fail (the display options add to the default levels, which keep both).
    # Its temporary files go to a folder of the build's, removed here: it
    # leaves some behind (mldbm-elf-*).
    lintian_tmp="$build/packaging-lintian-tmp"
    rm -rf --one-file-system "$lintian_tmp"
    mkdir "$lintian_tmp"
    TMPDIR="$lintian_tmp" lintian --no-user-dirs --no-cfg --ignore-lintian-env --display-info --pedantic --tag-display-limit 0 \
        --fail-on error,warning "$deb" >"$work/lintian" 2>"$work/lintian.err" ||
        fail "lintian: $(cat "$work/lintian" "$work/lintian.err")"
    ! grep -q '^[EW]: ' "$work/lintian" || fail "lintian: $(cat "$work/lintian")"
    [ ! -s "$work/lintian" ] || echo "lintian: $(cat "$work/lintian")"
    rm -rf --one-file-system "$lintian_tmp"

    # apt-get installs and purges the package in a throwaway root, and the
    # host's package database and the package's paths must be as they were.
    # The host's dpkg locks are held meanwhile, as apt-get holds them, so
    # that no package manager changes the host between the two looks.
    python3 -c '
import fcntl, signal, subprocess, sys
def late(*_):
    sys.exit("the host'"'"'s dpkg lock was not free within 300 seconds")
signal.signal(signal.SIGALRM, late)
signal.alarm(300)
held = [open(name, "a") for name in ("/var/lib/dpkg/lock-frontend", "/var/lib/dpkg/lock")]
for lock in held:
    fcntl.lockf(lock, fcntl.LOCK_EX)
signal.alarm(0)
sys.exit(subprocess.call(sys.argv[1:]))' bash "$0" debian-with-lock "$source" "$build" "$deb" || exit $?
    ;;
debian-with-lock)
    # Run by the debian check with the host's dpkg locks held.
    deb=$4
    package_paths "$deb" >"$work/paths"
    host_state "$work/paths" >"$work/host-before"
    rc=0
    unshare --mount --propagation private bash "$0" debian-in-throwaway-root "$source" "$build" "$deb" || rc=$?
    host_state "$work/paths" >"$work/host-after"
    diff "$work/host-before" "$work/host-after" >"$work/host-diff" ||
        fail "the host's package database or the package's paths changed: $(cat "$work/host-diff")"
    [ "$rc" -eq 0 ] || exit "$rc"
    echo "the host's package database and the package's paths are unchanged"
    ;;
debian-in-throwaway-root)
    # Run by the debian check in a mount namespace of its own, in a
    # throwaway root (tests/throwaway_root.sh): an overlay over / whose
    # changes go to a tmpfs that ends with the namespace, with /proc, /sys
    # and /dev bound in read-only. /run and /tmp stay the overlay's, so
    # nothing written there reaches the host.
    deb=$4
    # shellcheck source=throwaway_root.sh
    . "$source/tests/throwaway_root.sh"
    layers=$work/layers
    mkdir "$layers"
    # Unmounted before the directory is removed, and never removed through.
    trap 'throwaway_end "$layers" && rm -rf --one-file-system "$work"' EXIT
    rc=0
    throwaway_root "$layers" 2>"$work/mount.err" || rc=$?
    [ "$rc" -ne 1 ] || skip "cannot make a throwaway root: $(cat "$work/mount.err")"
    [ "$rc" -eq 0 ] || fail "throwaway root: $(cat "$work/mount.err")"
    root=$layers/root
    in_root() {
        chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
    }
    installed_in_root() {
        [ "$(in_root dpkg-query -W -f='${Status}' "$package_name" 2>/dev/null)" = "install ok installed" ]
    }
    cp "$deb" "$root/tmp/"
    inside=/tmp/${deb##*/}
    chmod 644 "$root$inside" # apt reads the package as its own user
    # This package, also when the host has it installed already.
    in_root apt-get install -y -qq --reinstall --allow-downgrades "$inside" >"$work/apt.log" 2>&1 ||
        fail "apt-get install: $(cat "$work/apt.log")"
    installed_in_root || fail "not installed"
    # The system's own paths, so that a copy in /usr/local does not stand in.
    [ "$(in_root sh -c 'command -v process_memory_report')" = /usr/bin/process_memory_report ] ||
        fail "process_memory_report is not in /usr/bin"
    check_report "$work/report" in_root process_memory_report
    in_root /usr/share/doc/"$package_name"/examples/top_pss.sh <"$work/report" >"$work/top" || fail "installed example"
    head -n 1 "$work/top" | grep -q 'PSS_kB.*PID.*COMMAND' || fail "installed example's output"
    [ "$(in_root env MANPATH=/usr/share/man man -w process_memory_report)" = /usr/share/man/man1/process_memory_report.1.gz ] ||
        fail "man does not find the installed page"
    in_root env MANPATH=/usr/share/man MANWIDTH=80 man process_memory_report >"$work/page" 2>&1 || fail "man: $(cat "$work/page")"
    grep -q '^NAME$' "$work/page" && grep -q 'process_memory_report' "$work/page" || fail "man shows no page"
    # Control-flow protection is only required where the C library's start
    # files carry its mark: else the linker leaves it out of every program
    # (on Debian 12 bash and ls fail that line too).
    cf_protection=--nocfprotection
    readelf -n "$("$(cached CMAKE_CXX_COMPILER)" -print-file-name=Scrt1.o)" >"$work/start-notes"
    if grep -q 'x86 feature: IBT, SHSTK' "$work/start-notes"; then
        cf_protection=
    fi
    # Branch protection is arm64's (the BTI and PAC marks that
    # -mbranch-protection leaves), but the hardening-check of Debian 13 and
    # later checks it on every architecture, where no program can carry the
    # marks (Debian 13's own /usr/bin/ls fails that line on x86-64): left
    # out but on arm64, with the option where the hardening-check in use has
    # it (Debian 12's has no such line, and refuses the option).
    branch_protection=
    help=$(in_root hardening-check --help 2>&1 || true)
    if [ "$(dpkg-deb -f "$deb" Architecture)" != arm64 ] && grep -q -- '--nobranchprotection' <<<"$help"; then
        branch_protection=--nobranchprotection
    fi
    # Checked C library calls leave a mark only where the compiler cannot tell
    # a call's bounds itself, and every buffer the program reads into is
    # its reader's own, of a size it checks: the static-pie check below finds
    # them in the compile commands instead.
    in_root hardening-check $cf_protection $branch_protection --nofortify /usr/bin/process_memory_report \
        >"$work/hardening" 2>&1 ||
        fail "hardening-check: $(cat "$work/hardening")"

    in_root apt-get purge -y -qq "$package_name" >"$work/apt.log" 2>&1 || fail "apt-get purge: $(cat "$work/apt.log")"
    ! installed_in_root || fail "still installed"
    # Every file of the package is gone, and the directories of its own (the
    # package may be installed on the host, whose files the root shows).
    package_paths "$deb" files >"$work/files"
    while read -r path; do
        [ ! -e "$root$path" ] || fail "$path left after purge"
    done <"$work/files"
    for path in /usr/share/doc/"$package_name" /usr/libexec/"$package_name"; do
        [ ! -e "$root$path" ] || fail "$path left after purge"
    done
    ;;
rpm)
    need cpack
    need rpmbuild
    need rpm
    # rpmbuild's temporary files and rpm's database in the test's directory, not
    # in /var/tmp and ~/.rpmdb.
    export HOME=$work/home
    mkdir "$HOME" "$work/tmp"
    printf '%%_tmppath %s\n%%_dbpath %s\n' "$work/tmp" "$work/rpmdb" >"$HOME/.rpmmacros"
    (cd "$work" && cpack -G RPM --config "$build/CPackConfig.cmake" >cpack.log 2>&1) || fail "cpack: $(cat "$work/cpack.log")"
    rpm=$(ls "$work"/"$package_name"-*.rpm)
    [ "$(rpm -qp --qf '%{NAME} %{LICENSE}' "$rpm")" = "$package_name MIT" ] || fail "name or licence"
    rpm -qpl "$rpm" >"$work/files"
    licence=/usr/share/licenses/$package_name/LICENSE
    for file in /usr/bin/process_memory_report /usr/share/man/man1/process_memory_report.1.gz "$licence" \
        /usr/share/doc/$package_name/examples/{top_pss.sh,cgroup_totals.awk,cgroup_totals_sqlite.sh,watch_process.sh}; do
        grep -qxF "$file" "$work/files" || fail "$file not in the RPM"
    done
    # Directories of the system belong to its filesystem package.
    for dir in /usr /usr/bin /usr/share /usr/share/doc /usr/share/man /usr/share/man/man1 /usr/share/licenses \
        /usr/libexec /usr/lib/systemd /usr/lib/systemd/system; do
        ! grep -qxF "$dir" "$work/files" || fail "the RPM owns $dir"
    done
    [ "$(rpm -qpL "$rpm")" = "$licence" ] || fail "LICENSE is not marked as the licence"
    # --dump: path size mtime digest mode ...
    rpm -qp --dump "$rpm" >"$work/dump"
    [ "$(awk -v f="$licence" '$1 == f { print $4 }' "$work/dump")" = "$(sha256sum <"$source/LICENSE" | cut -d' ' -f1)" ] ||
        fail "the RPM's LICENSE differs from LICENSE"
    awk '$1 ~ /\/examples\// && $5 != "0100755" { exit 1 }' "$work/dump" || fail "examples not executable"
    # The scriptlets, as %systemd_post, %systemd_preun and
    # %systemd_postun_with_restart expand: a first installation applies the
    # presets, an erase disables and stops the units, every erase or upgrade
    # reloads systemd, an upgrade restarts the timer if it runs and an erase
    # deletes the export. "SCRIPTLET<TAB>line" for each line of each one.
    rpm -qp --scripts "$rpm" | awk '/^[a-z]+ scriptlet \(using \/bin\/sh\):$/ { s = $1; next } { print s "\t" $0 }' \
        >"$work/scripts"
    while IFS='|' read -r scriptlet pattern; do
        grep -qE "^$scriptlet"$'\t'"$pattern" "$work/scripts" || fail "the $scriptlet scriptlet lacks $pattern: $(cat "$work/scripts")"
    done <<'EOF'
postinstall|if \[ \$1 -eq 1 \]; then$
postinstall| +systemctl --no-reload preset process-memory-report.service process-memory-report.timer
preuninstall|if \[ \$1 -eq 0 \]; then$
preuninstall| +systemctl --no-reload disable --now process-memory-report.service process-memory-report.timer
postuninstall|systemctl daemon-reload
postuninstall|if \[ \$1 -ge 1 \]; then$
postuninstall| +systemctl try-restart process-memory-report.timer
postuninstall|if \[ \$1 -eq 0 \]; then$
postuninstall| +rm -f /var/lib/prometheus/node-exporter/process_memory_report.prom
EOF
    # The C library, found by rpmbuild in the program (nothing is listed by hand).
    rpm -qpR "$rpm" >"$work/requires"
    grep -q '^libc\.so\.6()(64bit)$' "$work/requires" || fail "no C library requirement: $(cat "$work/requires")"
    ;;
static-pie)
    need file
    need readelf
    need nm
    case $(cached PMR_STATIC_PIE | tr a-z A-Z) in
    ON | TRUE | YES | Y | 1)
        # The tested build is one: its program, objects and commands.
        static_build=$build
        [ -f "$static_build/compile_commands.json" ] || fail "no compile_commands.json in $static_build"
        ;;
    *)
        # The static-pie preset, with the tested build's compiler and
        # settings, which no preset can hold.
        static_build=$work/static-pie
        cmake -S "$source" --preset static-pie -B "$static_build" \
            -DCMAKE_CXX_COMPILER="$(cached CMAKE_CXX_COMPILER)" -DCMAKE_BUILD_TYPE="$(cached CMAKE_BUILD_TYPE)" \
            -DPMR_WERROR="$(cached PMR_WERROR)" >"$work/build.log" 2>&1 &&
            cmake --build "$static_build" --target process_memory_report -j4 >>"$work/build.log" 2>&1 ||
            fail "build: $(cat "$work/build.log")"
        ;;
    esac
    program=$static_build/process_memory_report
    description=$(file "$program")
    [[ $description == *'pie executable'*'static-pie linked'* ]] || fail "not static-pie: $description"
    readelf -dW "$program" >"$work/dynamic"
    ! grep -q '(NEEDED)' "$work/dynamic" || fail "needs shared libraries"
    grep -q '(FLAGS_1).*NOW.*PIE' "$work/dynamic" || fail "no immediate binding"
    readelf -lW "$program" >"$work/segments"
    grep -q 'GNU_RELRO' "$work/segments" || fail "no read-only relocations"
    # Its own code is built with stack protection, checked C library calls
    # (which leave a mark only where the compiler cannot tell a call's bounds
    # itself), control-flow protection on x86-64, and stack clash protection
    # (which leaves a mark only in functions with large frames).
    # The program's objects: those of the tests are in tests/.
    objects=$(find "$static_build/CMakeFiles" -name '*.o')
    nm -u $objects >"$work/undefined"
    grep -q ' __stack_chk_fail$' "$work/undefined" || fail "no stack protection"
    if [ "$(uname -m)" = x86_64 ]; then
        for object in $objects; do
            readelf -n "$object" >"$work/notes"
            grep -q 'x86 feature: IBT, SHSTK' "$work/notes" || fail "$object: no control-flow protection"
        done
    fi
    grep '"command"' "$static_build/compile_commands.json" >"$work/commands"
    ! grep -v -- '-fstack-clash-protection' "$work/commands" || fail "built without stack clash protection"
    ! grep -v -- '-D_FORTIFY_SOURCE=[23]' "$work/commands" || fail "built without checked C library calls"
    check_report "$work/report" "$program"
    ;;
*)
    fail "unknown check $check"
    ;;
esac
echo "ok: $check"
