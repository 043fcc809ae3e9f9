#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Tests of the fleet tools: fleet_test.sh CHECK SOURCE BUILD
#   export    examples/prometheus_textfile.sh on made-up reports, with every
#             awk at hand: sums, labels, rows set aside, failures
#   exporter  the export of a real report while control groups made here hold
#             known processes, checked by promtool and scraped from a node
#             exporter started here on 127.0.0.1, on a port the kernel
#             chooses, and stopped at the end (root only)
#   units     the installed systemd service and timer pass systemd-analyze
#             verify, name installed paths and are in the Debian package
#   chart     examples/memory_chart.py reads hostile reports and draws a PNG
#             of the size asked from a real report
# Exits 77 (skipped) with the reason when something it needs is missing.
set -euo pipefail
check=$1
source=$2
build=$3
work=$(mktemp -d)
cleanups=()
cleanup() {
    local i
    for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do
        eval "${cleanups[i]}" || true
    done
    # Never into a file system mounted below the directory.
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT

skip() {
    echo "skipped: $*"
    exit 77
}
need() {
    command -v "$1" >/dev/null || skip "$1 is not installed"
}
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
# systemd-analyze verify UNIT...: as root it writes a time stamp into
# /run/systemd, so it runs in a mount namespace of its own with a throwaway
# layer over /run (tests/throwaway_root.sh); another user cannot write there.
# Exits 77 when that layer cannot be made here.
verify_units() {
    if [ "$(id -u)" -ne 0 ]; then
        systemd-analyze verify "$@"
        return
    fi
    mkdir -p "$work/run-layers"
    # shellcheck disable=SC2016
    unshare --mount --propagation private bash -c '
        . "$1"
        layers=$2
        shift 2
        throwaway_layer "$layers" /run /run || exit $(($? == 1 ? 77 : 1))
        exec systemd-analyze verify "$@"' verify_units "$source/tests/throwaway_root.sh" "$work/run-layers" "$@"
}
export_script=$source/examples/prometheus_textfile.sh
# The tests' own copy of the header: the string literals of HEADER joined.
header=$(sed -n '/^HEADER = /,/)$/p' "$source/tests/report_format.py" | grep -o '"[^"]*"' | tr -d '"\n')
[[ $header == Rss,*,Exe ]] || { echo "FAILED: no header in tests/report_format.py" >&2; exit 1; }

# A stand-in for the program: prints $STUB_REPORT, exits with $STUB_STATUS.
stub=$work/stub
printf '#!/bin/sh\ncat "$STUB_REPORT"\nexit "${STUB_STATUS:-0}"\n' >"$stub"
chmod +x "$stub"

# The samples of a .prom file, sorted, the time stamp left out.
samples() {
    grep -v '^#' "$1" | grep -v '^process_memory_report_last_success_timestamp_seconds ' | LC_ALL=C sort
}

case $check in
export)
    report=$work/report.csv
    {
        echo "$header"
        # The root group: Pss_Dirty of -1 is skipped, the other counters add.
        echo '100,50,40,0,0,0,30,8,4,,1,10,init,0,0,0,/sbin/init'
        echo '200,150,-1,0,0,0,60,0,0,,1,11,a,0,0,0,/bin/a'
        # No counter read for Pss_Dirty, Swap and SwapPss: no sample.
        echo '10,10,-1,0,0,0,10,-1,-1,b.slice,1,12,b,0,0,0,/bin/b'
        # Double quote and backslash are escaped.
        printf '%s\n' '1,1,1,0,0,0,1,0,0,we"ird\x,1,13,c,0,0,0,/bin/c'
        # Two names that differ only in bytes that are not UTF-8: one label.
        printf '2,2,2,0,0,0,2,0,0,x\376,1,14,d,0,0,0,/bin/d\n'
        printf '3,3,3,0,0,0,3,0,0,x\377,1,15,e,0,0,0,/bin/e\n'
        # UTF-8 stays; an overlong form, a surrogate, a code point past
        # U+10FFFF and a cut character become "?", byte by byte.
        printf '4,4,4,0,0,0,4,0,0,caf\303\251-\360\237\230\200-\300\257-\355\240\200-\364\220\200\200-\342\202,1,16,f,0,0,0,/bin/f\n'
        # Set aside: a comma in Comm, a comma in Cgroup, a short row.
        echo '5,5,5,0,0,0,5,0,0,,1,17,g,h,0,0,0,/bin/gh'
        echo '6,6,6,0,0,0,6,0,0,c,d,1,18,i,0,0,0,/bin/i'
        echo '7,7,7,0,0,0,7,0,0,,1,19,j,0,0,0'
    } >"$report"
    utf8=$(printf '/caf\303\251-\360\237\230\200-??-???-????-??')
    expected=$work/expected
    {
        for line in \
            'rss_bytes{cgroup="/"} 307200' 'rss_bytes{cgroup="/b.slice"} 10240' \
            'rss_bytes{cgroup="/we\"ird\\x"} 1024' 'rss_bytes{cgroup="/x?"} 5120' \
            "rss_bytes{cgroup=\"$utf8\"} 4096" \
            'pss_bytes{cgroup="/"} 204800' 'pss_bytes{cgroup="/b.slice"} 10240' \
            'pss_bytes{cgroup="/we\"ird\\x"} 1024' 'pss_bytes{cgroup="/x?"} 5120' \
            "pss_bytes{cgroup=\"$utf8\"} 4096" \
            'pss_dirty_bytes{cgroup="/"} 40960' \
            'pss_dirty_bytes{cgroup="/we\"ird\\x"} 1024' 'pss_dirty_bytes{cgroup="/x?"} 5120' \
            "pss_dirty_bytes{cgroup=\"$utf8\"} 4096" \
            'private_dirty_bytes{cgroup="/"} 92160' 'private_dirty_bytes{cgroup="/b.slice"} 10240' \
            'private_dirty_bytes{cgroup="/we\"ird\\x"} 1024' 'private_dirty_bytes{cgroup="/x?"} 5120' \
            "private_dirty_bytes{cgroup=\"$utf8\"} 4096" \
            'swap_bytes{cgroup="/"} 8192' \
            'swap_bytes{cgroup="/we\"ird\\x"} 0' 'swap_bytes{cgroup="/x?"} 0' \
            "swap_bytes{cgroup=\"$utf8\"} 0" \
            'swap_pss_bytes{cgroup="/"} 4096' \
            'swap_pss_bytes{cgroup="/we\"ird\\x"} 0' 'swap_pss_bytes{cgroup="/x?"} 0' \
            "swap_pss_bytes{cgroup=\"$utf8\"} 0" \
            'processes{cgroup="/"} 2' 'processes{cgroup="/b.slice"} 1' \
            'processes{cgroup="/we\"ird\\x"} 1' 'processes{cgroup="/x?"} 2' \
            "processes{cgroup=\"$utf8\"} 1" \
            'rows 10' 'rows_set_aside 3'; do
            printf 'process_memory_report_%s\n' "$line"
        done
    } | LC_ALL=C sort >"$expected"

    awks=()
    for awk in mawk gawk original-awk busybox; do
        command -v "$awk" >/dev/null || continue
        mkdir "$work/$awk"
        if [ "$awk" = busybox ]; then
            printf '#!/bin/sh\nexec busybox awk "$@"\n' >"$work/$awk/awk"
            chmod +x "$work/$awk/awk"
        else
            ln -s "$(command -v "$awk")" "$work/$awk/awk"
        fi
        awks+=("$awk")
    done
    [ "${#awks[@]}" -gt 0 ] || skip "no awk found"
    for awk in "${awks[@]}"; do
        dir=$work/out-$awk
        mkdir "$dir"
        echo unrelated >"$dir/other.prom"
        before=$(date +%s)
        PATH=$work/$awk:$PATH STUB_REPORT=$report PROCESS_MEMORY_REPORT=$stub "$export_script" "$dir" ||
            fail "$awk: the export failed"
        after=$(date +%s)
        prom=$dir/process_memory_report.prom
        diff <(samples "$prom") "$expected" >"$work/diff" || fail "$awk: samples differ: $(cat "$work/diff")"
        stamp=$(sed -n 's/^process_memory_report_last_success_timestamp_seconds //p' "$prom")
        [ "$stamp" -ge "$before" ] && [ "$stamp" -le "$after" ] || fail "$awk: time stamp $stamp"
        # Each metric once, with its help and type, before its samples.
        awk '/^# HELP / { help[$3]++ } /^# TYPE / { if (!($3 in help) || $4 != "gauge") exit 1; type[$3]++ }
            !/^#/ { sub(/[{ ].*/, ""); if (!(($0) in type)) exit 1 }
            END { for (m in help) if (help[m] != 1 || type[m] != 1) exit 1 }' "$prom" ||
            fail "$awk: HELP and TYPE lines"
        [ "$(stat -c %a "$prom")" = 644 ] || fail "$awk: mode $(stat -c %a "$prom"): the collector may not read it"
        [ "$(cat "$dir/other.prom")" = unrelated ] || fail "$awk: another file changed"
        [ "$(ls -A "$dir" | wc -l)" -eq 2 ] || fail "$awk: files left behind: $(ls -A "$dir")"

        # When the report fails, the file stays as it was and the script fails.
        cp "$prom" "$work/kept"
        printf 'Rss,Pss\n' >"$work/bad-header"
        : >"$work/empty"
        while read -r why status input program; do
            rc=0
            PATH=$work/$awk:$PATH STUB_REPORT=$work/$input STUB_STATUS=$status PROCESS_MEMORY_REPORT=$program \
                "$export_script" "$dir" </dev/null 2>"$work/stderr" || rc=$?
            [ "$rc" -ne 0 ] || fail "$awk: exit 0 when $why"
            [ -s "$work/stderr" ] || fail "$awk: no message when $why"
            cmp -s "$prom" "$work/kept" || fail "$awk: the file changed when $why"
            [ "$(ls -A "$dir" | wc -l)" -eq 2 ] || fail "$awk: files left behind when $why: $(ls -A "$dir")"
        done <<EOF
