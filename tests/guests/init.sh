#!/bin/sh
# SPDX-License-Identifier: MIT
# The guest's /init. The kernel command line chooses what it does:
#   pmr_mode=report  set up the control groups and /proc of pmr_setup
#                    (cgroup2, hybrid, legacy, hidepid, pidns), start the
#                    helper processes, take the report, copy the raw files of
#                    every process, take the report again;
#   pmr_mode=run     run /guest/run (written by the host) in the setup.
# Everything the host needs is in /out, written to the serial console at the
# end as a gzipped tar in base64 between two marker lines; then the guest
# powers off. /init stage is the part that takes the reports, run either by
# PID 1 itself or as PID 1 of a new PID namespace with its own /proc.
PATH=/bin
export PATH
CG=/sys/fs/cgroup
OUT=/out
HELPER=/bin/guest_helper
TOOL=/bin/process_memory_report
GUEST_UID=1000

# copy_file FROM TO: the file's bytes, with nothing but the shell's own
# builtins, so that the copy maps no page another process maps too.
copy_file() {
    { while IFS= read -r line; do printf '%s\n' "$line"; done; [ -z "$line" ] || printf '%s' "$line"; } \
        2>/dev/null <"$1" >"$2" || rm -f "$2"
}

# copy_link FROM TO: the link's target and a newline; no file when it cannot
# be read (a kernel thread, a leading thread that has ended).
copy_link() {
    readlink "$1" >"$2" 2>/dev/null || rm -f "$2"
}

