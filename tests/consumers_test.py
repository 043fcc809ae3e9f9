# SPDX-License-Identifier: MIT
"""The programs that read a report, on a report taken while hostile processes run.

    consumers_test.py SOURCE BUILD [--cgroups]

Starts its own hostile processes: names with '"', carriage return, newline,
tab, escape, DEL, commas, bytes that are not UTF-8, an empty name and "NA";
copies of sleep at paths with '"' and with ',' and '"'; with --cgroups (root,
a writable unified hierarchy) also processes in a group named with '"', '\\r'
and '\\t', in a group named with ',' and '"', and in the root group. Then it
takes one report with the README's command and checks

- the shape of every line and the line of each of its own processes;
- the loading snippets (csv in README.md, pandas, sqlite3 and awk in
  doc/loading.md), taken between their marker comments: each loads one row
  per line of 17 fields, sets the others aside, and finds every own process
  by Pid (the sqlite3 snippet twice on one database, which must give the
  same tables);
  the pandas snippet also on made-up reports with lines of more than 17
  fields among their first lines;
- the examples: the awk and sqlite3 totals agree with each other, with totals
  computed here from the lines of 17 fields and, for the own groups, with a
  count from /proc; lines of more than 17 fields are counted as set aside,
  never given to a group; top_pss.sh and watch_process.sh.

Asserts nothing about processes it did not start beyond the shape of their
lines. Exits 77 when something it needs is missing (pandas, sqlite3, awk;
with --cgroups: root or a writable unified hierarchy), 1 when a check fails.
"""
import codecs
import ctypes
import json
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile

# The modules imported from the source directory (this one's and the examples')
# leave no compiled copies there.
sys.dont_write_bytecode = True
from report_format import HEADER, safe  # noqa: E402

SKIP = 77
COUNTER = re.compile(rb"-1|0|[1-9][0-9]*")
NUMBER = re.compile(rb"0|[1-9][0-9]*")
SET_ASIDE = re.compile(r"^(?:(\S+): )?lines of more than 17 fields set aside: ([0-9]+)$")

# Names the processes give themselves (at most 15 bytes).
HOSTILE_NAMES = [
    b'"x',               # a quote that opens a quoted field and never closes it
    b'q"x',
    b'cr\rx',
    b'nl\nx',           # shown up to the newline
    b'tab\tx',
    b'esc\x1b[1m',
    b'del\x7fx',
    b'ctl\x01\x1f',
    b'co,mma',
    b'1,1,1,1,forged',   # commas that try to look like counters
    b'nu\xff\xfe8',      # not UTF-8
    b'cut\xc3',          # the first byte of a two-byte character, then the comma
    'é€'.encode(),      # UTF-8, kept as it is
    b'csi\xc2\x9b[2J',   # a C1 control, CSI
    b'ff\xff',
    ('a' + '中' * 5).encode(),  # 16 bytes, cut by the kernel inside the last character
    b'',
    b'NA',
    b'nan',
]

PR_SET_NAME = 15
TASK_COMM_MAX = 15   # the kernel keeps this many bytes of a name
PR_SET_PDEATHSIG = 1
libc = ctypes.CDLL(None, use_errno=True)

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def text(value):
    """What the Python snippets make of the bytes of a column: a report is UTF-8."""
    return value.decode("utf-8")


def skip(reason):
    print(f"skipped: {reason}")
    sys.exit(SKIP)


class Own:
    """One process this test started, and the line it must have."""

    def __init__(self, label, pid, comm):
        self.label = label
        self.pid = pid
        self.comm = comm   # bytes it named itself with (or exec gave it)
        self.cgroup = b""
        self.exe = b""

    def settle(self):
        """Reads what the report must show from /proc, after any move."""
        with open(f"/proc/{self.pid}/cgroup", "rb") as f:
            for line in f.read().split(b"\n"):
                if line.startswith(b"0::/"):
                    self.cgroup = line[4:]
        self.exe = os.readlink(f"/proc/{self.pid}/exe".encode())

    def fields(self):
        """Columns 10 to 13 and 17 as the report must write them. The kernel's comm
        file ends the name with a newline: the tool shows a name up to its first
        newline (as RealProc.NamesAreShownAsTheProcessSetThem expects)."""
        comm = self.comm.split(b"\n")[0][:TASK_COMM_MAX]
        return safe(self.cgroup), b"1", str(self.pid).encode(), safe(comm), safe(self.exe)

    def wide(self):
        cgroup, _, _, comm, exe = self.fields()
        return b"," in cgroup + comm + exe

    def middle(self):
        """The part of its line from Cgroup to Comm, with the commas around it."""
        return b"," + b",".join(self.fields()[:4]) + b","