the-report-exits-1 1 report.csv $stub
a-wrong-header 0 bad-header $stub
an-empty-report 0 empty $stub
no-program 0 report.csv $work/no-such-program
EOF
        # An option or a second argument is a mistake, not a directory.
        for arguments in "--help" "$dir extra"; do
            rc=0
            # shellcheck disable=SC2086
            PATH=$work/$awk:$PATH STUB_REPORT=$report PROCESS_MEMORY_REPORT=$stub \
                "$export_script" $arguments </dev/null 2>"$work/stderr" || rc=$?
            [ "$rc" -eq 2 ] || fail "$awk: exit $rc for the arguments $arguments"
            grep -q '^usage: ' "$work/stderr" || fail "$awk: no usage line for $arguments"
            cmp -s "$prom" "$work/kept" || fail "$awk: the file changed for $arguments"
        done
        echo "ok: export with $awk"
    done

    # The directory argument: a missing directory, a path that is not a directory and
    # a directory that cannot be written each give one line of the script's own
    # and status 2, and nothing is written; a directory that can be written
    # gets the file. As root, modes do not stop a write: the read-only
    # directory is then a read-only tmpfs in a mount namespace of its own.
    mkdir "$work/read-only" "$work/fine"
    touch "$work/a-file"
    if [ "$(id -u)" -ne 0 ]; then
        chmod 0555 "$work/read-only"
    fi
    export_in() {
        if [ "$1" = "$work/read-only" ] && [ "$(id -u)" -eq 0 ]; then
            # shellcheck disable=SC2016
            STUB_REPORT=$report PROCESS_MEMORY_REPORT=$stub unshare --mount --propagation private \
                sh -c 'mount -t tmpfs -o ro pmr-read-only "$1" || exit 77; exec "$2" "$1"' sh "$1" "$export_script"
        else
            STUB_REPORT=$report PROCESS_MEMORY_REPORT=$stub "$export_script" "$1"
        fi
    }
    while IFS='|' read -r directory status message; do
        rc=0
        export_in "$work/$directory" >"$work/stdout" 2>"$work/stderr" </dev/null || rc=$?
        [ "$rc" -ne 77 ] || skip "cannot mount a read-only tmpfs in a mount namespace"
        [ "$rc" -eq "$status" ] || fail "directory $directory: status $rc, expected $status: $(cat "$work/stderr")"
        [ ! -s "$work/stdout" ] || fail "directory $directory: wrote to standard output: $(cat "$work/stdout")"
        if [ -z "$message" ]; then
            [ ! -s "$work/stderr" ] || fail "directory $directory: $(cat "$work/stderr")"
            [ -f "$work/$directory/process_memory_report.prom" ] || fail "directory $directory: no file written"
        else
            [ "$(cat "$work/stderr")" = "prometheus_textfile.sh: $work/$directory $message" ] ||
                fail "directory $directory: the message is '$(cat "$work/stderr")'"
            [ ! -d "$work/$directory" ] || [ -z "$(ls -A "$work/$directory")" ] || fail "directory $directory: files written"
        fi
    done <<EOF
