#!/usr/bin/awk -f
# PSS, private dirty memory and swap in kB, summed per control group, from a
# report on standard input:
#   process_memory_report | examples/cgroup_totals.awk
# Columns 2, 7, 8 and 10 are Pss, Private_Dirty, Swap and Cgroup; a counter
# of -1 was not read and counts as 0. The root group is shown as "/".
BEGIN { FS = ","; OFS = "," }
NR == 1 { next }
{
    group = $10 == "" ? "/" : $10
    pss[group] += $2 > 0 ? $2 : 0
    dirty[group] += $7 > 0 ? $7 : 0
    swap[group] += $8 > 0 ? $8 : 0
    processes[group]++
}
END {
    print "Cgroup", "Processes", "Pss", "Private_Dirty", "Swap"
    for (group in pss) {
        print group, processes[group], pss[group], dirty[group], swap[group] | "sort -t, -k3,3nr"
    }
}
