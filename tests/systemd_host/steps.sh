#!/bin/bash
# SPDX-License-Identifier: MIT
# The steps on a Debian host with systemd as PID 1, run by pmr-steps.service
# in the container that systemd_host_test.sh boots, once a boot. /debs holds
# new.deb (the package under test), old.deb (1.0.0-1, which has no
# maintainer scripts), the node exporter's packages and, on a release other
# than the one it was built on, other.deb (the package built on the test's
# host, named in other.name), which has a step of its own; each check writes a
# row "step<TAB>check<TAB>ok" or "...<TAB>FAILED: what was seen" to
# /results/table. /results/phase says which boot this is; the last step
# writes /results/done and powers off.
set -uo pipefail
export LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive SYSTEMD_PAGER=
package=process-memory-report
timer=$package.timer
service=$package.service
export_dir=/var/lib/prometheus/node-exporter
export_file=$export_dir/process_memory_report.prom
link=/etc/systemd/system/timers.target.wants/$timer
step=

row() {
    printf '%s\t%s\t%s\n' "$step" "$1" "$2" >>/results/table
}
# check WHAT COMMAND...: a row for WHAT, ok when COMMAND succeeds, else what
# it wrote; measure WHAT COMMAND... as check, with what it wrote either way.
check() {
    local what=$1 out
    shift
    if out=$("$@" 2>&1); then
        row "$what" ok
    else
        row "$what" "FAILED: $(printf '%s' "$out" | tr '\n\t' '  ' | cut -c1-300)"
    fi
}
measure() {
    local what=$1 out
    shift
    if out=$("$@" 2>&1); then
        row "$what" "ok: $(printf '%s' "$out" | tr '\n\t' '  ' | cut -c1-300)"
    else
        row "$what" "FAILED: $(printf '%s' "$out" | tr '\n\t' '  ' | cut -c1-300)"
    fi
}
equals() {
    [ "$1" = "$2" ] || { echo "'$1', not '$2'"; return 1; }
}
apt_install() {
    apt-get install -y -q --no-install-recommends --allow-downgrades "$@" >/results/apt.log 2>&1 ||
        { tail -n 5 /results/apt.log; return 1; }
}
apt_do() {
    apt-get "$@" -y -q >/results/apt.log 2>&1 || { tail -n 5 /results/apt.log; return 1; }
}
running() {
    local state
    state=$(timeout 120 systemctl is-system-running --wait 2>&1)
    equals "$state" running || { systemctl --failed --no-legend --plain; return 1; }
}
no_failed_unit() {
    local failed
    failed=$(systemctl --failed --no-legend --plain)
    [ -z "$failed" ] || { echo "$failed"; return 1; }
}
enabled() {
    equals "$(systemctl is-enabled "$timer" 2>&1)" "$1"
}
no_link() {
    [ ! -e "$link" ] && [ ! -L "$link" ] || { ls -l "$link"; return 1; }
}
no_export() {
    local left
    left=$(find "$export_dir" -maxdepth 1 -name '*process_memory_report*' 2>/dev/null)
    [ -z "$left" ] || { echo "$left"; return 1; }
}
no_timer_of_ours() {
    ! systemctl list-timers --all --no-legend --plain | grep "$package" &&
        ! systemctl list-units --all --no-legend --plain | grep "$package" | grep -v 'not-found.*inactive.*dead'
}
not_active() {
    ! systemctl is-active "$timer"
}
# What the timer would start at its next minute, started now: a unit that
# systemd still holds fails, one it no longer knows is not found.
next_run_fails_nothing() {
    systemctl start "$service" >/dev/null 2>&1
    running && no_failed_unit
}
metrics() {
    curl -sS --retry 30 --retry-connrefused --retry-delay 1 --retry-max-time 60 http://127.0.0.1:9100/metrics
}
# The installed program's report, read by the system's own path.
reports() {
    [ "$(command -v process_memory_report)" = /usr/bin/process_memory_report ] || { echo "not in /usr/bin"; return 1; }
    process_memory_report >/run/report.csv || { echo "exit status $?"; return 1; }
    grep -q '^Rss,Pss,' /run/report.csv || { head -n 1 /run/report.csv; return 1; }
    grep -q ',systemd,' /run/report.csv || { echo "no line for systemd"; return 1; }
}
# One scrape, read whole before it is searched.
served() {
    local scrape
    scrape=$(metrics) || return 1
    grep -q '^process_memory_report_' <<<"$scrape" || { echo "no process_memory_report_ series"; return 1; }
    grep -qx 'node_textfile_scrape_error 0' <<<"$scrape" || { grep textfile <<<"$scrape"; return 1; }
}
not_served() {
    local scrape
    scrape=$(metrics) || return 1
    ! grep '^process_memory_report_' <<<"$scrape"
}
service_succeeds() {
    systemctl start "$service" || { journalctl -u "$service" --no-pager | tail -n 5; return 1; }
    equals "$(systemctl show -p Result --value "$service")" success
}
# Units whose file changed since systemd read them: systemctl would warn
# "changed on disk. Run 'systemctl daemon-reload'".
reloaded() {
    local unit
    for unit in "$service" "$timer"; do
        equals "$(systemctl show -p NeedDaemonReload --value "$unit")" no || { echo "$unit needs a reload"; return 1; }
        ! systemctl status "$unit" 2>&1 | grep 'changed on disk' || return 1
    done
    # The new unit's setting, in force without a reload by hand.
    [ -n "$(systemctl show -p IPAddressDeny --value "$service")" ] || { echo "the old $service in force"; return 1; }
}
# The exposure systemd-analyze security gives a unit file.
exposure() {
    systemd-analyze security --no-pager --offline=yes "$1" 2>/dev/null |
        sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p'
}
security() {
    local unit=/usr/lib/systemd/system/$service before after
    after=$(exposure "$unit")
    grep -v '^IPAddressDeny=' "$unit" >/run/without-ipaddressdeny.service
    before=$(exposure /run/without-ipaddressdeny.service)
    echo "exposure $after (without IPAddressDeny=any: $before)"
    [ -n "$after" ] && [ -n "$before" ] && awk -v a="$after" -v b="$before" 'BEGIN { exit !(a < b) }'
}
# The program's seccomp state while it runs under the unit: a drop-in puts
# tests/systemd_host/held.pl in front of it, which reads the program's
# status while its output, on a pipe of one page that is read only after,
# holds it.
confined() {
    mkdir -p /run/systemd/system/$service.d
    printf '[Service]\nEnvironment=PROCESS_MEMORY_REPORT=/usr/local/libexec/held.pl\n' \
        >/run/systemd/system/$service.d/held.conf
    systemctl daemon-reload
    local since ok=0
    since=$(date '+%Y-%m-%d %H:%M:%S')
    # Processes of the step's own, so that the report passes one page.
    local pids=()
    while [ "${#pids[@]}" -lt 60 ]; do
        sleep infinity &
        pids+=("$!")
    done
    systemctl start "$service" || ok=1
    kill "${pids[@]}"
    rm -r /run/systemd/system/$service.d
    systemctl daemon-reload
    local seen
    seen=$(journalctl -u "$service" --since "$since" --no-pager -o cat | grep 'held.pl:' | tail -n 1)
    echo "$seen"
    [ "$ok" -eq 0 ] || return 1
    ! journalctl --since "$since" --no-pager | grep 'status=31/SYS' || return 1
    # held.pl: program Seccomp 2 filters N parent M in pipe_write: the
    # program's own filter comes on top of the unit's, read as it was held.
    echo "$seen" | awk '{ exit !($4 == 2 && $6 > $8 && $10 ~ /pipe_write$/) }'
}

