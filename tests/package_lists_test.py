# SPDX-License-Identifier: MIT
"""The quick start's install lines start no server.

    package_lists_test.py SOURCE BUILD

Takes every install line of README.md and HACKING.md that installs
packaging/debian-build-deps or packaging/debian-test-deps, with its options,
and computes what it would install on a fresh Debian tree: apt-get's
simulation with an empty package database of its own (BUILD/package-lists),
so that every dependency and, unless the line says --no-install-recommends,
every recommended package counts, not only the packages named. Then reads
the maintainer scripts (preinst, postinst) and unit files of each of those
packages, systemd (the init) aside: from the host's package database where
the host has that version installed, else from the package itself, fetched
with apt-get download into BUILD/package-lists/debs. Fails when one of them
starts, or enables at boot, a service that runs on: a .service that is not
Type=oneshot in its unit file, a .socket, or an init script with no unit of
its name (the unit files of every package count, a package's own first: a
unit of the same name takes the place of an init script, and one linked to
/dev/null is masked, as systemd masks x11-common's). A start is a call of
deb-systemd-invoke or systemctl with start, restart, reload-or-restart or a
variable for the action (debhelper's $_dh_action, which is start or
restart), or of invoke-rc.d with one of those for its script (a script named
by a variable is another package's service that already runs, as libc6
restarts them after an upgrade); an enable, of deb-systemd-helper or
systemctl with enable (not for users' sessions, --user or --global, as
gpg-agent's sockets are), or of update-rc.d with defaults or enable.

First runs the same checks on a table of made-up scripts, units and install
lines and, where the packages of packaging/debian-fleet-deps are installed,
on theirs, which start servers and must be found to. Exits 77 with the
reason when apt-get is missing, knows none of the packages (no apt-get
update yet) or a package cannot be fetched.
"""
import io
import os
import re
import shlex
import subprocess
import sys
import tarfile

SKIP = 77
# The init itself: its units are the system's.
NOT_CHECKED = {"systemd"}
LISTS = ("packaging/debian-build-deps", "packaging/debian-test-deps")
# Servers, kept out of the lists above.
FLEET_LIST = "packaging/debian-fleet-deps"
# The documents whose install lines are checked.
DOCUMENTS = ("README.md", "HACKING.md")
SCRIPTS = ("preinst", "postinst")
UNIT_DIRECTORIES = ("/lib/systemd/system/", "/usr/lib/systemd/system/", "/etc/systemd/system/")
# A unit linked to /dev/null.
MASKED = None
STARTING = {"start", "restart", "reload-or-restart"}
OPTION = re.compile(r"-|\$\{\w+:\+-")


def calls(script):
    """(command, arguments, for a user) of every call of deb-systemd-invoke,
    deb-systemd-helper, systemctl, invoke-rc.d or update-rc.d in a shell
    script: the arguments up to the first operator or redirection, options
    left out; whether it is for users' managers (--user, --global)."""
    found = []
    for line in script.replace("\\\n", " ").split("\n"):
        if line.lstrip().startswith("#"):
            continue
        for match in re.finditer(r"(?:^|[\s;&|(])(deb-systemd-invoke|deb-systemd-helper|systemctl|invoke-rc\.d|update-rc\.d)\s",
                                 line):
            lexer = shlex.shlex(line[match.end():], posix=True, punctuation_chars=True)
            lexer.whitespace_split = True
            arguments = []
            try:
                for token in lexer:
                    if token and all(c in "();<>|&" for c in token):
                        break
                    arguments.append(token)
            except ValueError:   # an unclosed quote: take what came before
                pass
            # Options, and expansions that give one (${DPKG_ROOT:+--root=...}).
            user = any(a in ("--user", "--global") for a in arguments)
            found.append((match.group(1), [a for a in arguments if not OPTION.match(a)], user))
    return found


def starts(action):
    return action in STARTING or action.startswith("$")


