#!/bin/sh
# The ten processes with the largest PSS, from a report on standard input:
#   process_memory_report | examples/top_pss.sh
# Prints PSS in kB, Pid and command name. Cgroup, Comm and Exe may hold
# commas; the counters are always the first nine fields and, when the group
# path holds no comma, Pid is field 12. Comm is shown only for lines of
# exactly 17 fields.
awk -F, 'NR > 1 && $2 >= 0 {
    printf "%s\t%s\t%s\n", $2, $12, (NF == 17 ? $13 : "?")
}' | sort -t "$(printf '\t')" -k1,1nr | head -n 10 | awk -F'\t' 'BEGIN { printf "%10s %8s  %s\n", "PSS_kB", "PID", "COMMAND" }
{ printf "%10s %8s  %s\n", $1, $2, $3 }'