no-such-folder|2|does not exist (make the folder first: mkdir -p $work/no-such-folder)
a-file|2|is not a folder
read-only|2|cannot be written (a read-only file system, or no permission)
fine|0|
EOF
    [ ! -s "$work/a-file" ] || fail "the path that is not a directory was written"
    echo "ok: the directory argument"
    ;;
exporter)
    [ "$(id -u)" -eq 0 ] || skip "needs root to make control groups and read every process"
    # promtool and the node exporter come with the packages of
    # packaging/debian-fleet-deps, which the README's install line leaves out.
    for tool in promtool prometheus-node-exporter; do
        command -v "$tool" >/dev/null ||
            skip "$tool is not installed (packaging/debian-fleet-deps: prometheus, prometheus-node-exporter)"
    done
    for tool in curl setpriv; do
        need "$tool"
    done
    child=$build/tests/pmr_test_child
    [ -x "$child" ] || skip "$child is not built"
    # The unified hierarchy, wherever it is mounted (/sys/fs/cgroup, or
    # /sys/fs/cgroup/unified on a hybrid host).
    unified=$(awk '{ for (i = 7; i < NF; i++) if ($i == "-") { if ($(i + 1) == "cgroup2") print $5; break } }' \
        /proc/self/mountinfo | head -n 1)
    [ -n "$unified" ] || skip "no cgroup2 hierarchy is mounted"
    # A plain name, and one with a double quote, a backslash and a byte that
    # is not UTF-8.
    groups=("$unified/pmr-prom-$$" "$unified/pmr-prom-$$-q\"b\\s"$'\377')
    for group in "${groups[@]}"; do
        mkdir "$group" 2>/dev/null || skip "cannot make a control group under $unified"
        cleanups+=("rmdir $(printf '%q' "$group")")
    done

    # The children wait until the write end of "hold" closes, and each
    # writes one byte to "ready" when it has started.
    mkfifo "$work/hold" "$work/ready"
    exec 7<>"$work/hold" 8<>"$work/ready"
    cleanups+=("exec 7>&-; wait")
    # name, group, user: three in the first group (as nobody, so reading
    # them takes the capability the service keeps), one with a comma in
    # its name that must be set aside, one in the second group.
    children=("pmr-prom-a 0 65534" "pmr-prom-b 0 65534" "pmr-prom-c 0 0" "pmr,prom 0 0" "pmr-prom-d 1 0")
    pids=()
    for entry in "${children[@]}"; do
        read -r name index user <<<"$entry"
        setpriv --reuid="$user" --regid="$user" --clear-groups "$child" "$name" 1 <"$work/hold" >&8 7>&- 8>&- &
        pids+=($!)
        read -r -N 1 -t 30 -u 8 byte && [ "$byte" = r ] || fail "child $name did not start"
        echo "$!" >"${groups[index]}/cgroup.procs"
    done

    # The export as the service runs it: with the service's capability
    # bounding set only, and no new privileges. The program is the built one,
    # through tee, to keep the report it read.
    caps=$(sed -n 's/^CapabilityBoundingSet=//p' "$source/systemd/process-memory-report.service.in")
    bounding=-all
    for cap in $caps; do
        cap=${cap#CAP_}
        bounding+=",+${cap,,}"
    done
    printf '#!/bin/bash\nset -o pipefail\n%q | tee %q\n' "$build/process_memory_report" "$work/report.csv" >"$work/program"
    chmod +x "$work/program"
    textfiles=$work/textfiles
    mkdir "$textfiles"
    chmod 0755 "$work" "$textfiles"
    before=$(date +%s)
    PROCESS_MEMORY_REPORT=$work/program setpriv --bounding-set="$bounding" --no-new-privs \
        "$export_script" "$textfiles" || fail "the export failed"
    after=$(date +%s)
    prom=$textfiles/process_memory_report.prom
    # The label of each group, from the report's Cgroup of one of its
    # children: "/" in front, the byte that is not UTF-8 as "?", backslash
    # and double quote escaped.
    labels=()
    for pid in "${pids[0]}" "${pids[4]}"; do
        label=$(awk -F, -v pid="$pid" 'NR > 1 && NF == 17 && $12 == pid { print $10 }' "$work/report.csv")
        [ -n "$label" ] || fail "no row for child $pid"
        labels+=("/$(printf '%s' "$label" | LC_ALL=C sed 's/\\/\\\\/g; s/"/\\"/g; s/\o377/?/g')")
    done

    promtool check metrics <"$prom" >"$work/promtool" 2>&1 || fail "promtool: $(cat "$work/promtool")"
    [ ! -s "$work/promtool" ] || fail "promtool: $(cat "$work/promtool")"
    echo "promtool check metrics: no problem found"

    # The node exporter, as an unprivileged user, on a port the kernel
    # chooses; it says which once it listens.
    mkfifo "$work/log"
    exec 9<>"$work/log"
    setpriv --reuid=65534 --regid=65534 --clear-groups prometheus-node-exporter \
        --web.listen-address=127.0.0.1:0 --web.disable-exporter-metrics --collector.disable-defaults \
        --collector.textfile --collector.textfile.directory="$textfiles" 2>&9 7>&- 8>&- 9>&- &
    exporter=$!
    cleanups+=("kill $exporter; wait $exporter")
    address=
    while [ -z "$address" ] && read -r -t 30 -u 9 line; do
        case $line in
        *'msg="Listening on"'*address=127.0.0.1:*) address=${line##*address=} ;;
        esac
    done
    [ -n "$address" ] || fail "the node exporter did not say where it listens"
    curl -sS --max-time 20 "http://$address/metrics" >"$work/scrape" || fail "no scrape from $address"
    grep -q '^node_textfile_scrape_error 0$' "$work/scrape" || fail "the collector could not read the file: $(grep textfile "$work/scrape")"
    echo "scraped http://$address/metrics:"
    grep -F -e "${labels[0]}" -e "${labels[1]}" -e 'process_memory_report_rows' \
        -e process_memory_report_last_success "$work/scrape"

    # The value of a scraped sample, or "none" (the name from the
    # environment: awk -v would undo the escapes).
    scraped() {
        NAME=$1 awk '{ i = index($0, " "); if (substr($0, 1, i - 1) == ENVIRON["NAME"]) { printf "%.0f\n", $NF; found = 1 } }
            END { if (!found) print "none" }' "$work/scrape"
    }
    # The sum of a column over the rows of some Pids ("none" when no row
    # has it read), and the number of those rows.
    summed() {
        awk -F, -v column="$1" -v pids="$2" 'BEGIN { split(pids, list, " "); for (i in list) wanted[list[i]] = 1 }
            NR > 1 && NF == 17 && ($12 in wanted) { if (column == "count") n++; else if ($column >= 0) { s += $column * 1024; read = 1 } }
            END { if (column == "count") print n + 0; else if (read) printf "%.0f\n", s; else print "none" }' "$work/report.csv"
    }
    # The comma in "pmr,prom" makes its row one field longer, after Pid.
    awk -F, -v pid="${pids[3]}" 'NF == 18 && $12 == pid { found = 1 } END { exit !found }' "$work/report.csv" ||
        fail "no row of 18 fields for the child with a comma"
    group_pids=("${pids[0]} ${pids[1]} ${pids[2]} ${pids[3]}" "${pids[4]}")
    for index in 0 1; do
        for metric in rss:1 pss:2 pss_dirty:3 private_dirty:7 swap:8 swap_pss:9 processes:count; do
            name=process_memory_report_${metric%:*}
            [ "${metric%:*}" = processes ] || name+=_bytes
            want=$(summed "${metric#*:}" "${group_pids[index]}")
            got=$(scraped "$name{cgroup=\"${labels[index]}\"}")
            [ "$got" = "$want" ] || fail "$name of group $index: scraped $got, the report gives $want"
        done
    done
    [ "$(scraped "process_memory_report_processes{cgroup=\"${labels[0]}\"}")" = 3 ] ||
        fail "the child with a comma was counted in its group"
    rows=$(($(wc -l <"$work/report.csv") - 1))
    [ "$(scraped process_memory_report_rows)" = "$rows" ] || fail "rows: the report has $rows"
    aside=$(awk -F, 'NR > 1 && NF != 17 { n++ } END { print n + 0 }' "$work/report.csv")
    [ "$(scraped process_memory_report_rows_set_aside)" = "$aside" ] || fail "rows set aside: the report has $aside"
    stamp=$(scraped process_memory_report_last_success_timestamp_seconds)
    [ "$stamp" -ge "$before" ] && [ "$stamp" -le "$after" ] || fail "time stamp $stamp"
    ;;
units)
    need systemd-analyze
    need man
    # Installed into a prefix of its own, the units name paths that exist.
    prefix=$work/prefix
    cmake --install "$build" --prefix "$prefix" >/dev/null
    units=$prefix/lib/systemd/system
    service=$units/process-memory-report.service
    timer=$units/process-memory-report.timer
    [ -f "$service" ] && [ -f "$timer" ] || fail "no units in lib/systemd/system"
    grep -qx "ExecStart=$prefix/libexec/process-memory-report/prometheus_textfile.sh /var/lib/prometheus/node-exporter" \
        "$service" || fail "ExecStart: $(grep ExecStart "$service")"
    grep -qx "Environment=PROCESS_MEMORY_REPORT=$prefix/bin/process_memory_report" "$service" ||
        fail "Environment: $(grep Environment "$service")"
    [ -x "$prefix/libexec/process-memory-report/prometheus_textfile.sh" ] || fail "no export script in libexec/"
    cmp -s "$prefix/libexec/process-memory-report/prometheus_textfile.sh" "$export_script" || fail "installed script differs"
    rc=0
    MANPATH=$prefix/share/man verify_units "$service" "$timer" >"$work/verify" 2>&1 || rc=$?
    [ "$rc" -ne 77 ] || skip "cannot put a throwaway layer over /run: $(cat "$work/verify")"
    [ "$rc" -eq 0 ] || fail "systemd-analyze verify: $(cat "$work/verify")"
    [ ! -s "$work/verify" ] || fail "systemd-analyze verify: $(cat "$work/verify")"
    echo "systemd-analyze verify: no problem found"

    # What the service must and must not say. Every process's /proc entries
    # stay visible, and root stays root.
    while read -r line; do
        grep -qx "$line" "$service" || fail "the service lacks $line"
    done <<'EOF'
Type=oneshot
Nice=19
IOSchedulingClass=idle
ProtectSystem=strict
ReadWritePaths=-/var/lib/prometheus/node-exporter
IPAddressDeny=any
PrivateTmp=yes
NoNewPrivileges=yes
ProtectHome=yes
User=root
EOF
    for key in ProtectProc ProcSubset PrivateUsers DynamicUser PrivatePIDs '\[Install\]'; do
        ! grep -q "^$key" "$service" || fail "the service sets $key"
    done
    grep -q '^CapabilityBoundingSet=.*CAP_SYS_PTRACE' "$service" || fail "the service cannot read other users' processes"
    grep -qx 'OnCalendar=minutely' "$timer" && grep -qx 'WantedBy=timers.target' "$timer" || fail "timer"

    # In the packages' prefix the units name the installed paths, not the
    # staging directory, and installing enables nothing.
    DESTDIR=$work/root cmake --install "$build" --prefix /usr >/dev/null
    grep -qx 'ExecStart=/usr/libexec/process-memory-report/prometheus_textfile.sh /var/lib/prometheus/node-exporter' \
        "$work/root/usr/lib/systemd/system/process-memory-report.service" || fail "ExecStart with prefix /usr"
    grep -qx 'Environment=PROCESS_MEMORY_REPORT=/usr/bin/process_memory_report' \
        "$work/root/usr/lib/systemd/system/process-memory-report.service" || fail "Environment with prefix /usr"
    [ -z "$(find "$work/root" "$prefix" -name '*.wants' -o -path '*/etc/*')" ] || fail "installing enables a unit"

    need cpack
    need dpkg-deb
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >cpack.log 2>&1) || fail "cpack: $(cat "$work/cpack.log")"
    deb=$(ls "$work"/process-memory-report_*_*.deb)
    dpkg-deb -c "$deb" >"$work/contents"
    for path in ./usr/lib/systemd/system/process-memory-report.service ./usr/lib/systemd/system/process-memory-report.timer \
        ./usr/libexec/process-memory-report/prometheus_textfile.sh \
        ./usr/share/doc/process-memory-report/examples/prometheus_textfile.sh \
        ./usr/share/doc/process-memory-report/examples/memory_chart.py; do
        grep -q " $path\$" "$work/contents" || fail "$path is not in the package"
    done
    dpkg-deb -x "$deb" "$work/deb"
    grep -qx 'ExecStart=/usr/libexec/process-memory-report/prometheus_textfile.sh /var/lib/prometheus/node-exporter' \
        "$work/deb/usr/lib/systemd/system/process-memory-report.service" || fail "the packaged service names another path"
    ;;