# The raw files of every process under /proc, into $OUT/raw/PID; for a process
# whose own memory summary or executable cannot be read, also those of its
# other threads, in $OUT/raw/PID/task/TID.
copy_processes() {
    read -r self rest </proc/self/stat
    echo "$self" >"$OUT/copier"
    for dir in /proc/[0-9]*; do
        pid=${dir#/proc/}
        to=$OUT/raw/$pid
        mkdir -p "$to"
        for file in smaps_rollup status stat cgroup comm; do
            copy_file "$dir/$file" "$to/$file"
        done
        copy_link "$dir/exe" "$to/exe"
        if [ -s "$to/smaps_rollup" ] && [ -e "$to/exe" ]; then
            continue
        fi
        for task in "$dir"/task/[0-9]*; do
            tid=${task##*/}
            [ "$tid" != "$pid" ] || continue
            mkdir -p "$to/task/$tid"
            copy_file "$task/smaps_rollup" "$to/task/$tid/smaps_rollup"
            copy_link "$task/exe" "$to/task/$tid/exe"
        done
    done
}

# groups NAME: the group NAME in every hierarchy processes are placed in, and
# legacy/NAME in those of the legacy controllers, so that only the right line
# gives NAME ('|'-separated, made on the way); procs NAME: their cgroup.procs
# files.
groups() {
    list=""
    saved_ifs=$IFS
    IFS='|'
    for hierarchy in $HIERARCHIES; do
        mkdir -p "$hierarchy/$1"
        list="$list${list:+|}$hierarchy/$1"
    done
    for hierarchy in $CONTROLLERS; do
        mkdir -p "$hierarchy/legacy/$1"
        list="$list${list:+|}$hierarchy/legacy/$1"
    done
    IFS=$saved_ifs
    printf '%s' "$list"
}
procs() {
    list=""
    saved_ifs=$IFS
    IFS='|'
    for directory in $(groups "$1"); do
        list="$list${list:+|}$directory/cgroup.procs"
    done
    IFS=$saved_ifs
    printf '%s' "$list"
}

# start DIRECTORIES COMMAND...: runs COMMAND in the groups DIRECTORIES ('|'-separated,
# may be empty); it writes one ready line, which wait_ready waits for.
started=0
start() {
    directories=$1
    shift
    # shellcheck disable=SC2016
    sh -c 'IFS="|"; for g in $0; do echo $$ >"$g/cgroup.procs" || exit 1; done; exec "$@"' "$directories" "$@" \
        >/run/ready &
    started=$((started + 1))
}
wait_ready() {
    while [ "$started" -gt 0 ]; do
        read -r line <&3 || exit 1
        started=$((started - 1))
    done
}

# The helper processes: many threads, a leading thread that has ended, hostile
# names run from a hostile path, a deleted executable, a path longer than a
# line holds, children in child groups (one path over 256 characters), and in
# the hidepid setup the same again as the unprivileged user.
start_helpers() {
    cr=$(printf '\r')
    tab=$(printf '\t')
    mkfifo /run/ready
    exec 3<>/run/ready
    service=$(groups system.slice/guest-helpers.service)
    start "$service" "$HELPER" threads 200
    start "$service" "$HELPER" leader-exit

    hostile_dir="/tmp/we\"ird,pa${cr}th${tab}x"
    mkdir -p "$hostile_dir"
    cp "$HELPER" "$hostile_dir/helper"
    start "$(groups "system.slice/we\"ird,gr${cr}oup${tab}x.service")" "$hostile_dir/helper" names

    mkdir -p /tmp/gone
    cp "$HELPER" /tmp/gone/helper
    start "" /tmp/gone/helper threads 1

    a=$(printf '%0200d' 0 | tr 0 a)
    long_dir=/tmp/$a/$a/$a
    mkdir -p "$long_dir"
    cp "$HELPER" "$long_dir/helper"
    start "$service" "$long_dir/helper" threads 2

    g=$(printf '%0100d' 0 | tr 0 g)
    start "$(groups system.slice/parent.service)" "$HELPER" groups \
        "$(procs system.slice/parent.service/child-1)" \
        "$(procs 'system.slice/parent.service/child-2/grand,child')" \
        "$(procs "system.slice/parent.service/$g/$g/$g")"

    if [ "$SETUP" = hybrid ] || [ "$SETUP" = legacy ]; then
        # Placed in the name=systemd hierarchy only.
        mkdir -p "$CG/systemd/system.slice/named-only.service"
        start "$CG/systemd/system.slice/named-only.service" "$HELPER" threads 1
    fi
    if [ "$SETUP" = hidepid ]; then
        user=$(groups user.slice/user-$GUEST_UID.slice)
        start "$user" "$HELPER" as-user $GUEST_UID $GUEST_UID "$HELPER" threads 20
        start "$user" "$HELPER" as-user $GUEST_UID $GUEST_UID "$HELPER" leader-exit
        start "$user" "$HELPER" as-user $GUEST_UID $GUEST_UID "$hostile_dir/helper" names
    fi
    wait_ready
    exec 3<&-
    rm /tmp/gone/helper
}

# run_tool REPORT: takes the report (as the unprivileged user in the hidepid
# setup), its exit status in REPORT.status.
run_tool() {
    if [ "$SETUP" = hidepid ]; then
        "$HELPER" as-user $GUEST_UID $GUEST_UID "$TOOL" >"$OUT/$1.csv"
    else
        "$TOOL" >"$OUT/$1.csv"
    fi
    echo $? >"$OUT/$1.status"
}

stage() {
    start_helpers
    # Once through all this shell does between the reports, so that what it
    # allocates for it the first time does not change its Rss in between.
    run_tool warm-up
    (:)
    rm "$OUT/warm-up.csv" "$OUT/warm-up.status"
    run_tool report1
    (copy_processes)
    if [ "$SETUP" = hidepid ]; then
        # shellcheck disable=SC2016
        "$HELPER" as-user $GUEST_UID $GUEST_UID /bin/sh -c 'echo $$ >/out/ps.pid; exec ps -o pid,user,comm' \
            >"$OUT/ps.txt"
    fi
    run_tool report2
}

mount_legacy() {
    mount -t tmpfs cgroup "$CG"
    for controllers in cpu,cpuacct memory pids freezer devices blkio; do
        mkdir "$CG/$controllers"
        if mount -t cgroup -o "$controllers" cgroup "$CG/$controllers" 2>/dev/null; then
            CONTROLLERS="$CONTROLLERS${CONTROLLERS:+|}$CG/$controllers"
        else
            rmdir "$CG/$controllers"
            echo "no legacy $controllers hierarchy" >>"$OUT/log"
        fi
    done
    mkdir "$CG/systemd"
    mount -t cgroup -o none,name=systemd cgroup "$CG/systemd" || exit 1
}

if [ "${1-}" = stage ]; then
    SETUP=$2
    HIERARCHIES=$3
    CONTROLLERS=
    stage
    exit 0
fi

/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev 2>/dev/null
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
chmod 1777 /tmp
echo 0 >/proc/sys/kernel/printk
mkdir -p "$OUT"
chmod 777 "$OUT"
read -r cmdline </proc/cmdline
SETUP=cgroup2
MODE=report
for word in $cmdline; do
    case $word in
    pmr_setup=*) SETUP=${word#pmr_setup=} ;;
    pmr_mode=*) MODE=${word#pmr_mode=} ;;
    esac
done
uname -r >"$OUT/kernel"
# The kernel's page size, as the first mapping of this awk shows it.
awk '/^KernelPageSize:/ { print $2; exit }' /proc/self/smaps >"$OUT/page_kib"

HIERARCHIES=$CG
CONTROLLERS=
case $SETUP in
cgroup2 | hidepid | pidns) mount -t cgroup2 cgroup2 "$CG" ;;
legacy)
    HIERARCHIES=$CG/systemd
    mount_legacy
    ;;
hybrid)
    HIERARCHIES="$CG/unified|$CG/systemd"
    mount_legacy
    mkdir "$CG/unified"
    mount -t cgroup2 cgroup2 "$CG/unified"
    ;;
*) echo "unknown setup $SETUP" >>"$OUT/log" ;;
esac

if [ "$MODE" = run ]; then
    /guest/run >"$OUT/output" 2>&1
    echo $? >"$OUT/status"
elif [ "$SETUP" = pidns ]; then
    unshare -p -f --mount-proc /init stage "$SETUP" "$HIERARCHIES"
else
    if [ "$SETUP" = hidepid ]; then
        mount -o remount,hidepid=invisible /proc 2>/dev/null || mount -o remount,hidepid=2 /proc
        grep ' /proc ' /proc/mounts >"$OUT/proc.mount"
    fi
    (stage)
fi

echo "==pmr-guest-begin=="
tar -C "$OUT" -cf - . | gzip -c | base64
echo "==pmr-guest-end=="
poweroff -f