class Processes:
    def __init__(self, work):
        self.work = work
        self.own = []
        self.forked = []
        self.execed = []
        self.groups = []   # made here; removed after the processes end
        hold_read, self.hold = os.pipe()   # the children wait until this closes
        self.hold_read = hold_read

    def fork_named(self, label, name):
        ready_read, ready_write = os.pipe()
        pid = os.fork()
        if pid == 0:
            try:
                os.close(self.hold)
                os.close(ready_read)
                libc.prctl(PR_SET_PDEATHSIG, int(signal.SIGKILL), 0, 0, 0)
                libc.prctl(PR_SET_NAME, ctypes.c_char_p(name), 0, 0, 0)
                os.write(ready_write, b"r")
                os.read(self.hold_read, 1)
            finally:
                os._exit(0)
        os.close(ready_write)
        ready = os.read(ready_read, 1)
        os.close(ready_read)
        if ready != b"r":
            raise RuntimeError(f"child {label} did not start")
        self.forked.append(pid)
        own = Own(label, pid, name)
        self.own.append(own)
        return own

    def exec_copy(self, label, directory):
        """A copy of sleep at DIRECTORY/sleep; Popen returns once exec has happened."""
        directory = os.path.join(self.work, directory)
        os.makedirs(directory)
        path = os.path.join(directory, "sleep")
        shutil.copy(shutil.which("sleep") or "/bin/sleep", path)
        child = subprocess.Popen(
            [path, "infinity"], stdin=subprocess.DEVNULL,
            preexec_fn=lambda: libc.prctl(PR_SET_PDEATHSIG, int(signal.SIGKILL), 0, 0, 0))
        self.execed.append(child)
        own = Own(label, child.pid, b"sleep")
        self.own.append(own)
        return own

    def end(self):
        os.close(self.hold)
        for child in self.execed:
            child.kill()
            child.wait()
        for pid in self.forked:
            os.waitpid(pid, 0)
        for group in reversed(self.groups):
            try:
                os.rmdir(group)
            except OSError as error:
                failures.append(f"cannot remove group {group!r}: {error}")


def unified_mount():
    with open("/proc/self/mountinfo", "rb") as f:
        for line in f:
            fields = line.split()
            if b"-" in fields:
                at = fields.index(b"-")
                if at + 1 < len(fields) and fields[at + 1] == b"cgroup2":
                    return fields[4].decode()
    return None


def make_group(processes, mount, names):
    """Makes the first name of NAMES the kernel accepts; returns its path."""
    for name in names:
        path = os.path.join(mount, name)
        try:
            os.mkdir(path)
        except OSError as error:
            last = error
            continue
        processes.groups.append(path)
        return path
    raise last


def move(own, group):
    with open(os.path.join(group, "cgroup.procs"), "w") as f:
        f.write(f"{own.pid}\n")


def start_cgroups(processes):
    """Own groups: returns the processes of the group without a comma, those of the
    group with one, and a message when they cannot be made."""
    if os.geteuid() != 0:
        return None, None, "not root: no control group can be made"
    mount = unified_mount()
    if mount is None:
        return None, None, "no cgroup2 hierarchy is mounted"
    stem = f"pmr-consumers-{os.getpid()}"
    try:
        quoted = make_group(processes, mount, [f'{stem}-a"q\rc\tx', f'{stem}-a"q\tx', f'{stem}-a"qx'])
        comma = make_group(processes, mount, [f'{stem}-b,db"\rx', f'{stem}-b,db"x'])
    except OSError as error:
        return None, None, f"the unified hierarchy at {mount} cannot be written: {error}"
    in_quoted = [processes.fork_named(f"in quoted group {i}", b"grouped") for i in range(3)]
    in_comma = [processes.fork_named(f"in comma group {i}", b"commagroup") for i in range(2)]
    for own in in_quoted:
        move(own, quoted)
    for own in in_comma:
        move(own, comma)
    move(processes.fork_named("in the root group", b"rooted"), mount)
    return in_quoted, in_comma, None


def count_in_proc(group):
    """Processes whose unified group is GROUP (a path under the root), from /proc."""
    wanted = b"0::/" + group.encode()
    count = 0
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/cgroup", "rb") as f:
                    count += wanted in f.read().split(b"\n")
            except OSError:
                pass
    return count


# Where the loading snippets are: the report and the csv module in the
# README, the others in the fuller text it links to.
SNIPPET_FILES = {"report": "README.md", "csv": "README.md",
                 "pandas": "doc/loading.md", "sqlite3": "doc/loading.md", "awk": "doc/loading.md"}


def snippets(source):
    """The code blocks between <!-- loading:NAME --> and <!-- /loading:NAME -->,
    each from its file of SNIPPET_FILES."""
    found = {}
    for name, path in SNIPPET_FILES.items():
        with open(os.path.join(source, path), encoding="utf-8") as f:
            text = f.read()
        blocks = re.findall(rf"<!-- loading:{name} -->\n```\w*\n(.*?)```\n<!-- /loading:{name} -->", text, re.S)
        if len(blocks) != 1:
            print(f"FAILED: {path} has {len(blocks)} loading:{name} snippets between marker comments, not one")
            sys.exit(1)
        found[name] = blocks[0]
    return found


def run(command, cwd, stdin=None, env=None):
    return subprocess.run(command, cwd=cwd, stdin=stdin, capture_output=True, env=env)