phase=$(cat /results/phase 2>/dev/null || echo 1)
running >/dev/null 2>&1 || true
case $phase in
1)
    step="boot"
    check "is-system-running is running before the package" running

    step="install"
    check "apt-get install of this build and the node exporter, no recommends" \
        apt_install /debs/new.deb /debs/exporter/*.deb
    check "the timer is not enabled by the install" enabled disabled
    check "systemctl enable --now the timer" systemctl enable --now "$timer"
    check "the service started: Result=success" service_succeeds
    check "the export is there" test -s "$export_file"
    check "the node exporter serves it on 127.0.0.1:9100" served
    measure "systemd-analyze security" security

    step="confined"
    if [ -e /results/confine ]; then
        measure "Seccomp 2 and a filter of its own for the program under the unit, no status=31/SYS" confined
    else
        row "a build with the program's own seccomp filter" "not checked: the build has no PMR_CONFINE=ON"
    fi

    step="purge, timer enabled"
    check "apt-get purge" apt_do purge "$package"
    check "the timer is not active" not_active
    check "what the timer's next run starts fails nothing" next_run_fails_nothing
    check "no enable link" no_link
    check "no export file" no_export
    echo 2 >/results/phase
    systemctl reboot
    ;;
2)
    step="after the purge and a reboot"
    check "is-system-running is running" running
    check "no failed unit" no_failed_unit
    check "no timer or unit of ours" no_timer_of_ours
    check "no enable link" no_link
    check "no export file" no_export
    check "nothing of ours served by the node exporter" not_served

    step="reinstall after the purge"
    check "apt-get install" apt_install /debs/new.deb
    check "the timer is not enabled" enabled disabled
    check "no enable link" no_link

    step="purge, timer never enabled"
    check "apt-get purge" apt_do purge "$package"
    check "is-system-running is running" running
    check "no failed unit" no_failed_unit
    check "no timer or unit of ours" no_timer_of_ours

    step="upgrade from 1.0.0-1"
    check "apt-get install of 1.0.0-1" apt_install /debs/old.deb
    check "systemctl enable --now the timer, as the README says" systemctl enable --now "$timer"
    check "the old service succeeds" service_succeeds
    check "apt-get install of this build, a higher version" apt_install /debs/new.deb
    check "daemon-reload seen: no unit changed on disk, the new unit in force" reloaded
    check "the timer still enabled" enabled enabled
    check "the timer still active" equals "$(systemctl is-active "$timer")" active
    check "the service succeeds" service_succeeds

    step="remove, then reinstall"
    check "apt-get remove" apt_do remove "$package"
    check "is-system-running is running" running
    check "no failed unit" no_failed_unit
    check "no export file" no_export
    check "apt-get install" apt_install /debs/new.deb
    check "the timer still enabled" enabled enabled
    check "is-system-running is running" running

    step="purge after the upgrade"
    check "apt-get purge" apt_do purge "$package"
    check "no enable link" no_link
    echo 3 >/results/phase
    systemctl reboot
    ;;
3)
    step="after the second purge and a reboot"
    check "is-system-running is running" running
    check "no failed unit" no_failed_unit
    check "no timer or unit of ours" no_timer_of_ours
    check "no enable link" no_link
    check "no export file" no_export
    check "nothing of ours served by the node exporter" not_served

    if [ -e /debs/other.deb ]; then
        step=$(cat /debs/other.name)
        check "apt-get install" apt_install /debs/other.deb
        check "process_memory_report writes its report, with systemd's line" reports
        check "the service started: Result=success" service_succeeds
        check "the export is there" test -s "$export_file"
        check "apt-get purge" apt_do purge "$package"
        check "no failed unit" no_failed_unit
        check "no export file" no_export
    fi
    touch /results/done
    systemctl poweroff
    ;;
esac
