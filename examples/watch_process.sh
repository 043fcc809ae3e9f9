#!/bin/sh
# One process's report line over time, with a time stamp (seconds since the
# epoch) in front:
#   examples/watch_process.sh PID [INTERVAL_SECONDS [COUNT]]
# Runs process_memory_report (from PATH, or as $PROCESS_MEMORY_REPORT) every
# INTERVAL seconds (default 5), COUNT times (default: until interrupted).
# Stops when the process is gone.
set -eu
pid=$1
interval=${2:-5}
count=${3:-0}
report=${PROCESS_MEMORY_REPORT:-process_memory_report}
header=$("$report" | head -n 1)
echo "Time,$header"
taken=0
while [ "$count" -eq 0 ] || [ "$taken" -lt "$count" ]; do
    line=$("$report" | awk -F, -v pid="$pid" 'NR > 1 && $12 == pid')
    [ -n "$line" ] || { echo "process $pid is gone" >&2; exit 1; }
    echo "$(date +%s),$line"
    taken=$((taken + 1))
    if [ "$count" -eq 0 ] || [ "$taken" -lt "$count" ]; then
        sleep "$interval"
    fi
done