def service_type(unit):
    """The Type= of a unit file's [Service] section (the last one given); simple
    when none is; masked for a unit linked to /dev/null."""
    if unit is MASKED:
        return "masked"
    kind, section = "simple", None
    for line in unit.split("\n"):
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            section = line
        elif section == "[Service]" and line.startswith("Type="):
            kind = line[len("Type="):].strip()
    return kind


def runs_on(unit, units):
    """Why UNIT, when started or enabled, gives something that runs on, given
    the unit files there are (UNITS); None when it does not."""
    if unit.endswith(".socket"):
        return "which listens"
    if not unit.endswith(".service"):
        return None
    if unit not in units:
        return "whose unit no package installs"
    if service_type(units[unit]) in ("oneshot", "masked"):
        return None
    return f"Type={service_type(units[unit])}"


def offenders(scripts, units):
    """What the SCRIPTS (name: text) start that runs on, now or at boot, given
    the unit files there are (UNITS, file name: text): a unit of the same
    name takes the place of an init script."""
    found = []
    for name, script in scripts.items():
        for command, arguments, user in calls(script):
            if user or not arguments:
                continue
            if command in ("invoke-rc.d", "update-rc.d"):
                # A script named by a variable is another package's, restarted
                # when it already runs (libc6's restart after an upgrade).
                if len(arguments) < 2 or arguments[0].startswith("$"):
                    continue
                unit = arguments[0] + ".service"
                if command == "invoke-rc.d" and starts(arguments[1]):
                    if unit not in units:
                        found.append(f"{name} starts the init script {arguments[0]}, which has no unit")
                    elif runs_on(unit, units):
                        found.append(f"{name} starts {unit}, {runs_on(unit, units)}")
                elif command == "update-rc.d" and arguments[1] in ("defaults", "enable") and unit not in units:
                    found.append(f"{name} enables the init script {arguments[0]} at boot, which has no unit")
            elif command in ("deb-systemd-invoke", "systemctl") and starts(arguments[0]):
                for unit in arguments[1:]:
                    if runs_on(unit, units):
                        found.append(f"{name} starts {unit}, {runs_on(unit, units)}")
            elif command in ("deb-systemd-helper", "systemctl") and arguments[0] == "enable":
                for unit in arguments[1:]:
                    if runs_on(unit, units):
                        found.append(f"{name} enables {unit} at boot, {runs_on(unit, units)}")
    return found


def packages_of(lists):
    """The packages of the lists' texts, in order, once each, the init aside."""
    names = []
    for text in lists:
        for name in text.split():
            if name not in names and name not in NOT_CHECKED:
                names.append(name)
    return names


AUTOSCRIPT = """\
if [ "$1" = "configure" ] || [ "$1" = "abort-upgrade" ] ; then
	if [ -d /run/systemd/system ]; then
		systemctl --system daemon-reload >/dev/null || true
		if [ -n "$2" ]; then
			_dh_action=restart
		else
			_dh_action=start
		fi
		deb-systemd-invoke $_dh_action {units} >/dev/null || true
	fi
fi
"""
INIT_AUTOSCRIPT = """\
	if [ -z "${DPKG_ROOT:-}" ] && [ -x "/etc/init.d/daemon" ]; then
		update-rc.d daemon defaults >/dev/null
		invoke-rc.d --skip-systemd-native daemon $_dh_action || exit 1
	fi
"""
ENABLE_AUTOSCRIPT = """\
if [ "$1" = "configure" ] || [ "$1" = "abort-upgrade" ] ; then
	deb-systemd-helper unmask '{unit}' >/dev/null || true
	if deb-systemd-helper --quiet was-enabled '{unit}'; then
		deb-systemd-helper enable '{unit}' >/dev/null || true
	else
		deb-systemd-helper update-state '{unit}' >/dev/null || true
	fi
fi
"""
DAEMON = "[Unit]\nDescription=a daemon\n\n[Service]\nExecStart=/usr/bin/daemon\n\n[Install]\nWantedBy=multi-user.target\n"
ONESHOT = "[Unit]\nDescription=one run\n\n[Service]\nType=oneshot\nExecStart=/usr/bin/job\n"
TIMER = "[Timer]\nOnCalendar=daily\n"

