#!/bin/sh
# SPDX-License-Identifier: MIT
# The ten processes with the largest PSS, from a report on standard input:
#   process_memory_report | examples/top_pss.sh
# Prints PSS in kB, Pid and command name. Cgroup, Comm and Exe may hold
# commas, and then a line has more than 17 fields and its Pid cannot be found
# safely: such lines are left out and counted, and the count is printed on
# standard error as
#   top_pss.sh: lines of more than 17 fields set aside: N
awk -F, 'NR == 1 { next }
NF != 17 { set_aside++; next }
$2 >= 0 { printf "%s\t%s\t%s\n", $2, $12, $13 }
END {
    if (set_aside) {
        print "top_pss.sh: lines of more than 17 fields set aside: " set_aside > "/dev/stderr"
    }
}' | sort -t "$(printf '\t')" -k1,1nr | head -n 10 | awk -F'\t' 'BEGIN { printf "%10s %8s  %s\n", "PSS_kB", "PID", "COMMAND" }
{ printf "%10s %8s  %s\n", $1, $2, $3 }'