chart)
    python=/usr/bin/python3
    [ -x "$python" ] || skip "$python is not installed"
    "$python" -c 'import matplotlib' 2>/dev/null || skip "python3-matplotlib is not installed"
    chart=$source/examples/memory_chart.py
    # The size of a PNG, read from its header.
    png_size() {
        "$python" - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read(24)
if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
    sys.exit("not a PNG")
print("%dx%d" % struct.unpack(">II", data[16:24]))
EOF
    }

    # Reading: bytes that are not UTF-8, line separators of Unicode that
    # are not newlines, commas, short rows, counters not read.
    PYTHONPATH=$source/examples "$python" - <<'EOF' || fail "reading hostile reports"
import memory_chart as m
header = m.HEADER.encode() + b"\n"
report = m.read_report(header
    + b"100,80,1,0,0,10,20,40,30,,1,7,\xff\xfeq,0,0,0,/bin/q\n"
    + b"1,1,1,0,0,0,1,0,0,a\xc2\x85b\x1cc\rd,1,8,n,0,0,0,/bin/n\n"
    + b"-1,-1,-1,-1,-1,-1,-1,-1,-1,x,1,9,u,0,0,0,/bin/u\n"
    + b"5,5,5,0,0,0,5,0,0,,1,10,a,b,0,0,0,/bin/ab\n"
    + b"6,6,6,0,0,0,6,0,0,,1,11,c,0,0,0\n"
    + b"x,6,6,0,0,0,6,0,0,,1,12,d,0,0,0,/bin/d\n")
