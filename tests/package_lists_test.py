# SPDX-License-Identifier: MIT
"""The quick start's install lines start no server.

    package_lists_test.py SOURCE

Reads the installed maintainer scripts (preinst, postinst) of every package
of packaging/debian-build-deps and packaging/debian-test-deps, systemd (the
init) aside, and fails when one of them starts a service that runs on: a
.service that is not Type=oneshot in the unit file the package installs, a
.socket, or an init script with no such unit. A start is a call of
deb-systemd-invoke or systemctl with start, restart, reload-or-restart or a
variable for the action (debhelper's $_dh_action, which is start or
restart), or of invoke-rc.d with one of those for its script.

First runs the same checks on a table of made-up scripts and units and, where
the packages of packaging/debian-fleet-deps are installed, on theirs, which
start servers and must be found to. Checks every installed package of the
lists, then exits 77 naming those that are not installed, if any (the
README's install lines install them all).
"""
import os
import re
import shlex
import subprocess
import sys

SKIP = 77
# The init itself: its units are the system's.
NOT_CHECKED = {"systemd"}
LISTS = ("packaging/debian-build-deps", "packaging/debian-test-deps")
# Servers, kept out of the lists above.
FLEET_LIST = "packaging/debian-fleet-deps"
SCRIPTS = ("preinst", "postinst")
UNIT_DIRECTORIES = ("/lib/systemd/system/", "/usr/lib/systemd/system/", "/etc/systemd/system/")
STARTING = {"start", "restart", "reload-or-restart"}
OPTION = re.compile(r"-|\$\{\w+:\+-")


def calls(script):
    """The (command, arguments) of every call of deb-systemd-invoke, systemctl or
    invoke-rc.d in a shell script, the arguments up to the first operator or
    redirection."""
    found = []
    for line in script.replace("\\\n", " ").split("\n"):
        if line.lstrip().startswith("#"):
            continue
        for match in re.finditer(r"(?:^|[\s;&|(])(deb-systemd-invoke|systemctl|invoke-rc\.d)\s", line):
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
            found.append((match.group(1), [a for a in arguments if not OPTION.match(a)]))
    return found


def starts(action):
    return action in STARTING or action.startswith("$")


def service_type(unit):
    """The Type= of a unit file's [Service] section (the last one given); simple
    when none is."""
    kind, section = "simple", None
    for line in unit.split("\n"):
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            section = line
        elif section == "[Service]" and line.startswith("Type="):
            kind = line[len("Type="):].strip()
    return kind


def offenders(scripts, units):
    """What the SCRIPTS (name: text) start that runs on, given the unit files
    the package installs (UNITS, file name: text)."""
    found = []
    for name, script in scripts.items():
        for command, arguments in calls(script):
            if command == "invoke-rc.d":
                if len(arguments) < 2 or not starts(arguments[1]):
                    continue
                started = [arguments[0] + ".service"]
                if started[0] not in units:
                    found.append(f"{name} starts the init script {arguments[0]}, which has no unit of the package")
                    continue
            else:
                if not arguments or not starts(arguments[0]):
                    continue
                started = arguments[1:]
            for unit in started:
                if unit.endswith(".socket"):
                    found.append(f"{name} starts {unit}, which listens")
                elif unit.endswith(".service"):
                    if unit not in units:
                        found.append(f"{name} starts {unit} ({command}), whose unit the package does not install")
                    elif service_type(units[unit]) != "oneshot":
                        found.append(f"{name} starts {unit}, Type={service_type(units[unit])}")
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
    ("an enable after an optional option",
     {"postinst": 'systemctl ${DPKG_ROOT:+--root="$DPKG_ROOT"} enable daemon.service || true\n'},
     {"daemon.service": DAEMON}, 0),
    ("a start in a comment", {"postinst": "# deb-systemd-invoke start daemon.service\n"}, {"daemon.service": DAEMON}, 0),
    ("a service the package does not install", {"postinst": "deb-systemd-invoke start other.service\n"}, {}, 1),
    ("a socket", {"postinst": AUTOSCRIPT.format(units="'daemon.socket'")}, {"daemon.socket": "[Socket]\n"}, 1),
    ("an init script and its daemon's unit",
     {"postinst": INIT_AUTOSCRIPT + AUTOSCRIPT.format(units="'daemon.service'")}, {"daemon.service": DAEMON}, 2),
    ("an init script alone", {"postinst": INIT_AUTOSCRIPT}, {}, 1),
    ("an init script with a oneshot unit", {"postinst": INIT_AUTOSCRIPT}, {"daemon.service": ONESHOT}, 0),
]


def self_test():
    failed = []
    for what, scripts, units, count in CASES:
        found = offenders(scripts, units)
        if len(found) != count:
            failed.append(f"made up, {what}: {found!r}, expected {count} offenders")
    lists = packages_of(["cmake\nmake\n\n", "systemd\ncurl\nmake\n"])
    if lists != ["cmake", "make", "curl"]:
        failed.append(f"the packages of made-up lists: {lists!r}")
    return failed


def installed(package):
    """The paths of the package's installed maintainer scripts and files, or
    None when it is not installed."""
    done = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}", package], capture_output=True, text=True)
    if done.returncode != 0 or not done.stdout.startswith("ii"):
        return None
    scripts = {}
    for script in SCRIPTS:
        done = subprocess.run(["dpkg-query", "--control-path", package, script], capture_output=True, text=True)
        for path in done.stdout.split("\n"):
            if path:
                with open(path, encoding="utf-8", errors="replace") as f:
                    scripts[os.path.basename(path)] = f.read()
    done = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True, check=True)
    units = {}
    for path in done.stdout.split("\n"):
        if path.startswith(UNIT_DIRECTORIES) and os.path.isfile(path):
            with open(path, encoding="utf-8", errors="replace") as f:
                units[os.path.basename(path)] = f.read()
    return scripts, units


def main():
    source = os.path.abspath(sys.argv[1])
    failed = self_test()
    if failed:
        for failure in failed:
            print(f"FAILED: {failure}")
        return 1
    print(f"ok: {len(CASES)} made-up cases")
    for tool in ("dpkg-query",):
        if subprocess.run(["sh", "-c", f"command -v {tool}"], capture_output=True).returncode != 0:
            print(f"skipped: {tool} is not installed (not a Debian host)")
            return SKIP
    def read(name):
        with open(os.path.join(source, name), encoding="utf-8") as f:
            return f.read()

    for package in packages_of([read(FLEET_LIST)]):
        found = installed(package)
        if found is None:
            print(f"{package}: not installed, so its scripts are not read")
        elif not offenders(*found):
            print(f"FAILED: {package}, of {FLEET_LIST}: its start of a server was not found")
            return 1
        else:
            print(f"{package}: starts a server, as expected")
    texts = [read(name) for name in LISTS]
    missing = []
    for package in packages_of(texts):
        found = installed(package)
        if found is None:
            missing.append(package)
            continue
        scripts, units = found
        for offender in offenders(scripts, units):
            failed.append(f"{package}: {offender}")
        print(f"{package}: {', '.join(sorted(scripts)) or 'no scripts'} checked")
    for failure in failed:
        print(f"FAILED: {failure} (a package that starts a server does not belong in {' or '.join(LISTS)})")
    if failed:
        return 1
    if missing:
        print(f"skipped: not installed, so not checked: {' '.join(missing)} (the README's install lines install them)")
        return SKIP
    print("ok: no package of the lists starts a service that runs on")
    return 0


if __name__ == "__main__":
    sys.exit(main())