# What made-up scripts start, by what they hold: (what, scripts, units, how
# many offenders).
CASES = [
    ("debhelper's start of a daemon", {"postinst": AUTOSCRIPT.format(units="'daemon.service'")},
     {"daemon.service": DAEMON}, 1),
    ("debhelper's start of a oneshot service and its timer",
     {"postinst": AUTOSCRIPT.format(units="'job.service' 'job.timer'")}, {"job.service": ONESHOT, "job.timer": TIMER}, 0),
    ("a oneshot service and a daemon in one call",
     {"postinst": AUTOSCRIPT.format(units="'job.service' 'daemon.service'")},
     {"job.service": ONESHOT, "daemon.service": DAEMON}, 1),
    ("a timer alone", {"postinst": AUTOSCRIPT.format(units="'job.timer'")}, {"job.timer": TIMER}, 0),
    ("a start in the preinst, double quotes, Type=notify",
     {"preinst": 'deb-systemd-invoke start "daemon.service"\n'},
     {"daemon.service": DAEMON.replace("[Service]\n", "[Service]\nType=notify\n")}, 1),
    ("Type=oneshot given, then Type=simple",
     {"postinst": "deb-systemd-invoke restart job.service\n"},
     {"job.service": ONESHOT + "Type=simple\n"}, 1),
    ("Type=oneshot outside [Service]", {"postinst": "deb-systemd-invoke start daemon.service\n"},
     {"daemon.service": "[Unit]\nType=oneshot\n" + DAEMON}, 1),
    ("a restart split over two lines", {"postinst": "deb-systemd-invoke restart \\\n    daemon.service\n"},
     {"daemon.service": DAEMON}, 1),
    ("systemctl reload-or-restart", {"postinst": "[ -d /run/systemd/system ] && systemctl reload-or-restart daemon.service\n"},
     {"daemon.service": DAEMON}, 1),
    ("try-restart, stop and reload start nothing",
     {"postinst": "deb-systemd-invoke try-restart 'daemon.service' >/dev/null || true\n"
                  "deb-systemd-invoke stop daemon.service\ninvoke-rc.d daemon reload || true\n"},
     {"daemon.service": DAEMON}, 0),
    ("a daemon enabled at boot, after an optional option",
     {"postinst": 'systemctl ${DPKG_ROOT:+--root="$DPKG_ROOT"} enable daemon.service || true\n'},
     {"daemon.service": DAEMON}, 1),
    ("debhelper's enable of a daemon", {"postinst": ENABLE_AUTOSCRIPT.format(unit="daemon.service")},
     {"daemon.service": DAEMON}, 1),
    ("debhelper's enable of a timer", {"postinst": ENABLE_AUTOSCRIPT.format(unit="job.timer")},
     {"job.timer": TIMER, "job.service": ONESHOT}, 0),
    ("a socket enabled for users' sessions (gpg-agent's)",
     {"postinst": "deb-systemd-helper --user enable 'agent.socket' >/dev/null || true\n"}, {}, 0),
    ("a socket enabled at boot", {"postinst": "deb-systemd-helper enable 'daemon.socket' >/dev/null || true\n"},
     {"daemon.socket": "[Socket]\n"}, 1),
    ("a start in a comment", {"postinst": "# deb-systemd-invoke start daemon.service\n"}, {"daemon.service": DAEMON}, 0),
    ("a service the package does not install", {"postinst": "deb-systemd-invoke start other.service\n"}, {}, 1),
    ("a socket", {"postinst": AUTOSCRIPT.format(units="'daemon.socket'")}, {"daemon.socket": "[Socket]\n"}, 1),
    ("an init script and its daemon's unit",
     {"postinst": INIT_AUTOSCRIPT + AUTOSCRIPT.format(units="'daemon.service'")}, {"daemon.service": DAEMON}, 2),
    ("an init script alone, enabled at boot and started", {"postinst": INIT_AUTOSCRIPT}, {}, 2),
    ("an init script enabled at boot, named by a variable", {"postinst": "update-rc.d $name defaults\n"}, {}, 0),
    ("an init script with a oneshot unit", {"postinst": INIT_AUTOSCRIPT}, {"daemon.service": ONESHOT}, 0),
    ("an init script whose unit is masked", {"postinst": INIT_AUTOSCRIPT}, {"daemon.service": MASKED}, 0),
    ("debhelper's start of a masked unit", {"postinst": AUTOSCRIPT.format(units="'daemon.service'")},
     {"daemon.service": MASKED}, 0),
    ("a restart of running services named by a variable",
     {"postinst": "for service in $services; do\n  invoke-rc.d ${service} restart >/dev/null 2>&1\ndone\n"}, {}, 0),
]

