#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package on a host with systemd as PID 1:
#   systemd_host_test.sh [--release RELEASE] SOURCE BUILD [PACKAGE]
# boots a Debian tree of RELEASE (a code name; bookworm, Debian 12, unless
# given) made by mmdebstrap with systemd-nspawn --boot (its
# own network namespace: the node exporter listens on its own loopback) and
# runs tests/systemd_host/steps.sh in it at each boot: install, the program
# confined under the unit, purge and reboot, reinstall, purge of a timer
# never enabled, upgrade from 1.0.0-1 (built from its commit; it has no
# maintainer scripts), remove and reinstall. Prints the table of step,
# check and result; exits 1 when a check failed, 77 (skipped) with the
# reason when the tools, root or Debian's archive are missing. PACKAGE
# takes the place of the package of BUILD, whose version (a tree's build,
# packaging/packages.cmake) must sort above 1.0.0-1. On a RELEASE other than the host's, the package under test is
# that release's own: PACKAGE, or built in a tree of RELEASE
# (tests/debian_tree.sh package, the tree kept in BUILD/debian-RELEASE); and
# BUILD's package, built on the host's release, gets a step of its own: it
# installs and runs there too. The trees, the node exporter's packages and
# the 1.0.0-1 package are kept in BUILD/systemd-host for the next run; the
# tree booted is a copy, removed at the end.
set -euo pipefail
release=bookworm
if [ "${1:-}" = --release ]; then
    release=$2
    shift 2
fi
source=$1
build=$2
package=${3:-}
old_commit=e28a86c
package_name=process-memory-report

skip() {
    echo "skipped: $*"
    exit 77
}
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
[ "$(id -u)" -eq 0 ] || skip "mmdebstrap and systemd-nspawn --boot need root"
for tool in mmdebstrap systemd-nspawn cpack cmake dpkg-deb git timeout unshare; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ "$(dpkg --print-architecture)" = amd64 ] || skip "the tree is Debian's for amd64"
host_release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
host_name=$(. /etc/os-release && echo "${NAME%% *} ${VERSION_ID:-}")
# shellcheck source=debian_archive.sh
. "$source/tests/debian_archive.sh"
git -C "$source" rev-parse -q --verify "$old_commit^{commit}" >/dev/null ||
    skip "no commit $old_commit (1.0.0-1) in $source: a clone without its history"
cached() {
    sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}

cache=$build/systemd-host
mkdir -p "$cache"
work=$(mktemp -d "$cache/run.XXXXXX")
# nspawn unmounts what it mounted in the tree; nothing is removed through a
# mount that is left.
trap 'rm -rf --one-file-system "$work"' EXIT
started=$SECONDS

# The release with systemd, dbus and curl, and the node exporter's packages
# without its recommends in /debs/exporter, fetched once, from the archive of
# the host's own apt sources.
image=$cache/$release.tar
if [ ! -s "$image" ]; then
    mapfile -t sources < <(debian_sources "$release" 2>"$work/sources.err") ||
        skip "no archive for the tree: $(cat "$work/sources.err")"
    if ! timeout 900 mmdebstrap --variant=apt --include=systemd,systemd-sysv,dbus,curl \
        --aptopt='APT::Install-Recommends "false"' \
        --customize-hook='mkdir "$1/debs" "$1/debs/exporter"' \
        --customize-hook='chroot "$1" sh -c "cd /debs/exporter && apt-get install -y -q --no-install-recommends --download-only prometheus-node-exporter && mv /var/cache/apt/archives/*.deb ."' \
        "$release" "$work/image.tar" "${sources[@]}" >"$work/mmdebstrap.log" 2>&1; then
        if unreachable=$(debian_unreachable "$work/mmdebstrap.log"); then
            skip "Debian's archive is not reachable: $unreachable"
        fi
        fail "mmdebstrap: $(tail -n 20 "$work/mmdebstrap.log")"
    fi
    mv "$work/image.tar" "$image"
fi

# 1.0.0-1 as released: built from its commit, without maintainer scripts,
# as its README built it (it has no presets; its build type is Release).
old_deb=$cache/old/${package_name}_1.0.0-1_amd64.deb
if [ ! -s "$old_deb" ]; then
    mkdir -p "$work/old-source"
    git -C "$source" archive "$old_commit" | tar -x -C "$work/old-source"
    {
        cmake -S "$work/old-source" -B "$work/old-build" &&
            cmake --build "$work/old-build" -j4 &&
            (cd "$work/old-build" && cpack -G DEB)
    } >"$work/old.log" 2>&1 || fail "building 1.0.0-1: $(tail -n 20 "$work/old.log")"
    # Renamed into place: the tests of two releases may build it at once.
    mkdir -p "$cache/old"
    mv -f "$work/old-build/${old_deb##*/}" "$old_deb"
fi
[ -z "$(dpkg-deb --ctrl-tarfile "$old_deb" | tar -t | grep -E 'post|pre')" ] ||
    fail "1.0.0-1 has maintainer scripts"

