#!/usr/bin/awk -f
# SPDX-License-Identifier: MIT
# PSS, private dirty memory and swap in kB, summed per control group, from a
# report on standard input:
#   process_memory_report | examples/cgroup_totals.awk
# Columns 2, 7, 8 and 10 are Pss, Private_Dirty, Swap and Cgroup; a counter
# of -1 was not read and counts as 0. A group is shown as its path with "/"
# in front, as /proc/PID/cgroup and systemd show it: "/" for the root group,
# "/system.slice/ssh.service" for a service.
# A line of more than 17 fields (a comma in Cgroup, Comm or Exe) cannot be
# given to a group safely: it is left out of the totals and counted, and the
# count is printed on standard error as
#   cgroup_totals.awk: lines of more than 17 fields set aside: N
BEGIN { FS = ","; OFS = "," }
NR == 1 { next }
NF != 17 { set_aside++; next }
{
    group = "/" $10
    pss[group] += $2 > 0 ? $2 : 0
    dirty[group] += $7 > 0 ? $7 : 0
    swap[group] += $8 > 0 ? $8 : 0
    processes[group]++
}
END {
    print "Cgroup", "Processes", "Pss", "Private_Dirty", "Swap"
    sort = "sort -t, -k3,3nr"
    for (group in pss) {
        print group, processes[group], pss[group], dirty[group], swap[group] | sort
    }
    close(sort)
    if (set_aside) {
        print "cgroup_totals.awk: lines of more than 17 fields set aside: " set_aside > "/dev/stderr"
    }
}
