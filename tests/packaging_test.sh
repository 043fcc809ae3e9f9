#!/usr/bin/env bash
# Tests of what ships beside the program: packaging_test.sh CHECK SOURCE BUILD
#   man       the manual page renders without warnings
#   install   cmake --install puts program and page in place
#   package   cpack builds a Debian package with program, page and Depends
#   examples  every example runs on a real report and gives output of its shape
# Exits 77 (skipped) with the reason when a tool it needs is missing.
set -euo pipefail
check=$1
source=$2
build=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

need() {
    command -v "$1" >/dev/null || { echo "skipped: $1 is not installed"; exit 77; }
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
    "$work/root/usr/bin/process_memory_report" >"$work/report.csv" || fail "installed program does not run"
    head -n 1 "$work/report.csv" | grep -q '^Rss,Pss,' || fail "installed program writes no header"
    ;;
package)
    need cpack
    need dpkg-deb
    need dpkg-shlibdeps
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >cpack.log 2>&1) || fail "cpack: $(cat "$work/cpack.log")"
    deb=$(ls "$work"/process-memory-report_*_*.deb)
    [ "$(dpkg-deb -f "$deb" Package)" = process-memory-report ] || fail "package name"
    [ -n "$(dpkg-deb -f "$deb" Version)" ] && [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] &&
        [ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "control fields missing"
    dpkg-deb -c "$deb" >"$work/contents"
    grep -q ' ./usr/bin/process_memory_report$' "$work/contents" || fail "program not in the package"
    grep -q ' ./usr/share/man/man1/process_memory_report.1.gz$' "$work/contents" || fail "page not in the package"
    # Depends must be what dpkg-shlibdeps finds for the program: nothing for
    # a static program, the C library for a dynamic one.
    dpkg-deb -x "$deb" "$work/root"
    depends=$(dpkg-deb -f "$deb" Depends || true)
    if file "$work/root/usr/bin/process_memory_report" | grep -q 'statically linked'; then
        [ -z "$depends" ] || fail "a static program with Depends: $depends"
    else
        echo "$depends" | grep -q 'libc6' || fail "a dynamic program without libc6 in Depends: '$depends'"
    fi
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
*)
    fail "unknown check $check"
    ;;
esac
echo "ok: $check"