def python_with(module, candidates):
    for python in candidates:
        if python and run([python, "-c", f"import {module}"], cwd="/").returncode == 0:
            return python
    return None


def check_report(report, own):
    """The shape of every line, and the line of each own process. Returns the lines."""
    check(report.endswith(b"\n"), "the report does not end with a newline")
    lines = report.split(b"\n")[:-1]
    check(lines[:1] == [HEADER], f"header {lines[:1]!r}")
    try:
        decoded = report.decode("utf-8")
    except UnicodeDecodeError as error:
        check(False, f"the report is not UTF-8: {error}")
    else:
        for number, line in enumerate(decoded.split("\n")[:-1], 1):
            controls = sorted({hex(ord(c)) for c in line if ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F})
            check(not controls, f"line {number} holds the control characters {controls}: {line!r}")
    for number, line in enumerate(lines[1:], 2):
        bad = sorted({chr(b) for b in line if b < 0x20 or b in (0x22, 0x7F)})
        check(not bad, f"line {number} holds {bad!r}: {line!r}")
        fields = line.split(b",")
        check(len(fields) >= 17 and all(COUNTER.fullmatch(f) for f in fields[:9]),
              f"line {number} has not 17 fields or more, the first nine counters: {line!r}")
    by_pid = {}
    for line in lines[1:]:
        fields = line.split(b",")
        if len(fields) == 17:
            by_pid.setdefault(fields[11], []).append(fields)
    for process in own:
        cgroup, threads, pid, comm, exe = process.fields()
        if process.wide():
            found = [line for line in lines if process.middle() in line and line.endswith(b"," + exe)]
        else:
            found = [b",".join(f) for f in by_pid.get(pid, [])
                     if (f[9], f[10], f[12], f[16]) == (cgroup, threads, comm, exe)]
        check(len(found) == 1, f"{process.label} (pid {process.pid}): {len(found)} lines, "
              f"expected cgroup {cgroup!r} comm {comm!r} exe {exe!r}; "
              f"lines of that pid: {by_pid.get(pid)!r}")
    return lines


def check_loaded(loader, own, loaded, set_aside, lines, convert):
    """LOADED maps Pid to (Cgroup, Comm, Exe) as the loader gives them; SET_ASIDE is
    the loader's set-aside lines, joined back, or only their number (None)."""
    narrow = sum(1 for line in lines[1:] if line.count(b",") == 16)
    wide = len(lines) - 1 - narrow
    count = set_aside if isinstance(set_aside, int) else len(set_aside)
    print(f"{loader}: {len(loaded)} rows loaded, {count} set aside, of {len(lines) - 1} "
          f"process lines ({narrow} of 17 fields)")
    check(len(loaded) == narrow, f"{loader}: {len(loaded)} rows loaded from {narrow} lines of 17 fields")
    check(count == wide, f"{loader}: {count} lines set aside of {wide} of more than 17 fields")
    for process in own:
        cgroup, _, pid, comm, exe = process.fields()
        if process.wide():
            check(int(pid) not in loaded, f"{loader}: {process.label}, a line of more than 17 "
                  f"fields, loaded as pid {pid!r}: {loaded.get(int(pid))!r}")
            if not isinstance(set_aside, int):
                middle, tail = convert(process.middle()), convert(b"," + exe)
                found = [line for line in set_aside if middle in line and line.endswith(tail)]
                check(len(found) == 1, f"{loader}: {process.label} is {len(found)} times among the "
                      f"lines set aside: {set_aside!r}")
        else:
            expected = (convert(cgroup), convert(comm), convert(exe))
            check(loaded.get(int(pid)) == expected,
                  f"{loader}: {process.label} (pid {pid.decode()}) loaded as "
                  f"{loaded.get(int(pid))!r}, expected {expected!r}")


def set_aside_count(loader, err):
    """The count a snippet or example prints on standard error, 0 when it prints none."""
    message = err.decode(errors="replace").strip()
    if not message:
        return 0
    match = SET_ASIDE.match(message)
    if not check(match is not None, f"{loader}: unexpected standard error {message!r}"):
        return -1
    check(match.group(1) in (None, loader), f"{loader}: message names {match.group(1)!r}")
    return int(match.group(2))


def run_snippet(work, python, code, name):
    """Runs a README snippet that ends by writing NAME.json; its content, or
    None when the snippet failed or wrote to standard error."""
    done = run([python, "-c", code], cwd=work)
    if not check(done.returncode == 0 and not done.stderr, f"{name} snippet: {done.stderr.decode(errors='replace')}"):
        return None
    with open(os.path.join(work, f"{name}.json")) as f:
        return json.load(f)


# Loads a report with pandas' and the csv module's defaults; prints the rows'
# Pid, Comm and Exe as JSON.
DEFAULT_LOADERS = {
    "pandas.read_csv": "import json, sys, pandas\n"
                       "r = pandas.read_csv(sys.argv[1])\n"
                       "print(json.dumps([[int(p), c, e] for p, c, e in zip(r['Pid'], r['Comm'], r['Exe'])]))\n",
    "csv.reader": "import csv, json, sys\n"
                  "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))[1:]\n"
                  "print(json.dumps([[int(r[11]), r[12], r[16]] for r in rows]))\n",
}


