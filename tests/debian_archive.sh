# SPDX-License-Identifier: MIT
# Sourced by the tests that make a Debian tree of a release with mmdebstrap
# (debian_tree.sh, systemd_host_test.sh): the archive comes from the host's
# own apt sources, read at run time, so that no archive's host name is
# written here and a host behind a mirror of its own uses that mirror.

# debian_sources RELEASE: the sources lines of RELEASE (a code name: bookworm,
# trixie), one a line: its main component, its updates and its security
# updates, from the archives the host's apt takes its own release's packages
# and security updates from. Fails, saying why, when the host's sources have
# no archive of its own release.
debian_sources() {
    local release=$1 host targets main security
    host=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$host" ] || { echo "the host's /etc/os-release names no release" >&2; return 1; }
    targets=$(apt-get indextargets --format '$(RELEASE) $(REPO_URI)' 'Identifier: Packages' 2>/dev/null | sort -u)
    main=$(awk -v release="$host" '$1 == release { print $2; exit }' <<<"$targets")
    security=$(awk -v release="$host-security" '$1 == release { print $2; exit }' <<<"$targets")
    [ -n "$main" ] || { echo "the host's apt sources have no archive of its release, $host" >&2; return 1; }
    echo "deb $main $release main"
    echo "deb $main $release-updates main"
    [ -z "$security" ] || echo "deb $security $release-security main"
}

# debian_unreachable LOG: whether mmdebstrap's LOG says that the archive could
# not be reached (prints the lines that say so).
debian_unreachable() {
    grep -iE 'could not resolve|failed to fetch|temporary failure|unable to connect|network is unreachable' "$1" |
        head -n 2 | grep .
}
