#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# busy_host.sh N COMMAND...: runs COMMAND while the host is busy and hostile,
# and exits with its status. Before COMMAND starts, these run: N sleeping
# processes and a set of processes with hostile names (quotes, carriage
# return, newline, tab, escape, DEL, commas, bytes that are not UTF-8, an
# empty name); a second such set, run from an executable whose path holds
# ',' and '"' and, where the unified hierarchy can be written (root), in a
# control group named with ',', '"' and a carriage return. They all end when
# COMMAND ends, and also when this script fails or is interrupted.
set -euo pipefail
if [ $# -lt 2 ] || [[ ! $1 =~ ^[0-9]+$ ]]; then
    echo "usage: ${0##*/} N COMMAND..." >&2
    exit 2
fi
count=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/pmr-busy.XXXXXX)
group=
holds=()
helpers=()
cleanup() {
    local fd pid
    for fd in "${holds[@]}"; do
        exec {fd}>&-
    done
    for pid in "${helpers[@]}"; do
        wait "$pid" || true
    done
    [ -z "$group" ] || rmdir "$group" || echo "busy_host.sh: cannot remove $group" >&2
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

cc -O2 -Wall -Wextra -Werror -o "$work/sleepers" "$here/../bench/sleepers.c"
hostile_dir=$work/busy,\"host
mkdir "$hostile_dir"
cp "$work/sleepers" "$hostile_dir/sleepers"
# Names that quote, split, forge or garble a row, and an empty one.
hostile_names=()
for name in '"x' 'q"x' '"' $'cr\rx' $'nl\nx' $'tab\tx' $'esc\033[1m' $'del\177x' \
    'co,mma' '1,1,1,1,forged' ',' $'nu\377\376' $'cut\303' '' 'NA'; do
    hostile_names+=(-n "$name")
done

unified=$(awk '$0 ~ / - cgroup2 / { print $5; exit }' /proc/self/mountinfo)
if [ -n "$unified" ] && [ "$(id -u)" -eq 0 ]; then
    for name in "pmr-busy-$$,\"q"$'\r'x "pmr-busy-$$,\"qx"; do
        if mkdir "$unified/$name" 2>/dev/null; then
            group=$unified/$name
            break
        fi
    done
fi

# start EXECUTABLE N [GROUP]: starts a helper and waits until it is ready.
start() {
    local fifo hold word
    fifo=$work/ready.${#helpers[@]}
    mkfifo "$fifo"
    exec {hold}> >(exec "$@" >"$fifo")
    holds+=("$hold")
    helpers+=("$!")
    IFS= read -r word <"$fifo" || true
    if [ "$word" != ready ]; then
        echo "busy_host.sh: $* did not start" >&2
        exit 1
    fi
}
start "$work/sleepers" "${hostile_names[@]}" "$count"
if [ -n "$group" ]; then
    start "$hostile_dir/sleepers" "${hostile_names[@]}" 0 "$group"
else
    start "$hostile_dir/sleepers" "${hostile_names[@]}" 0
fi
echo "busy_host.sh: $count sleeping processes and two hostile sets running${group:+, one in the group $(printf '%q' "${group##*/}")}" >&2

set +e
"$@"
status=$?
set -e
exit "$status"