def load_defaults(work, python, lines, own):
    """The header and the lines of the own processes whose names are not UTF-8 or
    hold a C1 control (no field of theirs holds a comma) load whole with
    pandas.read_csv(path) and csv.reader with their defaults."""
    def undecodable(value):
        try:
            return any(0x80 <= ord(c) <= 0x9F for c in value.decode("utf-8"))
        except UnicodeDecodeError:
            return True

    chosen = [p for p in own if not p.wide() and (undecodable(p.comm[:TASK_COMM_MAX]) or undecodable(p.exe))]
    check(len(chosen) >= 6, f"{len(chosen)} own processes with names not UTF-8 or with a C1 control")
    pids = {str(p.pid).encode() for p in chosen}
    rows = [line for line in lines[1:] if line.count(b",") == 16 and line.split(b",")[11] in pids]
    path = os.path.join(work, "not-utf8-names.csv")
    with open(path, "wb") as f:
        f.write(b"\n".join([HEADER] + rows) + b"\n")
    expected = sorted([p.pid, text(p.fields()[3]), text(p.fields()[4])] for p in chosen)
    for loader, code in DEFAULT_LOADERS.items():
        done = run([python, "-c", code, path], cwd=work)
        if check(done.returncode == 0, f"{loader} with its defaults: {done.stderr.decode(errors='replace')}"):
            loaded = sorted(json.loads(done.stdout))
            check(loaded == expected, f"{loader} with its defaults loaded {loaded!r}, expected {expected!r}")
    print(f"defaults: pandas.read_csv and csv.reader loaded the {len(chosen)} processes with names not UTF-8")


def load_csv(work, python, code, own, lines):
    epilogue = ("\nimport json\nwith open('csv.json', 'w') as out:\n"
                "    json.dump({'rows': rows, 'set_aside': set_aside,\n"
                "               'processes': {p: [r['Cgroup'], r['Comm'], r['Exe']] for p, r in processes.items()}}, out)\n")
    result = run_snippet(work, python, code + epilogue, "csv")
    if result is None:
        return
    loaded = {int(p): tuple(v) for p, v in result["processes"].items()}
    check(len(loaded) == len(result["rows"]), "csv: two rows of one pid")
    check_loaded("csv", own, loaded, [",".join(row) for row in result["set_aside"]], lines, text)


def load_pandas(work, python, code, own, lines):
    epilogue = ("\nimport json\nwith open('pandas.json', 'w') as out:\n"
                "    json.dump({'pids': report['Pid'].tolist(),\n"
                "               'text': report[['Cgroup', 'Comm', 'Exe']].values.tolist(),\n"
                "               'dtypes': {c: str(t) for c, t in report.dtypes.items()},\n"
                "               'set_aside': set_aside}, out, default=int)\n")
    result = run_snippet(work, python, code + epilogue, "pandas")
    if result is None:
        return
    for column, kind in result["dtypes"].items():
        wanted = "object" if column in ("Cgroup", "Comm", "Exe") else "int64"
        check(kind == wanted, f"pandas: column {column} is {kind}, not {wanted}")
    # An empty Cgroup (the root group) or a command named NA must stay text.
    not_text = [row for row in result["text"] if not all(isinstance(v, str) for v in row)]
    check(not not_text, f"pandas: values that are not text: {not_text[:5]!r}")
    loaded = {pid: tuple(row) for pid, row in zip(result["pids"], result["text"])}
    check(len(loaded) == len(result["pids"]), "pandas: two rows of one pid")
    check_loaded("pandas", own, loaded, [",".join(row) for row in result["set_aside"]], lines, text)


# Made-up reports for the pandas snippet, by what they hold: the lines of more
# than 17 fields come where a reader that guesses an index from the first lines
# would see them.
PANDAS_REPORTS = [
    ("a wide first line", [b"1,1,1,0,0,0,1,0,0,,1,7,a,b,0,0,0,/bin/ab", b"2,2,2,0,0,0,2,0,0,,1,8,c,0,0,0,/bin/c"]),
    ("a wide second line", [b"1,1,1,0,0,0,1,0,0,,1,7,a,0,0,0,/bin/a", b"2,2,2,0,0,0,2,0,0,,1,8,c,d,0,0,0,/bin/cd",
                            b"3,3,3,0,0,0,3,0,0,,1,9,e,0,0,0,/bin/e"]),
    ("a third line of 34 fields", [b"1,1,1,0,0,0,1,0,0,,1,7,a,0,0,0,/bin/a", b"2,2,2,0,0,0,2,0,0,,1,8,c,0,0,0,/bin/c",
                                   b"3,3,3,0,0,0,3,0,0,,1,9,e,0,0,0,/bin/e" + b"," * 17,
                                   b"4,4,4,0,0,0,4,0,0,,1,10,g,0,0,0,/bin/g"]),
]


