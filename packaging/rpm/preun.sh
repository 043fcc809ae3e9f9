# SPDX-License-Identifier: MIT
# %systemd_preun process-memory-report.service process-memory-report.timer:
# an erase, not an upgrade, disables and stops the units.
if [ $1 -eq 0 ]; then
    systemctl --no-reload disable --now process-memory-report.service process-memory-report.timer >/dev/null 2>&1 || :
fi