# Install lines of a made-up document: (what, text, [(options, lists)]).
LINE_CASES = [
    ("the README's two lines",
     "```sh\napt-get update\napt-get install -y --no-upgrade --no-install-recommends $(cat packaging/debian-build-deps)\n```\n"
     "```sh\n# once\napt-get install -y --no-upgrade $(cat packaging/debian-test-deps)\n```\n",
     [(["--no-upgrade", "--no-install-recommends"], ["packaging/debian-build-deps"]),
      (["--no-upgrade"], ["packaging/debian-test-deps"])]),
    ("both lists on one line, after an update",
     "```sh\napt-get update && apt-get install -y $(cat packaging/debian-build-deps packaging/debian-test-deps)\n```\n",
     [([], ["packaging/debian-build-deps", "packaging/debian-test-deps"])]),
    ("in sudo sh -c",
     "```sh\nsudo sh -c 'apt-get update && apt-get install -y $(cat packaging/debian-build-deps)'\n```\n",
     [([], ["packaging/debian-build-deps"])]),
    ("the fleet list and a line outside a code block are not the lines checked",
     "apt-get install $(cat packaging/debian-test-deps)\n"
     "```sh\napt-get install -y --no-install-recommends $(cat packaging/debian-fleet-deps)\n```\n", []),
]


def install_lines(text):
    """(line number, options, lists) of every apt-get install in a sh code block
    of a document that installs lists of LISTS, with its options (-y, -q
    aside)."""
    found, block = [], False
    for number, line in enumerate(text.split("\n"), 1):
        if line.startswith("```"):
            block = line.strip() == "```sh"
            continue
        if not block:
            continue
        for match in re.finditer(r"apt-get install((?:\s+-[-\w=]+)*)\s+\$\(cat ([^)]*)\)", line):
            lists = match.group(2).split()
            if lists and all(name in LISTS for name in lists):
                options = [o for o in match.group(1).split() if not re.fullmatch(r"-[yq]+|--yes|--quiet", o)]
                found.append((number, options, lists))
    return found


def simulated(output):
    """{package: version} of what apt-get's simulation would install."""
    return dict(re.findall(r"^Inst (\S+) (?:\[[^]]*\] )?\((\S+) ", output, re.M))


def self_test():
    failed = []
    for what, scripts, units, count in CASES:
        found = offenders(scripts, units)
        if len(found) != count:
            failed.append(f"made up, {what}: {found!r}, expected {count} offenders")
    for what, text, expected in LINE_CASES:
        found = [(options, lists) for _, options, lists in install_lines(text)]
        if found != expected:
            failed.append(f"made-up install lines, {what}: {found!r}, expected {expected!r}")
    inst = ("Inst libc6 (2.36-9+deb12u10 Debian:12.11/stable [amd64])\n"
            "Inst cmake [3.25.1-1] (3.25.1-1+b1 Debian:12.11/stable [amd64]) []\nConf libc6 (2.36-9 Debian [amd64])\n")
    if simulated(inst) != {"libc6": "2.36-9+deb12u10", "cmake": "3.25.1-1+b1"}:
        failed.append(f"a made-up simulation: {simulated(inst)!r}")
    lists = packages_of(["cmake\nmake\n\n", "systemd\ncurl\nmake\n"])
    if lists != ["cmake", "make", "curl"]:
        failed.append(f"the packages of made-up lists: {lists!r}")
    return failed


ADMIN_DIRECTORY = "/var/lib/dpkg"