def load_pandas_made_up(work, python, code):
    """The pandas snippet on made-up reports: every line of 17 fields loads, in
    order, and every other line is set aside, whole."""
    epilogue = ("\nimport json\nwith open('pandas.json', 'w') as out:\n"
                "    json.dump({'pids': report['Pid'].tolist(), 'set_aside': set_aside}, out, default=int)\n")
    for number, (what, lines) in enumerate(PANDAS_REPORTS):
        directory = os.path.join(work, f"pandas-{number}")
        os.mkdir(directory)
        with open(os.path.join(directory, "report.csv"), "wb") as f:
            f.write(b"\n".join([HEADER] + lines) + b"\n")
        done = run([python, "-c", code + epilogue], cwd=directory)
        if not check(done.returncode == 0 and not done.stderr,
                     f"pandas snippet, {what}: {done.stderr.decode(errors='replace')}"):
            continue
        with open(os.path.join(directory, "pandas.json")) as f:
            result = json.load(f)
        pids = [int(line.split(b",")[11]) for line in lines if line.count(b",") == 16]
        wide = [line.decode() for line in lines if line.count(b",") != 16]
        check((result["pids"], [",".join(row) for row in result["set_aside"]]) == (pids, wide),
              f"pandas snippet, {what}: {result!r}, expected Pids {pids} and set aside {wide!r}")


def load_sqlite3(work, code, own, lines):
    """The snippet run twice on the same database: the second run gives the
    same tables as the first."""
    tables = []
    for attempt in ("first", "second"):
        done = run(["sh", "-c", code], cwd=work)
        if not check(done.returncode == 0 and not done.stderr,
                     f"sqlite3 snippet, {attempt} run: {done.stderr.decode(errors='replace')}"):
            return
        db = sqlite3.connect(os.path.join(work, "report.db"))
        db.text_factory = bytes
        tables.append((db.execute("SELECT Pid, Cgroup, Comm, Exe FROM report ORDER BY rowid").fetchall(),
                       [line for (line,) in db.execute("SELECT Line FROM set_aside ORDER BY rowid")]))
        db.close()
    if not check(tables[1] == tables[0], f"sqlite3 snippet: the second run's tables differ from the first's "
                 f"({len(tables[1][0])} and {len(tables[1][1])} rows, were {len(tables[0][0])} and {len(tables[0][1])})"):
        return
    rows, set_aside = tables[1]
    loaded = {int(pid): (cgroup, comm, exe) for pid, cgroup, comm, exe in rows}
    check(len(loaded) == len(rows), "sqlite3: two rows of one pid")
    check_loaded("sqlite3", own, loaded, set_aside, lines, lambda value: value)


def load_awk(work, awk, code, own, lines):
    env = dict(os.environ, LC_ALL="C.UTF-8")
    # The snippet's awk, as the given implementation.
    done = run(["sh", "-c", re.sub(r"^awk ", awk + " ", code)], cwd=work, env=env)
    name = f"awk ({os.path.basename(awk)})"
    if not check(done.returncode == 0, f"{name} snippet: {done.stderr.decode(errors='replace')}"):
        return
    loaded = {}
    for line in done.stdout.split(b"\n")[:-1]:
        pid, _, comm = line.split(b" ", 2)   # Pid, Pss, Comm
        loaded[int(pid)] = comm
    out_lines = done.stdout.count(b"\n")
    check(len(loaded) == out_lines, f"{name}: two rows of one pid")
    # awk gives only Comm by Pid: compare that column.
    check_loaded(name, [p for p in own if p.wide()], {p: (None, c, None) for p, c in loaded.items()},
                 set_aside_count("", done.stderr), lines, lambda value: value)
    for process in own:
        if not process.wide():
            check(loaded.get(process.pid) == process.fields()[3],
                  f"{name}: {process.label} printed as {loaded.get(process.pid)!r}")


def totals_from(lines):
    """Totals per group, computed here from the lines of 17 fields."""
    totals = {}
    for line in lines[1:]:
        fields = line.split(b",")
        if len(fields) != 17:
            continue
        group = b"/" + fields[9]
        entry = totals.setdefault(group, [0, 0, 0, 0])
        entry[0] += 1
        for i, column in enumerate((1, 6, 7), 1):
            entry[i] += max(int(fields[column]), 0)
    return {group: tuple(entry) for group, entry in totals.items()}


