#!/bin/sh
# SPDX-License-Identifier: MIT
# Memory per control group, for the textfile collector of the Prometheus node
# exporter:
#   examples/prometheus_textfile.sh [DIR]
# Runs process_memory_report (from PATH, or as $PROCESS_MEMORY_REPORT) and,
# only when it exits 0, replaces DIR/process_memory_report.prom with one
# rename, so the collector never reads half a file. DIR defaults to
# /var/lib/prometheus/node-exporter, where Debian's node exporter looks. When
# the report fails, the old file stays and the script exits with the report's
# status.
#
# Per control group, in bytes: the sums of Rss, Pss, Pss_Dirty, Private_Dirty,
# Swap and SwapPss, and the number of processes. The label cgroup is the path
# as /proc/PID/cgroup shows it: "/" for the root group, "/system.slice/..."
# for the others; bytes that are not UTF-8 are written as "?" (the format
# allows UTF-8 only), so groups whose names differ only there are summed
# together. A counter of -1 (not read) is skipped: it adds nothing, and a
# metric has no sample for a group none of whose processes had it read (no
# Pss_Dirty before Linux 6.0).
#
# A row that has not 17 fields (more, because Cgroup, Comm or Exe held a
# comma) is set aside: counted in process_memory_report_rows_set_aside, never
# given to a group.
#
# DIR must be a directory that can be written: when it is missing, is not a
# directory or cannot be written (a read-only file system, no permission), the
# script says so in one line on standard error and exits 2, the status of
# wrong arguments.
set -eu
case $# in
0 | 1) ;;
*) set -- -h ;;
esac
case ${1:-} in
-*)
    echo "usage: prometheus_textfile.sh [DIR]" >&2
    exit 2
    ;;
esac
dir=${1:-/var/lib/prometheus/node-exporter}
report=${PROCESS_MEMORY_REPORT:-process_memory_report}
name=process_memory_report.prom
unusable() {
    echo "prometheus_textfile.sh: $dir $1" >&2
    exit 2
}
if [ ! -e "$dir" ]; then
    unusable "does not exist (make the folder first: mkdir -p $dir)"
elif [ ! -d "$dir" ]; then
    unusable "is not a folder"
elif [ ! -w "$dir" ]; then
    unusable "cannot be written (a read-only file system, or no permission)"
fi

csv=
prom=
trap 'rm -f "$csv" "$prom"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
# Both temporary files are in DIR: the one place the systemd unit may write.
# The collector reads only names that end in .prom.
csv=$(mktemp "$dir/.process_memory_report.csv.XXXXXX" 2>/dev/null) || unusable "cannot be written"
prom=$(mktemp "$dir/.$name.XXXXXX" 2>/dev/null) || unusable "cannot be written"

status=0
"$report" >"$csv" || status=$?
if [ "$status" -ne 0 ]; then
    echo "prometheus_textfile.sh: $report exited with status $status; $dir/$name is left as it was" >&2
    exit "$status"
fi
finished=$(date +%s)

