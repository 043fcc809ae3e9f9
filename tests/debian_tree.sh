#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The program built and tested on another Debian release than the host's, in
# a tree of that release made by mmdebstrap from the project's own package
# lists, entered as the root of a mount namespace of its own:
#   debian_tree.sh make SOURCE DIR RELEASE
#       makes the tree DIR/tree of RELEASE (a code name: trixie), unless DIR
#       holds it already, made from the same lists and sources: the lists of
#       packaging/ of the build, the tests and the fleet, clang and its
#       sanitizers' run-time, without recommends;
#   debian_tree.sh suite SOURCE DIR RELEASE COMPILER [JOBS]
#       makes the tree if need be, then builds the program and its tests in
#       it with COMPILER (g++, clang++: the preset tests-COMPILER, warnings as
#       errors), in DIR/COMPILER,
#       runs the whole suite (ctest, JOBS at a time) and builds the Debian
#       package, DIR/COMPILER/debian/*.deb;
#   debian_tree.sh package SOURCE DIR RELEASE OUT
#       makes the tree if need be and builds the program alone in it (the
#       preset default), in DIR/package, and its Debian package, copied to
#       OUT;
#   debian_tree.sh run SOURCE DIR BUILD COMMAND...
#       runs COMMAND in DIR/tree with SOURCE bound read-only at /source and
#       BUILD (a directory) at /build.
# The tree is the lower layer of an overlay whose changes go to a tmpfs
# (tests/throwaway_root.sh), so no run changes it; the overlay is the root
# of the command's mount namespace (pivot_root), with /proc, /sys and /dev
# of the host, and /tmp and /run of its own. When the command ends,
# everything is unmounted before the run's directory is removed with
# rm -rf --one-file-system. Needs root; exits 77 (skipped) with the reason
# when root, a tool or the archive is missing.
set -euo pipefail
usage() {
    echo "usage: debian_tree.sh make|suite|package|run SOURCE DIR ..." >&2
    exit 2
}
[ $# -ge 4 ] || usage
skip() {
    echo "skipped: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "mmdebstrap, mounts and pivot_root need root"
command=$1
source=$(cd "$2" && pwd)
dir=$(mkdir -p "$3" && cd "$3" && pwd)
shift 3

fail() {
    echo "FAILED: $*" >&2
    exit 1
}
# shellcheck source=debian_archive.sh
. "$source/tests/debian_archive.sh"
# shellcheck source=../packaging/debian-releases.sh
. "$source/packaging/debian-releases.sh"

need_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || skip "$tool is not installed"
    done
}

# make_tree RELEASE: DIR/tree, remade when DIR/tree.key, the release, the
# packages and the sources it was made from, differs.
make_tree() {
    local release=$1 lists packages sources key work rc=0 runtime
    need_tools mmdebstrap unshare timeout sha256sum
    lists=(packaging/debian-build-deps packaging/debian-test-deps packaging/debian-fleet-deps)
    mapfile -t packages < <(cd "$source" && cat "${lists[@]}" | grep -v '^[[:space:]]*$')
    runtime=$(debian_clang_runtime "$release") || fail "no sanitizers' run-time known for $release"
    # What .ci/run installs beside the lists for the clang builds, and what
    # a Debian host has that the apt variant (Essential packages and apt)
    # leaves out: mount, for the tests' mounts, and procps.
    packages+=(clang "$runtime" mount procps)
    mapfile -t sources < <(debian_sources "$release" 2>"$dir/sources.err") ||
        skip "no archive for the tree: $(cat "$dir/sources.err")"
    rm -f "$dir/sources.err"
    key=$(printf '%s\n' "tree 3" "$release" "${packages[@]}" "${sources[@]}" | sha256sum)
    if [ -d "$dir/tree" ] && [ "$(cat "$dir/tree.key" 2>/dev/null)" = "$key" ]; then
        return 0
    fi
    rm -rf --one-file-system "$dir/tree" "$dir/tree.key"
    work=$(mktemp -d "$dir/make.XXXXXX")
    # mmdebstrap mounts /proc, /sys and /dev in the tree while it installs:
    # in a mount namespace of its own, so that none is left on the host
    # when it fails. dpkg does not sync each file it unpacks (a quarter of
    # the time), and the tree's dpkg is left as Debian configures it. The
    # tree keeps apt's lists, as a host does: the package lists' test reads
    # what the README's install lines would bring on this release.
    local started=$SECONDS
    TMPDIR=$work timeout 900 unshare --mount --propagation private \
        mmdebstrap --variant=apt --include="$(IFS=,; echo "${packages[*]}")" --dpkgopt=force-unsafe-io \
        --skip=cleanup/apt/lists --customize-hook='rm "$1/etc/dpkg/dpkg.cfg.d/99mmdebstrap"' \
        "$release" "$work/tree" "${sources[@]}" >"$work/mmdebstrap.log" 2>&1 || rc=$?
    if [ "$rc" -ne 0 ]; then
        local unreachable
        if unreachable=$(debian_unreachable "$work/mmdebstrap.log"); then
            rm -rf --one-file-system "$work"
            skip "Debian's archive is not reachable: $unreachable"
        fi
        tail -n 20 "$work/mmdebstrap.log" >&2
        rm -rf --one-file-system "$work"
        fail "mmdebstrap of $release exited with $rc"
    fi
    mv "$work/tree" "$dir/tree"
    echo "$key" >"$dir/tree.key"
    rm -rf --one-file-system "$work"
    echo "the $release tree: made by mmdebstrap in $((SECONDS - started)) s, $(du -sh "$dir/tree" | cut -f1)"
}

# run_in_tree BUILD COMMAND...: COMMAND in the tree, in a mount namespace of
# its own (below, enter); the run's layers in a directory of DIR's, removed
# once the namespace has ended.
run_in_tree() {
    local build=$1 work rc=0
    shift
    need_tools unshare pivot_root
    [ -d "$dir/tree" ] || fail "no tree in $dir: make it first"
    mkdir -p "$build"
    work=$(mktemp -d "$dir/run.XXXXXX")
    mkdir "$work/layers"
    unshare --mount --propagation private bash "$0" enter "$source" "$dir" "$work/layers" "$build" "$@" || rc=$?
    rm -rf --one-file-system "$work"
    return "$rc"
}

case $command in
make)
    make_tree "$1"
    ;;
