#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Boots Debian's own kernels in qemu (TCG, no network, serial console) with
a small initramfs: busybox, the static-pie build of the report, the helper
processes of guest_helper.cpp and init.sh. The kernels: Debian 11's 5.10,
Debian 12's 6.1 and 6.12, Debian 13's 6.12 (named 6.12+deb13), each the
newest its release's archive gives.

  guests.py matrix SOURCE BUILD [--jobs N] [--only ARCH/KERNEL/SETUP,...]
            [--cache DIR] [--tool ARCH=PROGRAM]...
      every row of the matrix (architecture, kernel, control group setup):
      the report taken twice with the raw files of every process copied in
      between, every line checked against those files (check_report.py);
      prints the table and exits 0 when every row passed, 1 when one failed,
      77 when a guest cannot run here (qemu, the cross compiler or the
      packages missing: a release whose packages the archive no longer has).
  guests.py run SOURCE BUILD --arch ARCH [--kernel KERNEL] [--setup SETUP]
            [--file HOST[:GUEST]]... [--timeout SECONDS] [--cache DIR]
            [--tool ARCH=PROGRAM] PROGRAM [ARGUMENTS...]
      boots one guest (SETUP cgroup2, hybrid or legacy; as root, /tmp a
      tmpfs; KERNEL the architecture's own, 6.1 but where ARCHES says) and
      runs PROGRAM (a static program of that architecture, put at
      /guest/PROGRAM's name) with its arguments in /guest, beside the files
      and directories given (at GUEST, under /guest unless absolute; busybox, the
      static-pie report at /bin/process_memory_report and the helper are
      there anyway); prints what it wrote (standard output and error) and
      exits with its exit status (77 when the guest cannot run here, 124
      when the boot timed out).
  guests.py fetch SOURCE BUILD [--cache DIR]
      fetches into the cache what the guests of the matrix and the system
      tests' guests need from the archive, busybox and the kernels, so that
      they need not wait for the network later, the package lists of the
      other releases read again first; exits 77 when apt cannot give them.

The static-pie report of each architecture (static on armhf, armel, ppc64el,
s390x and riscv64, whose C libraries have no static-pie) is built in BUILD/guests,
unless --tool gives one (such a program of that architecture, as a cross
build's with -DPMR_STATIC_PIE=ON, or -DPMR_STATIC=ON for those). Kernels and busybox are fetched with apt-get
download and unpacked with dpkg-deb into the cache directory, BUILD/guests/cache
unless --cache gives another, which several builds may share; nothing is
installed. The packages of the host's own release come through the host's
apt: those of arm64, armhf, i386, ppc64el and s390x need those architectures
in apt (dpkg --add-architecture arm64, and so on, then apt-get update);
.ci/run does that. Those of another release come through an apt state of
their own in the cache (its sources, lists and package cache), its archive
that of the host's own sources, with the host's release's suites renamed;
the host's apt configuration is left as it is.
"""
import argparse
import base64
import concurrent.futures
import fcntl
import gzip
import io
import os
import re
import shlex
import shutil
import stat
import struct
import subprocess
import sys
import tarfile
import threading
import time

# No compiled copy of the modules imported here is left in the source directory.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_report  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77
BOOT_SECONDS = 240

# The kernels by the names the rows and the tests give them: the Debian
# release whose archive has them (by its code name) and the version their
# packages' names begin with.
KERNELS = {
    "5.10": ("bullseye", "5.10"),  # Debian 11
    "6.1": ("bookworm", "6.1"),  # Debian 12
    "6.12": ("bookworm", "6.12"),
    "6.12+deb13": ("trixie", "6.12"),  # Debian 13
}
RELEASE_NUMBERS = {"bullseye": 11, "bookworm": 12, "trixie": 13}
SETUPS = ("cgroup2", "hybrid", "legacy", "hidepid", "pidns")
# The rows of the matrix: every setup on Debian 12's kernels on x86-64; on
# arm64, armhf, i386, ppc64el (64 KiB pages) and s390x (big-endian) the 6.1
# kernel with cgroup2 only and legacy; cgroup2 only on arm64 with 16 KiB
# pages (6.12) and for armel's programs in the armhf guest. Debian 11's 5.10
# (no Pss_Dirty in its memory summary) with cgroup2, hybrid and legacy on
# x86-64 and cgroup2 on arm64; Debian 13's 6.12 with cgroup2 and legacy on
# x86-64 and riscv64, cgroup2 on arm64.
MATRIX = [("x86_64", k, s) for k in ("6.1", "6.12") for s in SETUPS] + [
    (a, "6.1", s) for a in ("arm64", "armhf", "i386", "ppc64el", "s390x") for s in ("cgroup2", "legacy")] + [
    ("arm64-16k", "6.12", "cgroup2"), ("armel", "6.1", "cgroup2")] + [
    ("x86_64", "5.10", s) for s in ("cgroup2", "hybrid", "legacy")] + [("arm64", "5.10", "cgroup2")] + [
    (a, "6.12+deb13", s) for a in ("x86_64", "riscv64") for s in ("cgroup2", "legacy")] + [
    ("arm64", "6.12+deb13", "cgroup2")]
# The system tests' guests (tests/CMakeLists.txt), as (architecture, kernel).
SYSTEM_GUESTS = [("x86_64", "6.1"), ("x86_64", "6.12"), ("arm64", "6.1"), ("arm64-16k", "6.12"), ("armhf", "6.1"),
                 ("armel", "6.1"), ("i386", "6.1"), ("ppc64el", "6.1"), ("s390x", "6.1"), ("riscv64", "6.12+deb13")]

ARCHES = {
    "x86_64": {
        "deb": "amd64",
        "flavour": "amd64-unsigned",
        "machine": 62,  # EM_X86_64
        "qemu": ["qemu-system-x86_64", "-M", "q35"],
        "console": "ttyS0",
        "cxx": "g++",
        "preset": "x86_64-guest",
    },
    "arm64": {
        "deb": "arm64",
        "flavour": "arm64-unsigned",
        "machine": 183,  # EM_AARCH64
        "qemu": ["qemu-system-aarch64", "-M", "virt", "-cpu", "max,pauth-impdef=on"],
        "console": "ttyAMA0",
        "cxx": "aarch64-linux-gnu-g++",
        "preset": "arm64",
    },
    # Debian's C library for armhf has no static-pie: the program is static.
    "armhf": {
        "deb": "armhf",
        "flavour": "armmp",
        "machine": 40,  # EM_ARM
        "static": True,
        "qemu": ["qemu-system-arm", "-M", "virt"],
        "console": "ttyAMA0",
        "cxx": "arm-linux-gnueabihf-g++",
        "preset": "armhf",
    },
    "i386": {
        "deb": "i386",
        "flavour": "686",
        "machine": 3,  # EM_386
        "qemu": ["qemu-system-i386", "-M", "q35"],
        "console": "ttyS0",
        "cxx": "i686-linux-gnu-g++",
        "preset": "i386",
    },
    # 64 KiB pages; the kernel is an uncompressed vmlinux.
    "ppc64el": {
        "deb": "ppc64el",
        "flavour": "powerpc64le",
        "machine": 21,  # EM_PPC64
        "static": True,
        "qemu": ["qemu-system-ppc64", "-M", "pseries"],
        "console": "hvc0",
        "cxx": "powerpc64le-linux-gnu-g++",
        "preset": "ppc64el",
    },
    # Big-endian.
    "s390x": {
        "deb": "s390x",
        "flavour": "s390x",
        "machine": 22,  # EM_S390
        "static": True,
        "qemu": ["qemu-system-s390x", "-M", "s390-ccw-virtio"],
        "console": "ttysclp0",
        "cxx": "s390x-linux-gnu-g++",
        "preset": "s390x",
    },
    # Debian 13's: its kernel and busybox come from that release. The
    # kernel is an uncompressed Image (vmlinux-*), booted by the OpenSBI
    # firmware qemu ships for its virt board.
    "riscv64": {
        "deb": "riscv64",
        "flavour": "riscv64",
        "machine": 243,  # EM_RISCV
        "static": True,
        "release": "trixie",
        "kernel": "6.12+deb13",
        "qemu": ["qemu-system-riscv64", "-M", "virt"],
        "console": "ttyS0",
        "cxx": "riscv64-linux-gnu-g++",
        "preset": "riscv64",
    },
}

# The arm64 kernel built for 16 KiB pages (Debian 12 has it from 6.12 on),
# and armel's programs (ARMv5, soft-float calls) in the armhf guest, with its
# kernel and busybox: Debian has no armel kernel qemu's virt board boots.
ARCHES["arm64-16k"] = dict(ARCHES["arm64"], flavour="arm64-16k-unsigned", kernel="6.12")
ARCHES["armel"] = dict(ARCHES["armhf"], cxx="arm-linux-gnueabi-g++", preset="armel")

BEGIN = "==pmr-guest-begin=="
END = "==pmr-guest-end=="


class Skip(Exception):
    """The guests cannot run here; the message says why."""


def log(*words):
    print(*words, file=sys.stderr, flush=True)


def run(command, **kwargs):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)
    if result.returncode != 0:
        raise RuntimeError("%s failed (%d):\n%s" % (" ".join(command), result.returncode, result.stdout[-4000:]))
    return result.stdout


def need_program(name):
    if shutil.which(name) is None:
        raise Skip("%s is not installed" % name)


# --- packages --------------------------------------------------------------


def apt_errors(error):
    """apt's error lines (E:) of a failed run's output, else its end."""
    lines = [line for line in str(error).splitlines() if line.startswith("E:")]
    return " ".join(lines)[:600] if lines else str(error).strip()[-600:]


def host_release():
    """The code name of the host's Debian release (bookworm, trixie...)."""
    try:
        with open("/etc/os-release") as f:
            for line in f:
                if line.startswith("VERSION_CODENAME="):
                    return line.split("=", 1)[1].strip().strip('"')
    except OSError:
        pass
    return None


def release_name(release):
    return "Debian %d" % RELEASE_NUMBERS[release] if release in RELEASE_NUMBERS else release


def host_sources(etc="/etc/apt"):
    """The host's apt sources as deb822 stanzas ({field: value}): its
    sources.list.d/*.sources files and its one-line lists (sources.list,
    sources.list.d/*.list) in ETC, read, never changed."""
    stanzas = []
    parts = os.path.join(etc, "sources.list.d")
    names = sorted(os.listdir(parts)) if os.path.isdir(parts) else []
    for name in [n for n in names if n.endswith(".sources")]:
        try:
            with open(os.path.join(parts, name)) as f:
                text = f.read()
        except OSError:
            continue
        stanza, field = {}, None
        for line in text.splitlines() + [""]:
            if line.startswith("#"):
                continue
            if not line.strip():
                if stanza:
                    stanzas.append(stanza)
                stanza, field = {}, None
            elif line[0].isspace() and field:
                stanza[field] += "\n" + line
            elif ":" in line:
                field, value = line.split(":", 1)
                field = field.strip()
                stanza[field] = value.strip()
    lists = [os.path.join(etc, "sources.list")] + [os.path.join(parts, n) for n in names if n.endswith(".list")]
    for path in lists:
        try:
            with open(path) as f:
                lines = f.read().splitlines()
        except OSError:
            continue
        for line in lines:
            m = re.match(r"^\s*(deb|deb-src)\s+(?:\[([^]]*)\]\s+)?(\S+)\s+(\S+)\s+(.+)$", line.split("#", 1)[0])
            if not m:
                continue
            stanza = {"Types": m.group(1), "URIs": m.group(3), "Suites": m.group(4), "Components": m.group(5).strip()}
            for option in (m.group(2) or "").split():
                key, _, value = option.partition("=")
                if key == "signed-by":
                    stanza["Signed-By"] = value
            stanzas.append(stanza)
    return stanzas


def release_sources(release):
    """The deb822 sources of RELEASE: the host's own stanzas of its release,
    its suites (the release, -updates and -security) renamed; None when the
    host's sources name none."""
    host = host_release()
    if not host:
        return None
    out = []
    for stanza in host_sources():
        if "deb" not in stanza.get("Types", "").split() or stanza.get("Enabled", "yes").lower() == "no":
            continue
        suites = [release + suite[len(host):] for suite in stanza.get("Suites", "").split()
                  if suite in (host, host + "-updates", host + "-security")]
        if not suites:
            continue
        lines = ["Types: deb", "URIs: " + stanza["URIs"], "Suites: " + " ".join(suites),
                 "Components: " + stanza.get("Components", "main")]
        if "Signed-By" in stanza:
            lines.append("Signed-By: " + stanza["Signed-By"])
        out.append("\n".join(lines) + "\n")
    return "\n".join(out) if out else None


def release_arches(release):
    """The Debian architectures whose packages of RELEASE the guests need."""
    wanted = {"amd64"}
    for arch, kernel in set((row[0], row[1]) for row in MATRIX) | set(SYSTEM_GUESTS):
        if KERNELS[kernel][0] == release:
            wanted.add(ARCHES[arch]["deb"])
    for settings in ARCHES.values():
        if settings.get("release") == release:
            wanted.add(settings["deb"])
    return sorted(wanted)


# The releases whose lists this process has read again (fetch), and one
# reading of them at a time here (other processes wait on the state's lock).
refreshed = set()
apt_lock = threading.Lock()


def apt_options(cache, release, refresh=False):
    """The options that make apt-get and apt-cache read RELEASE's packages:
    none for the host's own release; else those of an apt state of its own
    in CACHE/apt-RELEASE (sources, lists, package cache, an empty dpkg
    status), its lists read when it has none yet, or once in this process
    with REFRESH."""
    if release is None or release == host_release():
        return []
    state = os.path.join(cache, "apt-" + release)
    arches = release_arches(release)
    native = run(["dpkg", "--print-architecture"]).strip()
    options = ["-o", "Dir::State=" + state, "-o", "Dir::State::Lists=" + os.path.join(state, "lists"),
               "-o", "Dir::State::status=" + os.path.join(state, "status"),
               "-o", "Dir::Cache=" + os.path.join(state, "cache"),
               "-o", "Dir::Etc::sourcelist=" + os.path.join(state, "none.list"),
               "-o", "Dir::Etc::sourceparts=" + os.path.join(state, "sources"),
               "-o", "Dir::Etc::preferences=" + os.path.join(state, "none.pref"),
               "-o", "Dir::Etc::preferencesparts=" + os.path.join(state, "preferences"),
               "-o", "APT::Architecture=" + native, "-o", "APT::Architectures=" + ",".join(sorted(set(arches + [native]))),
               "-o", "Acquire::Languages=none"]
    if os.geteuid() == 0:
        # The lists are written here, where apt's own user may not write.
        options += ["-o", "APT::Sandbox::User=root"]
    os.makedirs(cache, exist_ok=True)
    with apt_lock, open(os.path.join(cache, ".lock-apt-" + release), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        marker = os.path.join(state, "lists-read")
        sources = release_sources(release)
        if sources is None:
            raise Skip("the host's apt sources name no suite of its release %s, from whose archive %s's would be "
                       "taken" % (host_release(), release_name(release)))
        try:
            with open(marker) as f:
                current = f.read() == sources + " ".join(arches)
        except OSError:
            current = False
        if current and not (refresh and release not in refreshed):
            return options
        for directory in ("lists/partial", "cache/archives/partial", "sources", "preferences"):
            os.makedirs(os.path.join(state, directory), exist_ok=True)
        for name in ("status", "none.list", "none.pref"):
            open(os.path.join(state, name), "w").close()
        with open(os.path.join(state, "sources", "debian.sources"), "w") as f:
            f.write(sources)
        if os.path.exists(marker):
            os.remove(marker)
        try:
            run(["apt-get", "-q", "update"] + options)
        except (OSError, RuntimeError) as error:
            raise Skip("%s's packages cannot be had: apt-get update: %s" % (release_name(release), apt_errors(error)))
        with open(marker, "w") as f:
            f.write(sources + " ".join(arches))
        refreshed.add(release)
    return options


def package_names(cache, kernel, arch):
    """The linux-image-VERSION...-FLAVOUR packages KERNEL's release has for
    ARCH (FLAVOUR amd64-unsigned, arm64-unsigned, armmp, 686 and so on),
    newest first, and the apt options that read them."""
    release, version = KERNELS[kernel]
    options = apt_options(cache, release)
    deb_arch = ARCHES[arch]["deb"]
    flavour = re.escape(ARCHES[arch]["flavour"])
    pattern = r"^linux-image-%s[.-][0-9][^ ]*-%s$" % (re.escape(version), flavour)
    try:
        found = run(["apt-cache"] + options + ["search", "--names-only", pattern])
    except (OSError, RuntimeError) as error:
        raise Skip("apt-cache cannot search the packages: %s" % error)
    names = [line.split(" ", 1)[0] for line in found.splitlines() if line.strip()]
    # Not the real-time (rt-armmp), cloud nor PAE (686-pae) kernels.
    names = [n for n in names if re.match(r"^linux-image-%s[.-][0-9.]+(-[0-9]+)?(\+deb[0-9]+)?-%s$"
                                          % (re.escape(version), flavour), n)]
    if not names:
        hint = " (dpkg --add-architecture %s, then apt-get update)" % deb_arch if deb_arch != "amd64" and not options else ""
        raise Skip("no linux-image-%s*-%s package in %s's apt%s" % (version, ARCHES[arch]["flavour"],
                                                                    release_name(release), hint))
    names.sort(key=lambda n: [int(x) for x in re.findall(r"[0-9]+", n)], reverse=True)
    return names, options


def fetch(cache, package, deb_arch, members, options=()):
    """Downloads PACKAGE:DEB_ARCH once (apt with OPTIONS) and unpacks MEMBERS
    (tar wildcards) into cache/PACKAGE-DEB_ARCH; returns that directory. The
    cache may be another build's too: one fetch of a package at a time."""
    os.makedirs(cache, exist_ok=True)
    with open(os.path.join(cache, ".lock-%s-%s" % (package, deb_arch)), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return fetch_locked(cache, package, deb_arch, members, list(options))


def fetch_locked(cache, package, deb_arch, members, options):
    directory = os.path.join(cache, "%s-%s" % (package, deb_arch))
    done = os.path.join(directory, ".unpacked")
    if os.path.exists(done):
        return directory
    downloads = os.path.join(cache, "downloads")
    os.makedirs(downloads, exist_ok=True)
    wanted = "%s:%s" % (package, deb_arch)
    debs = [f for f in os.listdir(downloads) if f.startswith(package + "_") and f.endswith("_%s.deb" % deb_arch)]
    if not debs:
        try:
            run(["apt-get", "download", "-q"] + options + [wanted], cwd=downloads)
        except (OSError, RuntimeError) as error:
            raise Skip("apt-get download %s failed: %s" % (wanted, apt_errors(error)))
        debs = [f for f in os.listdir(downloads) if f.startswith(package + "_") and f.endswith("_%s.deb" % deb_arch)]
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    deb = os.path.join(downloads, sorted(debs)[-1])
    # Only the members wanted (the kernel image, busybox): the modules are
    # not needed, the console and everything the guests use being built in.
    tar = subprocess.Popen(["tar", "-x", "-C", directory, "--wildcards"] + members, stdin=subprocess.PIPE)
    subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], stdout=tar.stdin, check=True)
    tar.stdin.close()
    if tar.wait() != 0:
        raise RuntimeError("unpacking %s failed" % deb)
    open(done, "w").close()
    os.remove(deb)
    return directory


def kernel_image(cache, kernel, arch, refresh=False):
    deb_arch = ARCHES[arch]["deb"]
    if refresh:
        apt_options(cache, KERNELS[kernel][0], refresh=True)
    names, options = package_names(cache, kernel, arch)
    # The newest the archive gives: a mirror may list a package of the
    # security suite it does not hold. One it did not give is marked in the
    # cache and asked for again only with REFRESH (fetch).
    failed = None
    for package in names:
        unavailable = os.path.join(cache, ".unavailable-%s-%s" % (package, deb_arch))
        if os.path.exists(unavailable) and not refresh:
            continue
        try:
            # A compressed vmlinuz, or on ppc64el and riscv64 the plain vmlinux.
            directory = fetch(cache, package, deb_arch, ["./boot/vmlinu[xz]-*", "./boot/config-*"], options)
            try:
                os.remove(unavailable)
            except FileNotFoundError:
                pass
            break
        except Skip as reason:
            failed = failed or reason
            open(unavailable, "w").close()
            log("%s: %s; an older one tried" % (package, str(reason)[:300]))
    else:
        raise failed or Skip("no linux-image-%s*-%s package the archive gives" % (KERNELS[kernel][1],
                                                                                 ARCHES[arch]["flavour"]))
    images = [f for f in os.listdir(os.path.join(directory, "boot")) if re.match(r"vmlinu[xz]-", f)]
    return os.path.join(directory, "boot", images[0])


def busybox(cache, arch, refresh=False):
    # In /bin, or from Debian 13 on in /usr/bin.
    options = apt_options(cache, ARCHES[arch].get("release"), refresh)
    directory = fetch(cache, "busybox-static", ARCHES[arch]["deb"], ["./*bin/busybox"], options)
    for path in ("bin/busybox", "usr/bin/busybox"):
        if os.path.exists(os.path.join(directory, path)):
            return os.path.join(directory, path)
    raise RuntimeError("no busybox in %s" % directory)


# --- programs --------------------------------------------------------------


def check_static_pie(path, arch):
    """Fails unless PATH is a static-pie program for ARCH (static, where
    ARCH has no static-pie): an ELF position-independent executable (a plain
    executable) of ARCH's machine without a program interpreter, 64-bit or
    32-bit, little- or big-endian."""
    try:
        with open(path, "rb") as f:
            header = f.read(64)
            if len(header) < 64 or header[:4] != b"\x7fELF" or header[4] not in (1, 2) or header[5] not in (1, 2):
                raise RuntimeError("%s is no ELF program" % path)
            order = "<" if header[5] == 1 else ">"  # ELFDATA2LSB, ELFDATA2MSB
            kind, machine = struct.unpack_from(order + "HH", header, 16)
            if header[4] == 2:  # ELFCLASS64
                table, = struct.unpack_from(order + "Q", header, 32)
                entry_size, entries = struct.unpack_from(order + "HH", header, 54)
            else:
                table, = struct.unpack_from(order + "I", header, 28)
                entry_size, entries = struct.unpack_from(order + "HH", header, 42)
            f.seek(table)
            types = [struct.unpack_from(order + "I", f.read(entry_size))[0] for _ in range(entries)]
    except (OSError, struct.error) as error:
        raise RuntimeError("the %s program given cannot be read: %s" % (arch, error))
    if machine != ARCHES[arch]["machine"]:
        raise RuntimeError("%s is not built for %s (ELF machine %d)" % (path, arch, machine))
    if ARCHES[arch].get("static"):
        if kind != 2 or 3 in types:  # ET_EXEC, PT_INTERP
            raise RuntimeError("%s is not a static program (-DPMR_STATIC=ON)" % path)
    elif kind != 3 or 3 in types:  # ET_DYN, PT_INTERP
        raise RuntimeError("%s is not a static-pie program (-DPMR_STATIC_PIE=ON)" % path)


def build_programs(source, work, arch, tool=None):
    """The static-pie report and the helper for ARCH; returns their paths.
    The report is TOOL where one is given, else built here."""
    settings = ARCHES[arch]
    need_program(settings["cxx"])
    if tool:
        check_static_pie(tool, arch)
    else:
        build = os.path.join(work, "static-" + arch)
        # The architecture's build of CMakePresets.json, in a folder of its
        # own.
        if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            run(["cmake", "-S", source, "--preset", settings["preset"], "-B", build])
        run(["cmake", "--build", build, "-j6", "--target", "process_memory_report"])
        tool = os.path.join(build, "process_memory_report")
    helper = os.path.join(work, "guest_helper-" + arch)
    # With 64-bit offsets and times, as everything the build makes.
    run([settings["cxx"], "-std=c++20", "-O2", "-Wall", "-Wextra", "-D_FILE_OFFSET_BITS=64", "-D_TIME_BITS=64",
         "-static", "-pthread", "-o", helper,
         os.path.join(HERE, "guest_helper.cpp")])
    return tool, helper


# --- initramfs -------------------------------------------------------------


def cpio_entry(name, mode, data=b"", rdev=(0, 0)):
    name_bytes = name.encode() + b"\0"
    fields = [0, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(name_bytes), 0]
    header = b"070701" + b"".join(b"%08X" % f for f in fields)
    pad = lambda n: b"\0" * ((4 - n % 4) % 4)  # noqa: E731
    return header + name_bytes + pad(len(header) + len(name_bytes)) + data + pad(len(data))


def write_initramfs(path, files):
    """FILES: (guest path, host path or bytes, mode); newc format, made here so
    that /dev/console is a device without root. A host directory brings its whole
    tree."""
    out = io.BytesIO()
    directories = {"bin", "dev", "etc", "guest", "out", "proc", "run", "sys", "tmp"}
    for directory in sorted(directories):
        out.write(cpio_entry(directory, stat.S_IFDIR | 0o755))
    out.write(cpio_entry("dev/console", stat.S_IFCHR | 0o600, rdev=(5, 1)))
    out.write(cpio_entry("bin/sh", stat.S_IFLNK | 0o777, b"busybox"))
    expanded = []
    for guest_path, content, mode in files:
        if isinstance(content, str) and os.path.isdir(content):
            for top, _, names in sorted(os.walk(content)):
                for name in sorted(names):
                    host = os.path.join(top, name)
                    guest = os.path.join(guest_path, os.path.relpath(host, content))
                    expanded.append((guest, host, os.stat(host).st_mode & 0o777))
        else:
            expanded.append((guest_path, content, mode))
    for guest_path, content, mode in expanded:
        guest_path = guest_path.lstrip("/")
        # The kernel makes no directory the archive does not hold.
        parts = guest_path.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            directory = "/".join(parts[:depth])
            if directory not in directories:
                directories.add(directory)
                out.write(cpio_entry(directory, stat.S_IFDIR | 0o755))
        if isinstance(content, str):
            with open(content, "rb") as f:
                content = f.read()
        out.write(cpio_entry(guest_path, stat.S_IFREG | mode, content))
    out.write(cpio_entry("TRAILER!!!", 0))
    with open(path, "wb") as f:
        f.write(out.getvalue())


def base_files(programs):
    tool, helper, box = programs
    return [
        ("init", os.path.join(HERE, "init.sh"), 0o755),
        ("bin/busybox", box, 0o755),
        ("bin/process_memory_report", tool, 0o755),
        ("bin/guest_helper", helper, 0o755),
        ("etc/passwd", b"root:x:0:0:root:/:/bin/sh\nguest:x:1000:1000:guest:/tmp:/bin/sh\n", 0o644),
        ("etc/group", b"root:x:0:\nguest:x:1000:\n", 0o644),
    ]


# --- booting ---------------------------------------------------------------


def boot(arch, kernel_path, initramfs, command_line, console_log, seconds=BOOT_SECONDS, cpus=1):
    """Boots once; returns (qemu's exit status, the files the guest sent or
    None)."""
    settings = ARCHES[arch]
    command = ["timeout", "-k", "10", str(seconds)] + settings["qemu"] + [
        "-accel", "tcg", "-m", "512M", "-smp", str(cpus), "-nographic", "-monitor", "none", "-serial", "file:" + console_log,
        "-nic", "none", "-no-reboot", "-kernel", kernel_path, "-initrd", initramfs,
        "-append", "console=%s panic=-1 loglevel=1 %s" % (settings["console"], command_line),
    ]
    status = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode
    with open(console_log, "rb") as f:
        console = f.read().decode("latin-1")
    if BEGIN not in console or END not in console.split(BEGIN, 1)[1]:
        return status, None
    body = console.split(BEGIN, 1)[1].split(END, 1)[0]
    encoded = "".join(line.strip() for line in body.splitlines() if re.fullmatch(r"[A-Za-z0-9+/=]+", line.strip()))
    return status, gzip.decompress(base64.b64decode(encoded))


def unpack(archive, directory):
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
        tar.extractall(directory)


def qemu_works(arch):
    program = ARCHES[arch]["qemu"][0]
    need_program(program)
    result = subprocess.run([program, "-accel", "help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)
    if result.returncode != 0 or "tcg" not in result.stdout:
        raise Skip("%s cannot run TCG guests: %s" % (program, result.stdout.strip()[-300:]))


def arch_kernel(arch):
    """The kernel a program is run in on ARCH unless another is asked for."""
    return ARCHES[arch].get("kernel", "6.1")


def prepare(args, arch):
    """Everything a guest of ARCH needs but its kernel: (tool, helper, busybox)."""
    need_program("apt-get")
    need_program("dpkg-deb")
    qemu_works(arch)
    work = os.path.join(args.build, "guests")
    os.makedirs(work, exist_ok=True)
    box = busybox(args.cache, arch)
    tool, helper = build_programs(args.source, work, arch, args.tool.get(arch))
    return tool, helper, box


# --- fetching ahead ---------------------------------------------------------


def fetch_all(args):
    """Busybox and the kernels of every row of the matrix and of the system
    tests' guests, --jobs at a time, the lists of the other releases read
    again first."""
    need_program("apt-get")
    need_program("dpkg-deb")
    started = time.monotonic()
    kernels = sorted({row[:2] for row in MATRIX} | set(SYSTEM_GUESTS))
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        fetches = [pool.submit(busybox, args.cache, arch, True) for arch in sorted(ARCHES)]
        fetches += [pool.submit(kernel_image, args.cache, kernel, arch, True) for arch, kernel in kernels]
        for done in fetches:
            done.result()
    print("fetched into %s in %.0f s" % (args.cache, time.monotonic() - started))
    return 0


# --- the matrix ------------------------------------------------------------


def matrix(args):
    work = os.path.join(args.build, "guests")
    rows = MATRIX
    if args.only:
        wanted = set(args.only.split(","))
        rows = [r for r in rows if "/".join(r) in wanted]
    started = time.monotonic()
    prepared = {}
    skipped = {}

    def prepare_or_skip(arch):
        try:
            return prepare(args, arch)
        except Skip as reason:
            return reason

    # The helpers of every architecture built side by side.
    arches = sorted({r[0] for r in rows})
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for arch, outcome in zip(arches, pool.map(prepare_or_skip, arches)):
            if isinstance(outcome, Skip):
                skipped[arch] = str(outcome)
            else:
                prepared[arch] = outcome
    kernels = {}

    def kernel_or_skip(pair):
        try:
            return kernel_image(args.cache, pair[1], pair[0])
        except Skip as reason:
            return reason

    # Each found in the lists (a second or two of apt-cache) side by side.
    pairs = sorted({(arch, kernel) for arch, kernel, _ in rows if arch in prepared})
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for (arch, kernel), outcome in zip(pairs, pool.map(kernel_or_skip, pairs)):
            if isinstance(outcome, Skip):
                skipped[arch + "/" + kernel] = str(outcome)
            else:
                kernels[(arch, kernel)] = outcome
    images = {}
    for arch in prepared:
        images[arch] = os.path.join(work, "initramfs-%s.cpio" % arch)
        write_initramfs(images[arch], base_files(prepared[arch]))
    prepared_at = time.monotonic()

    def one(row):
        arch, kernel, setup = row
        name = "%s-%s-%s" % row
        directory = os.path.join(work, "runs", name)
        os.makedirs(os.path.dirname(directory), exist_ok=True)
        console_log = os.path.join(work, "runs", name + ".console")
        status, archive = boot(arch, kernels[(arch, kernel)], images[arch],
                               "pmr_mode=report pmr_setup=%s" % setup, console_log)
        if archive is None:
            return check_report.failed_row(row, "no output from the guest (qemu status %d; see %s)"
                                           % (status, console_log))
        unpack(archive, directory)
        return check_report.check_run(row, directory)

    def run_mode(arch):
        # The way to run any static program in a guest: the helper without
        # arguments prints its usage and exits 2.
        kernel = kernels[(arch, arch_kernel(arch))]
        status, output, console_log = run_in_guest(arch, kernel, prepared[arch], "cgroup2", [], prepared[arch][1], [],
                                                   os.path.join(work, "runs", arch + "-run"))
        if status != 2 or b"usage: guest_helper" not in output:
            return ["a program run in the %s guest: status %s, output %r (see %s)" % (arch, status, output[-300:],
                                                                                      console_log)]
        return []

    runnable = [r for r in rows if (r[0], r[1]) in kernels]
    run_arches = sorted(a for a in prepared if (a, arch_kernel(a)) in kernels and not args.only)
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        run_checks = [pool.submit(run_mode, arch) for arch in run_arches]
        results = list(pool.map(one, runnable))
        problems = [p for check in run_checks for p in check.result()]
    finished = time.monotonic()

    # The checks themselves: every change of a run that passed is caught, in
    # a run of each kernel (its memory summary with or without Pss_Dirty).
    passed = {}
    for result in results:
        if not result["problems"] and result["row"][2] == "cgroup2":
            passed.setdefault(result["row"][1], result["row"])
    for row in passed.values():
        directory = os.path.join(work, "runs", "%s-%s-%s" % row)
        missed = check_report.self_test(directory, directory + ".self-test")
        if missed:
            problems.append("the checks missed, in a changed copy of %s: %s" % (directory, ", ".join(missed)))

    table = check_report.table(results)
    with open(os.path.join(work, "table.md"), "w") as f:
        f.write(table + "\n")
    print(table)
    for result in results:
        if result["note"]:
            print("%s/%s/%s: note: %s" % (result["row"] + (result["note"],)))
    for problem in problems:
        print(problem)
    for result in results:
        for problem in result["problems"][:20]:
            print("%s/%s/%s: %s" % (result["row"] + (problem,)))
        if len(result["problems"]) > 20:
            print("%s/%s/%s: ... %d problems in all" % (result["row"] + (len(result["problems"]),)))
    print("wall time: %.0f s (%.0f s building and fetching, %.0f s booting %d guests, %d at a time)"
          % (finished - started, prepared_at - started, finished - prepared_at, len(runnable) + len(run_arches),
             args.jobs))
    for what, reason in sorted(skipped.items()):
        print("skipped %s: %s" % (what, reason))
    if problems or any(r["problems"] for r in results):
        return 1
    if skipped or not results:
        return SKIP
    return 0


# --- one program in a guest ------------------------------------------------


def run_in_guest(arch, kernel, prepared, setup, files, program, arguments, work, seconds=BOOT_SECONDS, cpus=1):
    """Boots once and runs PROGRAM with ARGUMENTS in /guest, beside FILES
    (HOST[:GUEST] each); returns (exit status or None, what it wrote, the
    console log's path)."""
    image_files = base_files(prepared)
    for item in files + [program]:
        host, _, guest = item.partition(":")
        guest = guest or os.path.basename(host)
        image_files.append((guest if guest.startswith("/") else "guest/" + guest, host, 0o755))
    command = " ".join(shlex.quote(w) for w in ["/guest/" + os.path.basename(program)] + arguments)
    image_files.append(("guest/run", ("#!/bin/sh\ncd /guest || exit 125\nexec %s\n" % command).encode(), 0o755))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    image = os.path.join(work, "initramfs.cpio")
    write_initramfs(image, image_files)
    console_log = os.path.join(work, "console")
    status, archive = boot(arch, kernel, image, "pmr_mode=run pmr_setup=%s" % setup, console_log, seconds, cpus)
    if archive is None:
        return None, b"no output from the guest (qemu status %d)" % status, console_log
    unpack(archive, os.path.join(work, "out"))
    with open(os.path.join(work, "out", "output"), "rb") as f:
        output = f.read()
    with open(os.path.join(work, "out", "status")) as f:
        return int(f.read()), output, console_log


def run_program(args):
    try:
        args.kernel = args.kernel or arch_kernel(args.arch)
        prepared = prepare(args, args.arch)
        kernel = kernel_image(args.cache, args.kernel, args.arch)
    except Skip as reason:
        print("skipped: %s" % reason)
        return SKIP
    work = os.path.join(args.build, "guests", "run-%s-%s-%d" % (args.arch, args.kernel, os.getpid()))
    status, output, console_log = run_in_guest(args.arch, kernel, prepared, args.setup, args.file, args.program,
                                               args.arguments, work, args.timeout, args.cpus)
    sys.stdout.buffer.write(output)
    if status is None:
        print("\nsee %s" % console_log)
        return 124
    shutil.rmtree(work)
    return status


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)

    def tool(value):
        arch, _, path = value.partition("=")
        if arch not in ARCHES or not path:
            raise argparse.ArgumentTypeError("ARCH=PROGRAM with ARCH one of %s" % ", ".join(sorted(ARCHES)))
        return arch, os.path.abspath(path)

    def common(command):
        command.add_argument("source")
        command.add_argument("build")
        command.add_argument("--cache", help="the directory of the fetched packages (BUILD/guests/cache)")
        command.add_argument("--tool", type=tool, action="append", default=[], metavar="ARCH=PROGRAM",
                             help="a static-pie report for ARCH's guests, in place of one built here")

    f = commands.add_parser("fetch")
    common(f)
    f.add_argument("--jobs", type=int, default=4)
    m = commands.add_parser("matrix")
    common(m)
    m.add_argument("--jobs", type=int, default=6)
    m.add_argument("--only", help="rows ARCH/KERNEL/SETUP, comma-separated")
    r = commands.add_parser("run")
    common(r)
    r.add_argument("--arch", choices=sorted(ARCHES), default="x86_64")
    r.add_argument("--kernel", choices=sorted(KERNELS), help="the architecture's own (6.1 on most) unless given")
    r.add_argument("--setup", choices=SETUPS[:3], default="cgroup2")
    r.add_argument("--file", action="append", default=[],
                   help="HOST[:GUEST], a file or directory put at GUEST (under /guest unless absolute)")
    r.add_argument("--timeout", type=int, default=BOOT_SECONDS, help="seconds the boot may take")
    r.add_argument("--cpus", type=int, default=1, help="processors of the guest")
    r.add_argument("program")
    r.add_argument("arguments", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    args.source = os.path.abspath(args.source)
    args.build = os.path.abspath(args.build)
    args.cache = os.path.abspath(args.cache or os.path.join(args.build, "guests", "cache"))
    args.tool = dict(args.tool)
    try:
        if args.command == "fetch":
            return fetch_all(args)
        return matrix(args) if args.command == "matrix" else run_program(args)
    except Skip as reason:
        print("skipped: %s" % reason)
        return SKIP


if __name__ == "__main__":
    sys.exit(main())