LC_ALL=C awk -v finished="$finished" '
BEGIN {
    FS = ","
    header = "Rss,Pss,Pss_Dirty,Shared_Clean,Shared_Dirty,Private_Clean,Private_Dirty,Swap,SwapPss,Cgroup,Threads,Pid,Comm,UTime,STime,StartTime,Exe"
    # The summed counters: column, metric name, help.
    counters = split("1 2 3 7 8 9", column, " ")
    metric[1] = "rss"; help[1] = "resident memory (Rss)"
    metric[2] = "pss"; help[2] = "proportional share of resident memory (Pss)"
    metric[3] = "pss_dirty"; help[3] = "proportional share of dirty memory (Pss_Dirty)"
    metric[4] = "private_dirty"; help[4] = "dirty pages of one process only (Private_Dirty)"
    metric[5] = "swap"; help[5] = "swapped-out memory (Swap)"
    metric[6] = "swap_pss"; help[6] = "proportional share of swapped-out memory (SwapPss)"
    for (i = 1; i < 256; i++)
        code[sprintf("%c", i)] = i
}
NR == 1 {
    if ($0 != header) {
        print "prometheus_textfile.sh: not the header of a report: " $0 > "/dev/stderr"
        failed = 1
        exit 1
    }
    next
}
{
    rows++
    if (NF != 17) {
        set_aside++
        next
    }
    if (!($10 in label))
        label[$10] = label_value($10)
    group = label[$10]
    processes[group]++
    for (i = 1; i <= counters; i++) {
        value = $(column[i])
        if (value ~ /^[0-9]+$/) {
            sum[group, i] += value
            read[group, i] = 1
        }
    }
}
END {
    if (failed)
        exit 1
    if (NR == 0) {
        print "prometheus_textfile.sh: the report is empty" > "/dev/stderr"
        exit 1
    }
    for (i = 1; i <= counters; i++) {
        name = "process_memory_report_" metric[i] "_bytes"
        print "# HELP " name " Sum of the " help[i] " of the processes of a control group, in bytes."
        print "# TYPE " name " gauge"
        for (group in processes)
            if ((group, i) in read)
                printf "%s{cgroup=\"%s\"} %.0f\n", name, group, sum[group, i] * 1024
    }
    name = "process_memory_report_processes"
    print "# HELP " name " Processes of a control group in the report."
    print "# TYPE " name " gauge"
    for (group in processes)
        printf "%s{cgroup=\"%s\"} %d\n", name, group, processes[group]
    name = "process_memory_report_rows"
    print "# HELP " name " Rows of the last complete report, its header left out."
    print "# TYPE " name " gauge"
    printf "%s %d\n", name, rows
    name = "process_memory_report_rows_set_aside"
    print "# HELP " name " Rows of the last complete report set aside, given to no group, because Cgroup, Comm or Exe held a comma."
    print "# TYPE " name " gauge"
    printf "%s %d\n", name, set_aside
    name = "process_memory_report_last_success_timestamp_seconds"
    print "# HELP " name " Time the last complete report ended, in seconds since the epoch."
    print "# TYPE " name " gauge"
    printf "%s %s\n", name, finished
}
# The label value of a group: its path with "/" in front, every byte that is
# not part of a UTF-8 character written as "?", and backslash, double quote
# and newline escaped as the text format requires (a row holds no newline).
function label_value(group,    s, out, n, i, c, b, length_, low, high, k, ok) {
    s = "/" group
    if (s !~ /[^ -~]|[\\"]/)
        return s
    out = ""
    n = length(s)
    for (i = 1; i <= n; i++) {
        c = substr(s, i, 1)
        b = code[c]
        if (c == "\\")
            out = out "\\\\"
        else if (c == "\"")
            out = out "\\\""
        else if (c == "\n")
            out = out "\\n"
        else if (b < 128)
            out = out c
        else {
            # A lead byte gives the length of the character and the range of
            # its second byte (no overlong forms, no surrogates, nothing past
            # U+10FFFF); the other bytes are 0x80 to 0xBF.
            length_ = 0
            low = 128
            high = 191
            if (b >= 194 && b <= 223)
                length_ = 2
            else if (b >= 224 && b <= 239) {
                length_ = 3
                if (b == 224) low = 160
                if (b == 237) high = 159
            } else if (b >= 240 && b <= 244) {
                length_ = 4
                if (b == 240) low = 144
                if (b == 244) high = 143
            }
            ok = length_ > 0 && i + length_ - 1 <= n
            for (k = 1; ok && k < length_; k++) {
                b = code[substr(s, i + k, 1)]
                ok = b >= low && b <= high
                low = 128
                high = 191
            }
            if (ok) {
                out = out substr(s, i, length_)
                i += length_ - 1
            } else
                out = out "?"
        }
    }
    return out
}
' "$csv" >"$prom"

# mktemp made the file for its owner only; the collector runs as another user.
chmod 0644 "$prom"
mv -f "$prom" "$dir/$name"
prom=
