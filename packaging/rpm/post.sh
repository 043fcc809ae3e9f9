# SPDX-License-Identifier: MIT
# %systemd_post process-memory-report.service process-memory-report.timer:
# a first installation applies the system's presets, which enable nothing
# the operator has not chosen.
if [ $1 -eq 1 ]; then
    systemctl --no-reload preset process-memory-report.service process-memory-report.timer >/dev/null 2>&1 || :
fi
