#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The directories of src/ point down: each includes only its own headers and
# those of the directories below it.
#
#   includes_point_down_test.sh SOURCE
set -euo pipefail
cd "$1/src"

# The directories whose headers each directory may include.
declare -A may_include=(
    [line]="line"
    [procfs]="line procfs"
    [report]="line procfs report confinement"
    [confinement]="confinement"
)

status=0
for room in */; do
    room=${room%/}
    if [ -z "${may_include[$room]+set}" ]; then
        echo "src/$room/ has no rule of what it may include" >&2
        status=1
        continue
    fi
    while IFS= read -r found; do
        file=${found%%:*}
        included=${found#*#include \"}
        included=${included%%\"*}
        if [[ $included != */* ]] || [[ " ${may_include[$room]} " != *" ${included%%/*} "* ]]; then
            echo "src/$file includes $included, which src/$room/ may not" >&2
            status=1
        fi
    done < <(grep -H '^#include "' "$room"/* || true)
done
exit "$status"