def check_totals(script, done, lines, groups, forbidden, name=None):
    """The output of a totals example; returns its lines, header first."""
    name = name or script
    wide = sum(1 for line in lines[1:] if line.count(b",") != 16)
    if not check(done.returncode == 0, f"{name}: status {done.returncode}: {done.stderr!r}"):
        return None
    check(set_aside_count(script, done.stderr) == wide, f"{name}: set aside {done.stderr!r}, expected {wide}")
    out = done.stdout.split(b"\n")
    check(out[-1] == b"", f"{name}: output does not end with a newline")
    out = out[:-1]
    check(out[:1] == [b"Cgroup,Processes,Pss,Private_Dirty,Swap"], f"{name}: header {out[:1]!r}")
    totals = {}
    for line in out[1:]:
        fields = line.split(b",")
        if check(len(fields) == 5 and all(NUMBER.fullmatch(f) for f in fields[1:]), f"{name}: line {line!r}"):
            check(fields[0] not in totals, f"{name}: group {fields[0]!r} twice")
            totals[fields[0]] = tuple(int(f) for f in fields[1:])
    pss = [t[1] for t in totals.values()]
    check([int(line.split(b",")[2]) for line in out[1:] if line.count(b",") == 4] == sorted(pss, reverse=True),
          f"{name}: not sorted by Pss")
    expected = totals_from(lines)
    check(totals == expected, f"{name}: totals differ from those of the lines of 17 fields: "
          f"{sorted(set(totals.items()) ^ set(expected.items()))!r}")
    for group, count in groups.items():
        shown = b"/" + safe(group.encode())
        in_proc = count_in_proc(group)
        check(count == in_proc, f"/proc counts {in_proc} processes in {group!r}, the test put {count} there")
        check(totals.get(shown, (None,))[0] == count,
              f"{name}: group {shown!r} has {totals.get(shown)!r}, expected {count} processes")
    if forbidden:
        wrong = [g for g in totals if g.startswith(b"/" + forbidden.encode())]
        check(not wrong, f"{name}: lines of a group with a comma given to {wrong!r}")
    return out


def check_examples(source, build, work, awks, report_path, lines, own, groups, forbidden):
    examples = os.path.join(source, "examples")
    outputs = {}
    with open(report_path, "rb") as report:
        for awk in awks:
            report.seek(0)
            env = dict(os.environ, LC_ALL="C.UTF-8")
            done = subprocess.run([awk, "-f", os.path.join(examples, "cgroup_totals.awk")],
                                  stdin=report, capture_output=True, env=env)
            outputs[awk] = check_totals("cgroup_totals.awk", done, lines, groups, forbidden,
                                        f"cgroup_totals.awk ({os.path.basename(awk)})")
        report.seek(0)
        done = subprocess.run([os.path.join(examples, "cgroup_totals_sqlite.sh")], stdin=report, capture_output=True)
        outputs["sqlite3"] = check_totals("cgroup_totals_sqlite.sh", done, lines, groups, forbidden)
        for awk, out in outputs.items():
            check(out is None or sorted(out) == sorted(outputs["sqlite3"]), f"{awk} and sqlite3 totals differ")

        report.seek(0)
        done = subprocess.run([os.path.join(examples, "top_pss.sh")], stdin=report, capture_output=True)
        check(done.returncode == 0, f"top_pss.sh: status {done.returncode}")
        wide = sum(1 for line in lines[1:] if line.count(b",") != 16)
        check(set_aside_count("top_pss.sh", done.stderr) == wide, f"top_pss.sh: set aside {done.stderr!r}")
        top = done.stdout.split(b"\n")[:-1]
        check(top[:1] and top[0].split() == [b"PSS_kB", b"PID", b"COMMAND"], f"top_pss.sh header {top[:1]!r}")
        pss_of = {f[11]: f[1] for f in (line.split(b",") for line in lines[1:]) if len(f) == 17}
        check(1 <= len(top) - 1 <= 10, f"top_pss.sh: {len(top) - 1} processes")
        for line in top[1:]:
            pss, pid = line.split()[:2]
            check(pss_of.get(pid) == pss, f"top_pss.sh: {line!r} is not the Pss and Pid of a line of 17 fields")
        shown = [int(line.split()[0]) for line in top[1:]]
        check(shown == sorted(shown, reverse=True), "top_pss.sh: not sorted")
        best = sorted((int(p) for p in pss_of.values() if int(p) >= 0), reverse=True)[:10]
        check(shown == best, f"top_pss.sh shows {shown}, the largest are {best}")

    watch = os.path.join(examples, "watch_process.sh")
    env = dict(os.environ, PROCESS_MEMORY_REPORT=os.path.join(build, "process_memory_report"))
    narrow = next(p for p in own if not p.wide() and b'"' in p.comm)
    done = run([watch, str(narrow.pid), "0", "2"], cwd=work, env=env)
    watched = done.stdout.split(b"\n")
    check(done.returncode == 0 and len(watched) == 4 and watched[0] == b"Time," + HEADER and watched[3] == b"",
          f"watch_process.sh {narrow.label}: status {done.returncode}, {done.stdout!r} {done.stderr!r}")
    for line in watched[1:3]:
        fields = line.split(b",")
        check(len(fields) == 18 and NUMBER.fullmatch(fields[0]) and fields[12] == str(narrow.pid).encode()
              and fields[13] == narrow.fields()[3], f"watch_process.sh line {line!r}")
    wide = next(p for p in own if p.wide())
    done = run([watch, str(wide.pid), "0", "1"], cwd=work, env=env)
    check(done.returncode == 1 and b"17 fields" in done.stderr,
          f"watch_process.sh {wide.label}: status {done.returncode}, {done.stderr!r}")
    # No process has a pid above the largest pid_max.
    done = run([watch, "4194305", "0", "1"], cwd=work, env=env)
    check(done.returncode == 1 and b"gone" in done.stderr, f"watch_process.sh, a pid that cannot be: {done.stderr!r}")
    for arguments in ([], ["x"], ["12a"], ["0"], ["-3"], ["1", "x"], ["1", "1.2.3"], ["1", "."], ["1", "-1"],
                      ["1", "1", "x"], ["1", "1", "1.5"], ["1", "1", "1", "1"], [""]):
        done = run([watch] + arguments, cwd=work, env=env)
        check(done.returncode == 2 and done.stdout == b"" and done.stderr.startswith(b"usage: watch_process.sh PID"),
              f"watch_process.sh {arguments}: status {done.returncode}, {done.stdout!r} {done.stderr!r}")


