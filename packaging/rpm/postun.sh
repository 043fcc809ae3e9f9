# SPDX-License-Identifier: MIT
# %systemd_postun_with_restart process-memory-report.timer: systemd reads
# the units again, and an upgrade restarts the timer if it runs. An erase
# deletes the export and its temporaries, which a node exporter would go on
# serving as current.
systemctl daemon-reload >/dev/null 2>&1 || :
if [ $1 -ge 1 ]; then
    systemctl try-restart process-memory-report.timer >/dev/null 2>&1 || :
fi
if [ $1 -eq 0 ]; then
    rm -f /var/lib/prometheus/node-exporter/process_memory_report.prom \
        /var/lib/prometheus/node-exporter/.process_memory_report.prom.?????? \
        /var/lib/prometheus/node-exporter/.process_memory_report.csv.?????? || :
fi