def installed_packages():
    """{package: version} of every package installed on the host."""
    done = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}|${Package}|${Version}\n"],
                          capture_output=True, text=True, check=True)
    found = {}
    for line in done.stdout.split("\n"):
        status, _, rest = line.partition("|")
        if status.startswith("ii"):
            package, _, version = rest.partition("|")
            found[package] = version
    return found


def installed(packages):
    """{package: (scripts, units)} of installed PACKAGES: their maintainer
    scripts (from dpkg's database) and unit files, a unit linked to
    /dev/null as MASKED. One dpkg-query for the files of all."""
    done = subprocess.run(["dpkg-query", "-L", *packages], capture_output=True, text=True, check=True)
    # One list a package, in the order asked, a blank line between two.
    lists = done.stdout.rstrip("\n").split("\n\n")
    if len(lists) != len(packages):
        raise SystemExit(f"dpkg-query -L gave {len(lists)} lists for {len(packages)} packages")
    found = {}
    info = os.path.join(ADMIN_DIRECTORY, "info")
    names = os.listdir(info)
    for package, files in zip(packages, lists):
        scripts = {}
        for name in names:
            base, _, script = name.rpartition(".")
            if script in SCRIPTS and base.split(":", 1)[0] == package:
                with open(os.path.join(info, name), encoding="utf-8", errors="replace") as f:
                    scripts[name] = f.read()
        units = {}
        for path in files.split("\n"):
            if not path.startswith(UNIT_DIRECTORIES):
                continue
            if os.path.islink(path) and os.readlink(path) == "/dev/null":
                units[os.path.basename(path)] = MASKED
            elif os.path.isfile(path):
                with open(path, encoding="utf-8", errors="replace") as f:
                    units[os.path.basename(path)] = f.read()
        found[package] = (scripts, units)
    return found


def unpacked(deb):
    """The maintainer scripts and unit files of a package file."""
    def members(option):
        done = subprocess.run(["dpkg-deb", option, deb], capture_output=True, check=True)
        return tarfile.open(fileobj=io.BytesIO(done.stdout))

    scripts, units = {}, {}
    with members("--ctrl-tarfile") as control:
        for member in control.getmembers():
            name = os.path.basename(member.name)
            if member.isfile() and name in SCRIPTS:
                scripts[name] = control.extractfile(member).read().decode("utf-8", "replace")
    aliases = {}
    with members("--fsys-tarfile") as files:
        for member in files.getmembers():
            path = "/" + member.name.lstrip("./")
            if not path.startswith(UNIT_DIRECTORIES):
                continue
            if member.issym() and member.linkname == "/dev/null":
                units[os.path.basename(path)] = MASKED
            elif member.issym():
                aliases[os.path.basename(path)] = os.path.basename(member.linkname)
            elif member.isfile():
                units[os.path.basename(path)] = files.extractfile(member).read().decode("utf-8", "replace")
    # An alias is the unit it names, when the package installs it.
    units.update({alias: units[target] for alias, target in aliases.items() if target in units})
    return scripts, units


def fetched(package, version, folder):
    """The package file of PACKAGE=VERSION in FOLDER, fetched with apt-get
    download when it is not there yet; None when it cannot be."""
    os.makedirs(folder, exist_ok=True)
    quoted = version.replace(":", "%3a")
    def there():
        for name in os.listdir(folder):
            if name.startswith(f"{package}_{quoted}_") and name.endswith(".deb"):
                return os.path.join(folder, name)
        return None

    if there() is None:
        subprocess.run(["apt-get", "download", "-q", f"{package}={version}"], cwd=folder,
                       capture_output=True, text=True)
    return there()