# One made-up report: the root group, services, a name with a backslash and
# UTF-8, one with bytes that are not UTF-8 (group, processes), and a row with
# a comma in Cgroup that every output sets aside.
NAMED_GROUPS = [(b"", 3), (b"system.slice/ssh.service", 2), (b"user.slice/user-1000.slice/session-2.scope", 1),
                (b"caf\xc3\xa9\\x", 1), (b"pmr-\xff\xfe-x", 2)]
codecs.register_error("pmr_question_marks", lambda error: ("?" * (error.end - error.start), error.end))
PROCESSES_SAMPLE = re.compile(rb'^process_memory_report_processes\{cgroup="((?:[^"\\]|\\.)*)"\} ([0-9]+)$')
CHART_LABEL = re.compile(r"^(.*) \(([0-9]+)\)$")


def check_group_names(source, work, awks):
    """Every output of the examples that names groups names them alike: the path
    as /proc/PID/cgroup shows it, "/" for the root group. awk and sqlite3 keep
    the bytes; compared after their own replacement of bytes that are not
    UTF-8, the Prometheus export's cgroup label ("?" for each) and the chart's
    labels (U+FFFD, as its code makes them) name the same groups."""
    examples = os.path.join(source, "examples")
    rows, pid = [HEADER], 100
    for group, processes in NAMED_GROUPS:
        for _ in range(processes):
            pid += 1
            rows.append(b"100,50,10,0,0,0,40,0,0,%s,1,%d,p,0,0,0,/bin/p" % (group, pid))
    rows.append(b"100,50,10,0,0,0,40,0,0,a,b,1,999,p,0,0,0,/bin/p")
    report_path = os.path.join(work, "groups.csv")
    with open(report_path, "wb") as f:
        f.write(b"\n".join(rows) + b"\n")
    expected = {b"/" + group: processes for group, processes in NAMED_GROUPS}

    def totals(name, command, env=None):
        with open(report_path, "rb") as report:
            done = subprocess.run(command, stdin=report, capture_output=True, env=env)
        check(done.returncode == 0, f"{name} on the named groups: status {done.returncode} {done.stderr!r}")
        found = {}
        for line in done.stdout.split(b"\n")[1:-1]:
            fields = line.split(b",")
            found[fields[0]] = int(fields[1])
        check(found == expected, f"{name} names the groups {sorted(found.items())!r}, expected {sorted(expected.items())!r}")

    for awk in awks:
        totals(f"cgroup_totals.awk ({os.path.basename(awk)})", [awk, "-f", os.path.join(examples, "cgroup_totals.awk")],
               dict(os.environ, LC_ALL="C.UTF-8"))
    totals("cgroup_totals_sqlite.sh", [os.path.join(examples, "cgroup_totals_sqlite.sh")])

    stub = os.path.join(work, "groups-report")
    with open(stub, "w") as f:
        f.write(f"#!/bin/sh\nexec cat '{report_path}'\n")
    os.chmod(stub, 0o755)
    textfiles = os.path.join(work, "groups-textfiles")
    os.mkdir(textfiles)
    done = run([os.path.join(examples, "prometheus_textfile.sh"), textfiles], cwd=work,
               env=dict(os.environ, PROCESS_MEMORY_REPORT=stub))
    check(done.returncode == 0, f"prometheus_textfile.sh on the named groups: {done.stderr!r}")
    labels = {}
    if os.path.exists(os.path.join(textfiles, "process_memory_report.prom")):
        with open(os.path.join(textfiles, "process_memory_report.prom"), "rb") as f:
            for line in f.read().split(b"\n"):
                match = PROCESSES_SAMPLE.match(line)
                if match:
                    label = re.sub(rb"\\(.)", lambda m: b"\n" if m.group(1) == b"n" else m.group(1), match.group(1))
                    labels[label.decode("utf-8")] = int(match.group(2))
    wanted = {group.decode("utf-8", errors="pmr_question_marks"): count for group, count in expected.items()}
    check(labels == wanted, f"prometheus_textfile.sh labels {labels!r}, expected {wanted!r}")

    sys.path.insert(0, examples)
    import memory_chart
    with open(report_path, "rb") as f:
        report = memory_chart.read_report(f.read())
    bars, _ = memory_chart.group_bars(report, len(NAMED_GROUPS) + 1)
    shown = {}
    for label in bars:
        match = CHART_LABEL.match(label)
        if check(match is not None, f"memory_chart.py: label {label!r}"):
            shown[match.group(1)] = int(match.group(2))
    wanted = {memory_chart.printable(group.decode("utf-8", errors="replace"), 44): count
              for group, count in expected.items()}
    check(shown == wanted, f"memory_chart.py labels {shown!r}, expected {wanted!r}")


