#!/bin/sh
# SPDX-License-Identifier: MIT
# PSS, private dirty memory and swap in kB, summed per control group, with
# sqlite3, from a report on standard input (or in the file given):
#   process_memory_report | examples/cgroup_totals_sqlite.sh
# Lines of 17 fields are imported into the table report, every column as
# text; a counter of -1 was not read and counts as 0. A group is shown as its
# path with "/" in front, as /proc/PID/cgroup and systemd show it: "/" for the
# root group, "/system.slice/ssh.service" for a service. A line of more than
# 17 fields (a comma in Cgroup, Comm or Exe) cannot be given to a group
# safely: it goes whole into the table set_aside, and their number is printed
# on standard error as
#   cgroup_totals_sqlite.sh: lines of more than 17 fields set aside: N
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat "${1:-/dev/stdin}" >"$work/report.csv"
cd "$work"
sqlite3 -bail report.db <<'SQL'
.import --csv "|awk -F, 'NF == 17' report.csv" report
CREATE TABLE set_aside(Line TEXT);
.mode tabs
.import "|awk -F, 'NF != 17' report.csv" set_aside
.mode list
.separator ,
.headers on
SELECT '/' || Cgroup AS Cgroup,
       COUNT(*) AS Processes,
       SUM(MAX(CAST(Pss AS INTEGER), 0)) AS Pss,
       SUM(MAX(CAST(Private_Dirty AS INTEGER), 0)) AS Private_Dirty,
       SUM(MAX(CAST(Swap AS INTEGER), 0)) AS Swap
FROM report
GROUP BY 1
ORDER BY Pss DESC;
SQL
set_aside=$(sqlite3 -bail report.db 'SELECT COUNT(*) FROM set_aside')
if [ "$set_aside" -gt 0 ]; then
    echo "cgroup_totals_sqlite.sh: lines of more than 17 fields set aside: $set_aside" >&2
fi