assert (report.rows, report.set_aside) == (6, 3), report
first, second, third = report.processes
assert (first.pid, first.comm, first.cgroup) == (7, "\ufffd\ufffdq", "/"), first
assert (first.usage.private, first.usage.shared, first.usage.swapped) == (30, 50, 30), first
assert second.cgroup == "/a\x85b\x1cc\rd", second
assert third.usage.total == 0, third
groups = report.groups()
assert groups["/"][1] == 1 and groups["/x"][1] == 1, groups
assert m.printable("a\x1bb\x9bc\x7f", 10) == "a?b?c?"
assert m.printable("/a/b/c/d/e", 6) == "\u2026c/d/e"
for bad in (b"", b"Rss,Pss\n1,2\n"):
    try:
        m.read_report(bad)
    except ValueError:
        pass
    else:
        raise AssertionError(bad)
EOF
    # Drawing names that would be formulas, terminal escapes, a long path.
    {
        echo "$header"
        printf '900,800,1,0,0,10,700,40,30,%s,1,7,$\\frac{a}{$,0,0,0,/bin/q\n' "$(printf 'deep/%.0s' {1..30})"
        printf '9000,8000,1,0,0,10,7000,0,0,sys\377,1,8,\033[31mred,0,0,0,/bin/r\n'
        echo '5,5,5,0,0,0,5,0,0,,1,10,a,b,0,0,0,/bin/ab'
    } >"$work/hostile.csv"
    "$chart" --size 800x600 --host 'h$o$st' --time now "$work/hostile.png" <"$work/hostile.csv" ||
        fail "drawing a hostile report"
    [ "$(png_size "$work/hostile.png")" = 800x600 ] || fail "hostile chart size $(png_size "$work/hostile.png")"
    for size in 199x600 800x10001 800 x600 800x600x1; do
        rc=0
        "$chart" --size "$size" "$work/no.png" <"$work/hostile.csv" 2>/dev/null || rc=$?
        [ "$rc" -eq 2 ] && [ ! -e "$work/no.png" ] || fail "size $size was taken"
    done
    rc=0
    printf 'Rss,Pss\n' | "$chart" "$work/no.png" 2>"$work/stderr" || rc=$?
    [ "$rc" -eq 1 ] && [ -s "$work/stderr" ] && [ ! -e "$work/no.png" ] || fail "a wrong header was drawn"

    # A real report, to a file and to standard output.
    "$build/process_memory_report" >"$work/report.csv"
    "$chart" --size 1200x700 "$work/real.png" <"$work/report.csv" || fail "drawing a real report"
    [ "$(png_size "$work/real.png")" = 1200x700 ] || fail "chart size $(png_size "$work/real.png")"
    "$chart" - <"$work/report.csv" >"$work/stdout.png" || fail "drawing to standard output"
    [ "$(png_size "$work/stdout.png")" = 1600x900 ] || fail "default chart size $(png_size "$work/stdout.png")"
    ;;
*)
    fail "unknown check $check"
    ;;
esac
echo "ok: $check"