run)
    build=$(mkdir -p "$1" && cd "$1" && pwd)
    shift
    run_in_tree "$build" "$@"
    ;;
suite)
    release=$1 compiler=$2 jobs=${3:-$(nproc)}
    make_tree "$release"
    # The commands run in the tree as a script of their own, so that the
    # host's shell expands nothing of them.
    run_in_tree "$dir/$compiler" bash -c '
        set -eu
        compiler=$1 jobs=$2
        echo "in $(. /etc/os-release && echo "$PRETTY_NAME"): $("$compiler" --version | head -n 1)"
        cmake -S /source --preset "tests-$compiler" -B /build >/build/configure.log ||
            { cat /build/configure.log; exit 1; }
        cmake --build /build -j"$jobs"
        ctest --test-dir /build --output-on-failure --no-tests=error -j"$jobs"
        rm -rf /build/debian && mkdir /build/debian && cd /build/debian
        cpack -G DEB --config /build/CPackConfig.cmake >cpack.log ||
            { cat cpack.log; exit 1; }
        echo "the package: $(ls /build/debian/*.deb)"' sh "$compiler" "$jobs"
    ;;
package)
    release=$1 out=$2
    make_tree "$release"
    run_in_tree "$dir/package" bash -c '
        set -eu
        cmake -S /source --preset default -B /build >/build/configure.log &&
            cmake --build /build -j4 --target process_memory_report \
            >/build/build.log || { cat /build/configure.log /build/build.log; exit 1; }
        rm -rf /build/debian && mkdir /build/debian && cd /build/debian
        cpack -G DEB --config /build/CPackConfig.cmake >cpack.log ||
            { cat cpack.log; exit 1; }'
    cp "$dir"/package/debian/process-memory-report_*_*.deb "$out"
    ;;
enter)
    # Run by run_in_tree with unshare: in a mount namespace of its own,
    # where every mount of the run is made, below the layers directory.
    layers=$1 build=$2
    shift 2
    # shellcheck source=throwaway_root.sh
    . "$source/tests/throwaway_root.sh"
    trap 'throwaway_end "$layers"' EXIT
    rc=0
    throwaway_layer "$layers" "$dir/tree" 2>"$layers.err" || rc=$?
    [ "$rc" -ne 1 ] || skip "cannot lay an overlay over the tree: $(cat "$layers.err")"
    [ "$rc" -eq 0 ] || fail "overlay over the tree: $(cat "$layers.err")"
    rm -f "$layers.err"
    root=$layers/root
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o mode=1777 pmr-tree-tmp "$root/tmp"
    mount -t tmpfs -o mode=0755 pmr-tree-run "$root/run"
    mkdir -p "$root/source" "$root/build"
    mount --bind "$source" "$root/source"
    mount -o remount,bind,ro "$root/source"
    mount --bind "$build" "$root/build"
    # The tree becomes the root of a mount namespace of the command's own:
    # / is a mount point there, as on a host, which the mount namespace
    # tests need (a chroot's / is not). The host's root, moved aside by
    # pivot_root, is unmounted.
    rc=0
    unshare --mount --propagation private sh -c '
        cd "$1" && mkdir .host-root && pivot_root . .host-root && cd / &&
            umount --lazy /.host-root && rmdir /.host-root || exit 125
        shift
        exec env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 "$@"' \
        sh "$root" "$@" || rc=$?
    [ "$rc" -ne 125 ] || fail "pivot_root into the tree"
    exit "$rc"
    ;;
*)
    usage
    ;;
esac
