# SPDX-License-Identifier: MIT
# Sourced by the tests that run programs which write where the host must stay
# as it was (fleet_test.sh, packaging_test.sh): a throwaway layer over a
# directory, and a throwaway root, an overlay over / with /proc, /sys and /dev
# bound in read-only. The changes go to a tmpfs that ends with the mount
# namespace, which must be a private one of the shell's own (the shell run by
# unshare --mount --propagation private): nothing is mounted in any other.
#
# throwaway_layer and throwaway_root return 1 when the layer cannot be made
# here (the caller skips) and 2 when they refuse or a read-only bind fails
# (the caller fails); the reason goes to standard error. Removing a directory
# that holds the layers is for the caller, and only once throwaway_end has
# unmounted them:
#   trap 'throwaway_end "$layers" && rm -rf --one-file-system "$work"' EXIT

# throwaway_layer LAYERS LOWER [TARGET]: mounts a tmpfs at LAYERS, an empty
# directory, and an overlay of LOWER whose changes go to that tmpfs at TARGET,
# or at LAYERS/root without one.
throwaway_layer() {
    local layers=$1 lower=$2 target=${3:-$1/root}
    # A plain absolute path, so that throwaway_end finds it in mountinfo as
    # it is written.
    if [[ ! $layers =~ ^/[A-Za-z0-9._/-]+$ ]] || [ ! -d "$layers" ] || [ -n "$(ls -A "$layers")" ]; then
        echo "refused: $layers is not an empty directory with a plain absolute path" >&2
        return 2
    fi
    # The shell's parent ran unshare (without --fork), which left it in the
    # namespace this one was made from.
    local own parent
    own=$(readlink /proc/self/ns/mnt) && parent=$(readlink "/proc/$PPID/ns/mnt") || {
        echo "refused: cannot tell this mount namespace from the parent process's" >&2
        return 2
    }
    [ "$own" != "$parent" ] || {
        echo "refused: not in a mount namespace of its own" >&2
        return 2
    }
    # A shared mount would carry what is mounted below it to other namespaces.
    awk '{ for (i = 7; i <= NF && $i != "-"; ++i) if ($i ~ /^shared:/) exit 1 }' /proc/self/mountinfo || {
        echo "refused: this mount namespace shares mounts with another" >&2
        return 2
    }
    mount -t tmpfs -o mode=0755 pmr-layers "$layers" || return 1
    mkdir "$layers/upper" "$layers/work" || return 2
    [ -n "${3:-}" ] || mkdir "$target" || return 2
    mount -t overlay -o "lowerdir=$lower,upperdir=$layers/upper,workdir=$layers/work" pmr-throwaway "$target" ||
        return 1
}

# throwaway_root LAYERS: a throwaway root at LAYERS/root (throwaway_layer of
# /). The overlay shows the root file system only: /proc, /sys and /dev are
# bound in, read-only and without what is mounted below them.
throwaway_root() {
    local root=$1/root dir options
    throwaway_layer "$1" / || return
    for dir in proc sys dev; do
        mount -o bind,ro "/$dir" "$root/$dir" && mount -o remount,bind,ro "$root/$dir" || {
            echo "cannot bind /$dir read-only into the throwaway root" >&2
            return 2
        }
        options=$(awk -v point="$root/$dir" '$5 == point { options = $6 } END { print options }' /proc/self/mountinfo)
        [[ $options == ro* ]] || {
            echo "/$dir is bound into the throwaway root with options '$options', not read-only" >&2
            return 2
        }
    done
}

# throwaway_mounted LAYERS: whether anything is mounted at or below LAYERS.
throwaway_mounted() {
    awk -v point="$1" '$5 == point || index($5, point "/") == 1 { found = 1 } END { exit !found }' \
        /proc/self/mountinfo
}

# throwaway_end LAYERS: unmounts the layers and everything below them;
# fails while anything is still mounted at or below LAYERS.
throwaway_end() {
    local layers=$1
    if throwaway_mounted "$layers"; then
        umount --recursive --lazy "$layers"
    fi
    if throwaway_mounted "$layers"; then
        echo "something is still mounted below $layers: it is not removed" >&2
        return 1
    fi
}
