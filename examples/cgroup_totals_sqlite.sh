#!/bin/sh
# PSS, private dirty memory and swap in kB, summed per control group, with
# sqlite3, from a report on standard input (or in the file given):
#   process_memory_report | examples/cgroup_totals_sqlite.sh
# The report is imported as it stands; a counter of -1 was not read and
# counts as 0. A row whose Comm or Exe holds a comma has extra fields, which
# sqlite3 ignores with a warning: the columns summed here come before them.
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat "${1:-/dev/stdin}" >"$work/report.csv"
sqlite3 -bail "$work/report.db" <<SQL
.import --csv $work/report.csv report
.mode list
.separator ,
.headers on
SELECT CASE Cgroup WHEN '' THEN '/' ELSE Cgroup END AS Cgroup,
       COUNT(*) AS Processes,
       SUM(MAX(CAST(Pss AS INTEGER), 0)) AS Pss,
       SUM(MAX(CAST(Private_Dirty AS INTEGER), 0)) AS Private_Dirty,
       SUM(MAX(CAST(Swap AS INTEGER), 0)) AS Swap
FROM report
GROUP BY 1
ORDER BY Pss DESC;
SQL
