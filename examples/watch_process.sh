#!/bin/sh
# SPDX-License-Identifier: MIT
# One process's report line over time, with a time stamp (seconds since the
# epoch) in front:
#   examples/watch_process.sh PID [INTERVAL_SECONDS [COUNT]]
# Runs process_memory_report (from PATH, or as $PROCESS_MEMORY_REPORT) every
# INTERVAL seconds (default 5), COUNT times (default 0: until interrupted).
# Stops with status 1 when the process is gone, or when its line has more than
# 17 fields (a comma in its Cgroup, Comm or Exe), since its Pid cannot then be
# found safely. Prints a usage line and exits with status 2 when PID is not a
# positive number, INTERVAL not a number of seconds or COUNT not a number.
set -eu
usage() {
    echo "usage: ${0##*/} PID [INTERVAL_SECONDS [COUNT]]" >&2
    exit 2
}
[ $# -ge 1 ] && [ $# -le 3 ] || usage
pid=$1
interval=${2:-5}
count=${3:-0}
case $pid in '' | *[!0-9]* | 0*) usage ;; esac
case $interval in '' | . | *[!0-9.]* | *.*.*) usage ;; esac
case $count in '' | *[!0-9]*) usage ;; esac
report=${PROCESS_MEMORY_REPORT:-process_memory_report}
header=$("$report" | head -n 1)
echo "Time,$header"
taken=0
while [ "$count" -eq 0 ] || [ "$taken" -lt "$count" ]; do
    line=$("$report" | awk -F, -v pid="$pid" 'NR > 1 && NF == 17 && $12 == pid')
    if [ -z "$line" ]; then
        if [ -d "/proc/$pid" ]; then
            echo "process $pid has no line of 17 fields (a comma in its Cgroup, Comm or Exe, or the report may not read it)" >&2
        else
            echo "process $pid is gone" >&2
        fi
        exit 1
    fi
    echo "$(date +%s),$line"
    taken=$((taken + 1))
    if [ "$count" -eq 0 ] || [ "$taken" -lt "$count" ]; then
        sleep "$interval"
    fi
done