# This build's package, as cpack names it: its version is above 1.0.0-1.
mkdir "$work/debs"
this_build() {
    (cd "$work/debs" && cpack -G DEB --config "$build/CPackConfig.cmake" >cpack.log 2>&1) ||
        fail "cpack: $(cat "$work/debs/cpack.log")"
    mv "$work/debs/${package_name}"_*_amd64.deb "$1"
}
if [ -n "$package" ]; then
    cp "$package" "$work/debs/new.deb"
elif [ "$release" = "$host_release" ]; then
    this_build "$work/debs/new.deb"
else
    rc=0
    bash "$source/tests/debian_tree.sh" package "$source" "$build/debian-$release" "$release" "$work/debs/new.deb" \
        >"$work/tree.log" 2>&1 || rc=$?
    [ "$rc" -ne 77 ] || skip "no $release package: $(tail -n 1 "$work/tree.log")"
    [ "$rc" -eq 0 ] || fail "building the $release package: $(tail -n 20 "$work/tree.log")"
fi
# On another release, this build's package too, in a step of its own.
if [ "$release" != "$host_release" ]; then
    this_build "$work/debs/other.deb"
    echo "the package built on $host_name" >"$work/debs/other.name"
fi
new_version=$(dpkg-deb -f "$work/debs/new.deb" Version)
dpkg --compare-versions "$new_version" gt 1.0.0-1 ||
    fail "this build's package is $new_version, not above 1.0.0-1: a build of the release's commit cannot test the upgrade"
cp "$old_deb" "$work/debs/old.deb"

root=$work/root
mkdir "$root" "$work/results"
tar -x -C "$root" -f "$image"
mv "$root/debs/exporter" "$work/debs/"
echo pmr-systemd-test >"$root/etc/hostname"
install -m 755 "$source/tests/systemd_host/steps.sh" "$root/usr/local/sbin/pmr-steps"
install -D -m 755 "$source/tests/systemd_host/held.pl" "$root/usr/local/libexec/held.pl"
cat >"$root/etc/systemd/system/pmr-steps.service" <<'EOF'
[Unit]
Description=The package's steps
After=multi-user.target

[Service]
Type=simple
ExecStart=/usr/local/sbin/pmr-steps
StandardOutput=journal

[Install]
WantedBy=multi-user.target
EOF
ln -s /etc/systemd/system/pmr-steps.service "$root/etc/systemd/system/multi-user.target.wants/"
# The program's own seccomp filter is checked under the unit, but in a build
# configured without it.
case $(cached PMR_CONFINE | tr a-z A-Z) in
OFF | FALSE | NO | N | 0) ;;
*) touch "$work/results/confine" ;;
esac

# nspawn stays in the control group it is started in (--keep-unit). Where
# the host runs systemd, that is a scope of its own with delegation, which
# systemd-run makes without D-Bus. Where the host does not, nspawn's locks
# and mount propagation directories go to a tmpfs of each boot's own on
# /run/systemd, in a mount namespace of its own: none is left on the host.
nspawn=(systemd-nspawn -q -D "$root" --boot --machine="pmr-test-$$" --register=no --keep-unit --private-network
    --console=pipe --bind="$work/results:/results" --bind-ro="$work/debs:/debs")
if [ -d /run/systemd/system ]; then
    nspawn=(systemd-run --scope --quiet -p Delegate=yes -- "${nspawn[@]}")
else
    if [ ! -d /run/systemd ]; then
        mkdir /run/systemd
        trap 'rm -rf --one-file-system "$work"; rmdir /run/systemd' EXIT
    fi
    nspawn=(unshare --mount --propagation private sh -c 'mount -t tmpfs tmpfs /run/systemd && exec "$@"' sh "${nspawn[@]}")
fi
# A boot that reboots ends with 133; the steps reboot twice, then power off.
boots=0
while [ ! -e "$work/results/done" ] && [ "$boots" -lt 3 ]; do
    boots=$((boots + 1))
    rc=0
    timeout 600 "${nspawn[@]}" </dev/null >>"$work/console.log" 2>&1 || rc=$?
    [ "$rc" -eq 0 ] || [ "$rc" -eq 133 ] || {
        cat "$work/console.log"
        [ "$boots" -gt 1 ] || skip "systemd-nspawn --boot does not run here (exit $rc)"
        fail "boot $boots: systemd-nspawn exited with $rc"
    }
done

printf '%-36s %-76s %s\n' STEP CHECK RESULT
awk -F'\t' '{ printf "%-36s %-76s %s\n", $1, $2, $3 }' "$work/results/table"
echo "time: $((SECONDS - started)) s, $boots boots"
if grep -q $'\tFAILED' "$work/results/table" || [ ! -e "$work/results/done" ]; then
    [ -e "$work/results/done" ] || echo "the steps did not finish; the journal's last lines:"
    [ -e "$work/results/done" ] || journalctl -D "$root/var/log/journal" --no-pager -n 60 -u pmr-steps.service
    exit 1
fi