def check_one_liner(source, work, lines):
    """The README's and the manual page's awk one-liner are the same, and print the
    Pid and Pss of the lines of 17 fields only."""
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        readme = re.findall(r"^\./build/process_memory_report \| (awk -F, '[^'\n]*') \| sort", f.read(), re.M)
    with open(os.path.join(source, "doc", "process_memory_report.1"), encoding="utf-8") as f:
        page = f.read().replace("\\-", "-").replace("\\(aq", "'")
    page = re.findall(r"^process_memory_report \| (awk -F, '[^'\n]*') \| sort", page, re.M)
    if not check(len(readme) == 1 and readme == page, f"awk one-liners: README {readme!r}, manual page {page!r}"):
        return
    done = run(["sh", "-c", readme[0] + " report.csv"], cwd=work)
    expected = sorted(f[11] + b" " + f[1] for f in (line.split(b",") for line in lines[1:]) if len(f) == 17)
    check(done.returncode == 0 and sorted(done.stdout.split(b"\n")[:-1]) == expected,
          f"awk one-liner: status {done.returncode}, {len(done.stdout.splitlines())} lines of {len(expected)}")


def main():
    source, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with_cgroups = "--cgroups" in sys.argv[3:]
    code = snippets(source)
    pandas_python = python_with("pandas", [sys.executable, shutil.which("python3"), "/usr/bin/python3"])
    if pandas_python is None:
        skip("pandas is not installed (Debian: python3-pandas)")
    for tool in ("sqlite3", "awk", "sh"):
        if shutil.which(tool) is None:
            skip(f"{tool} is not installed")
    awks = [shutil.which("awk")] + [path for path in (shutil.which("gawk"), shutil.which("mawk")) if path]
    awks = list(dict.fromkeys(os.path.realpath(path) for path in awks))

    work = tempfile.mkdtemp(prefix="pmr-consumers.")
    processes = Processes(work)
    try:
        for name in HOSTILE_NAMES:
            processes.fork_named(f"named {name!r}", name)
        processes.exec_copy("sleep at a path with a quote", 'q"uote')
        processes.exec_copy("sleep at a path with a comma and a quote", 'ex,"e')
        processes.exec_copy("sleep at a path with 0xff", os.fsdecode(b"x\xffy"))
        processes.exec_copy("sleep at a path with a C1 control", "csi\u009b[2J")
        groups, forbidden = {}, None
        if with_cgroups:
            in_quoted, in_comma, reason = start_cgroups(processes)
            if reason:
                skip(reason)
        for process in processes.own:
            process.settle()
        if with_cgroups:
            # Paths as /proc shows them: under the root of this cgroup namespace.
            groups = {in_quoted[0].cgroup.decode(): len(in_quoted)}
            forbidden = in_comma[0].cgroup.split(b",")[0].decode()
            check(all(p.cgroup == in_quoted[0].cgroup for p in in_quoted)
                  and all(p.cgroup == in_comma[0].cgroup for p in in_comma)
                  and b"," in in_comma[0].cgroup, "processes not moved into the test's groups")

        # The README's command, with the build directory where the quick start puts it.
        os.symlink(build, os.path.join(work, "build"))
        done = run(["sh", "-c", code["report"]], cwd=work)
        check(done.returncode == 0 and not done.stderr, f"report: status {done.returncode}, {done.stderr!r}")
        report_path = os.path.join(work, "report.csv")
        with open(report_path, "rb") as f:
            report = f.read()
        lines = check_report(report, processes.own)

        load_defaults(work, pandas_python, lines, processes.own)
        load_csv(work, sys.executable, code["csv"], processes.own, lines)
        load_pandas(work, pandas_python, code["pandas"], processes.own, lines)
        load_pandas_made_up(work, pandas_python, code["pandas"])
        load_sqlite3(work, code["sqlite3"], processes.own, lines)
        for awk in awks:
            load_awk(work, awk, code["awk"], processes.own, lines)
        check_examples(source, build, work, awks, report_path, lines, processes.own, groups or {}, forbidden)
        check_group_names(source, work, awks)
        check_one_liner(source, work, lines)
    finally:
        processes.end()
        shutil.rmtree(work, ignore_errors=True)

    for failure in failures:
        print(f"FAILED: {failure}")
    if failures:
        return 1
    print(f"ok: {len(processes.own)} own processes, awk as {', '.join(awks)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
