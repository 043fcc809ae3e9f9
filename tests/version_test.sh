#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The packages' version rule (packaging/packages.cmake): version_test.sh SOURCE BUILD
# For each way of getting the source (the build tested, from a clone; a
# source tarball made by git archive; that tarball as the release's commit;
# a copy with no commit at all; a version given), configures it and checks
# the version cpack takes, the first entry of the Debian changelog, and that
# dpkg and rpm order it above the release 1.0.0-1 (and a dated build above
# a build without its commit). Exits 77 with the reason when git, dpkg or a
# clone is missing.
set -euo pipefail
source=$1
build=$2
release=$(sed -n 's/^project(process_memory_report VERSION \([0-9.]*\) .*/\1/p' "$source/CMakeLists.txt")
[ -n "$release" ] || { echo "FAILED: no version in CMakeLists.txt" >&2; exit 1; }
mkdir -p "$build/version-test"
work=$(mktemp -d "$build/version-test/run.XXXXXX")
trap 'rm -rf --one-file-system "$work"' EXIT

skip() {
    echo "skipped: $*"
    exit 77
}
for tool in git dpkg cmake; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ "$(git -C "$source" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$source" && pwd -P)" ] ||
    skip "$source is not a git clone: the rule's rows need its commit"

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}
# above A B: whether version A sorts above B for dpkg (and for rpm, when
# there, without the Debian release).
above() {
    dpkg --compare-versions "$1" gt "$2" || return 1
    if command -v rpm >/dev/null; then
        [ "$(rpm --eval "%{lua: print(rpm.vercmp('${1%-*}', '${2%-*}'))}")" = 1 ] || return 1
    fi
}
# check ROW BUILD EXPECTED: the version of a configured build and its
# changelog's first entry.
check() {
    local row=$1 dir=$2 expected=$3 version first
    version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$dir/CPackConfig.cmake")
    first=$(sed -n '1s/^process-memory-report (\([^)]*\)) .*/\1/p' "$dir/changelog.Debian")
    if [ "$version" != "$expected" ]; then
        fail "$row: version $version, expected $expected (a build configured before the last commit: build it again)"
    elif [ "$first" != "$version-1" ]; then
        fail "$row: the changelog's first entry is $first, not $version-1"
    elif [ "$version" != "$release" ] && ! above "$version-1" "$release-1"; then
        fail "$row: $version-1 does not sort above the release $release-1"
    elif [[ $version == *+git[1-9]* ]] && ! above "$version-1" "$release+git0-1"; then
        fail "$row: $version-1 does not sort above a build without its commit, $release+git0-1"
    else
        echo "ok: $row: $version"
    fi
}
# configure SOURCE BUILD [OPTION...]: the preset default, the program as a
# user builds it, in BUILD.
configure() {
    cmake -S "$1" --preset default -B "$2" "${@:3}" >"$2.log" 2>&1 || { cat "$2.log"; fail "configuring $1"; return 1; }
}

commit=$(git -C "$source" log -1 --format='%h|%cs|%D')
IFS='|' read -r short date refs <<<"$commit"
dated=$release+git${date//-/}.$short
if [[ ", $refs," == *", tag: v$release,"* ]]; then
    expected_clone=$release
else
    expected_clone=$dated
fi

# The build tested, from the clone (configured again after a commit), unless
# it was given a version.
given=$(sed -n 's/^PMR_PACKAGE_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
check "the build, from the clone at $short" "$build" "${given:-$expected_clone}"

# A source tarball, as git archive makes it.
git -C "$source" archive --prefix=tarball/ HEAD | tar -x -C "$work"
if grep -q '^\$Format' "$work/tarball/packaging/source-commit"; then
    fail "git archive left packaging/source-commit unfilled (export-subst in .gitattributes)"
fi
configure "$work/tarball" "$work/tarball-build" && check "a source tarball of $short" "$work/tarball-build" "$dated"

# The same tarball, made from the release's tag.
cp -a "$work/tarball" "$work/tagged"
sed -i "/^[^#]/s/|[^|]*\$/|HEAD -> main, tag: v$release/" "$work/tagged/packaging/source-commit"
configure "$work/tagged" "$work/tagged-build" && check "a source tarball of the release's tag" "$work/tagged-build" "$release"

# A copy with no commit: neither git nor a filled-in packaging/source-commit.
cp -a "$work/tarball" "$work/copy"
git -C "$source" show HEAD:packaging/source-commit >"$work/copy/packaging/source-commit"
configure "$work/copy" "$work/copy-build" && check "a copy without its commit" "$work/copy-build" "$release+git0"

# A version given.
configure "$work/tarball" "$work/given-build" -DPMR_PACKAGE_VERSION=2.0.0~rc1 &&
    check "PMR_PACKAGE_VERSION given" "$work/given-build" "2.0.0~rc1"

[ "$failures" -eq 0 ] || exit 1
echo "ok: every way of getting the source gives its version"