def main():
    source, build = (os.path.abspath(a) for a in sys.argv[1:3])
    failed = self_test()
    if failed:
        for failure in failed:
            print(f"FAILED: {failure}")
        return 1
    print(f"ok: {len(CASES)} made-up scripts, {len(LINE_CASES)} made-up documents")
    for tool in ("dpkg-query", "apt-get", "dpkg-deb"):
        if subprocess.run(["sh", "-c", f"command -v {tool}"], capture_output=True).returncode != 0:
            print(f"skipped: {tool} is not installed (not a Debian host)")
            return SKIP

    def read(name):
        with open(os.path.join(source, name), encoding="utf-8") as f:
            return f.read()

    on_host = installed_packages()
    for package in packages_of([read(FLEET_LIST)]):
        if package not in on_host:
            print(f"{package}: not installed, so its scripts are not read")
        elif not offenders(*installed([package])[package]):
            print(f"FAILED: {package}, of {FLEET_LIST}: its start of a server was not found")
            return 1
        else:
            print(f"{package}: starts a server, as expected")

    # What each install line would install on a fresh tree: an empty package
    # database of its own, the host's package lists and apt configuration.
    work = os.path.join(build, "package-lists")
    os.makedirs(work, exist_ok=True)
    status = os.path.join(work, "empty-status")
    open(status, "w").close()
    architecture = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                                  check=True).stdout.strip()
    lines = [(document, number, options, lists)
             for document in DOCUMENTS for number, options, lists in install_lines(read(document))]
    if not any(document == "README.md" for document, *_ in lines):
        print(f"FAILED: no install line of {' or '.join(LISTS)} in README.md")
        return 1
    brought = {}   # package: (version, the first line that installs it)
    for document, number, options, lists in lines:
        names = packages_of([read(name) for name in lists]) + sorted(NOT_CHECKED & set(" ".join(
            read(name) for name in lists).split()))
        done = subprocess.run(["apt-get", "install", "--simulate", "-q", *options,
                               "-o", f"Dir::State::status={status}", "-o", f"APT::Architectures={architecture}",
                               "-o", "Debug::NoLocking=1", *names], capture_output=True, text=True)
        if done.returncode != 0 and "Unable to locate package" in done.stderr:
            print(f"skipped: {document}:{number}: apt knows no such packages; its lists are empty or old (apt-get"
                  f" update): {done.stderr.strip().splitlines()[0]}")
            return SKIP
        if done.returncode != 0:
            print(f"FAILED: {document}:{number}: apt-get's simulation failed: {done.stderr.strip()}")
            return 1
        packages = simulated(done.stdout)
        print(f"{document}:{number}: apt-get install {' '.join(options)} $(cat {' '.join(lists)}) installs "
              f"{len(packages)} packages on a fresh tree")
        for package, version in packages.items():
            brought.setdefault(package, (version, f"{document}:{number}"))

    missing = []
    same = sorted(p for p, (version, _) in brought.items() if on_host.get(p) == version)
    contents = installed(same)
    for package, (version, where) in sorted(brought.items()):
        if package in contents:
            continue
        deb = fetched(package, version, os.path.join(work, "debs"))
        if deb is None:
            missing.append(f"{package}={version}")
            continue
        contents[package] = unpacked(deb)
    read_from = {"host": len(same), "package file": len(contents) - len(same)}
    # A unit of any package counts, a package's own first: systemd masks init
    # scripts it replaces (x11-common's), and a unit takes the place of the
    # init script of its name.
    every_unit = {name: unit for _, units in contents.values() for name, unit in units.items()}
    for package, (scripts, units) in sorted(contents.items()):
        if package in NOT_CHECKED:
            continue
        for offender in offenders(scripts, {**every_unit, **units}):
            failed.append(f"{package} {brought[package][0]}, installed by {brought[package][1]}: {offender}")
    for failure in dict.fromkeys(failed):
        print(f"FAILED: {failure} (a package that starts a server does not belong in what the install lines"
              " bring)")
    if failed:
        return 1
    print(f"read: {read_from['host']} from the host's package database, {read_from['package file']} from their"
          f" package files in {os.path.join(work, 'debs')}; {', '.join(sorted(NOT_CHECKED))} read for its units"
          " only")
    if missing:
        print(f"skipped: cannot fetch, so not checked: {' '.join(missing)} (Debian's archive not reachable?)")
        return SKIP
    print("ok: nothing the install lines bring to a fresh tree starts a service that runs on")
    return 0


if __name__ == "__main__":
    sys.exit(main())
