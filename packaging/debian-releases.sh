# SPDX-License-Identifier: MIT
# Sourced by .ci/run and tests/debian_tree.sh: what differs between the
# Debian releases the project is built and tested on. Every package of the
# lists beside this file has the same name on each; the sanitizers' run-time
# of clang does not, since it carries the LLVM version of the release's
# clang in its name.

# debian_release: the host's release, by code name (bookworm, trixie).
debian_release() {
    (. /etc/os-release && echo "${VERSION_CODENAME:-}")
}

# debian_clang_runtime RELEASE: the package of the sanitizers' run-time for
# RELEASE's clang; fails for a release not named here.
debian_clang_runtime() {
    case $1 in
    bookworm) echo libclang-rt-14-dev ;;
    trixie) echo libclang-rt-19-dev ;;
    *)
        echo "no sanitizers' run-time is known for Debian $1 (packaging/debian-releases.sh)" >&2
        return 1
        ;;
    esac
}
