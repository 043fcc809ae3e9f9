#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks what one guest sent: the two reports against the raw files of every
process copied between them, with a reading of those files of its own.

  check_report.py DIR...   prints the table row of each and its problems
  check_report.py --self-test DIR
                              checks that a change of any compared column of
                              a passing run's report, a line left out, a
                              kernel thread's line and exit status 1 are each
                              caught

Compared for every line: Rss and Swap, Cgroup, Threads, Pid, Comm, StartTime
and Exe, the columns a process that sleeps cannot change between the reports
(Pss and the Shared_ and Private_ counters change whenever another process
maps the same pages, the CPU times whenever it runs); the other counters must
be numbers, -1 exactly for a key the file lacks. The memory summaries hold
every key of the report's counters, but for Pss_Dirty before Linux 6.0
(whose column is then -1 in every line): one that lacks another, or has
Pss_Dirty before 6.0, is a problem. Also: every process that
lived through both reports has its line in both, kernel threads are the only
ones left out, no line is of a process of another user (hidepid), and the
exit status is 0.
"""
import os
import re
import shutil
import sys

# The header and text columns, as consumers_test.py reads them too; no
# compiled copy left in the source directory.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from report_format import HEADER, LINE_CAPACITY, safe  # noqa: E402

CGROUP_PATH_MAX = 256
COMM_READ_MAX = 63
PF_KTHREAD = 0x00200000
ROLLUP_KEYS = (b"Rss", b"Pss", b"Pss_Dirty", b"Shared_Clean", b"Shared_Dirty", b"Private_Clean", b"Private_Dirty",
               b"Swap", b"SwapPss")
STABLE_COUNTERS = (0, 7)  # Rss, Swap
PSS_DIRTY = 2
# The first Linux whose memory summary has a Pss_Dirty line.
PSS_DIRTY_SINCE = (6, 0)
GUEST_UID = 1000


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


# --- the raw files ----------------------------------------------------------


def parse_rollup(content):
    """{key: value} of a memory summary, or None when it has no first line."""
    if not content or b"\n" not in content:
        return None
    values = {}
    for line in content.split(b"\n")[1:]:
        m = re.match(rb"^([A-Za-z_]+):\s+([0-9]+) kB$", line)
        if m:
            values[m.group(1)] = int(m.group(2))
    return values


def status_value(status, key):
    for line in status.split(b"\n"):
        if line.startswith(key + b":"):
            return line.split(b":", 1)[1].split()
    return None


def stat_fields(stat):
    """Fields 3 on of a stat file (after the command name's last ')')."""
    return stat[stat.rindex(b")") + 2:].split(b" ")


def expected_cgroup(content):
    """The Cgroup column: the unified line's path; on a host without one, or
    where it names the root while the name=systemd line names another group,
    the name=systemd line's; else empty. No leading '/', cut, made safe."""
    unified = named = None
    for line in content.split(b"\n"):
        parts = line.split(b":", 2)
        if len(parts) < 3:
            continue
        if parts[0] == b"0" and parts[1] == b"" and parts[2].startswith(b"/") and unified is None:
            unified = parts[2]
        if b"name=systemd" in parts[1].split(b",") and named is None:
            named = parts[2]
    path = unified
    if unified is None or (unified == b"/" and named is not None and named != b"/"):
        path = named
    if path is None:
        path = b""
    if path.startswith(b"/"):
        path = path[1:]
    return safe(path[:CGROUP_PATH_MAX])


def expected_comm(content):
    """The Comm column: the first line, read up to 63 bytes with its newline,
    less its last byte; None when the file is empty."""
    piece = content[:COMM_READ_MAX]
    if b"\n" in piece:
        piece = piece[:piece.index(b"\n") + 1]
    if not piece:
        return None
    return safe(piece[:-1])


def read_process(directory, pid):
    """What the copied files of PID say its line must hold."""
    files = {name: read(os.path.join(directory, name)) for name in ("smaps_rollup", "status", "stat", "cgroup", "comm")}
    if files["status"] is None or files["stat"] is None:
        return None  # ended while it was copied
    tasks = os.path.join(directory, "task")
    threads = sorted(os.listdir(tasks), key=int) if os.path.isdir(tasks) else []
    rollup = parse_rollup(files["smaps_rollup"])
    for tid in threads:
        if rollup is None:
            rollup = parse_rollup(read(os.path.join(tasks, tid, "smaps_rollup")))
    exe = read(os.path.join(directory, "exe"))
    for tid in threads:
        if exe is None:
            exe = read(os.path.join(tasks, tid, "exe"))
    if exe is not None and exe.endswith(b"\n"):
        exe = exe[:-1]
    fields = stat_fields(files["stat"])
    uid = status_value(files["status"], b"Uid")
    return {
        "pid": pid.encode(),
        "kernel_thread": int(fields[6]) & PF_KTHREAD != 0,
        "uid": int(uid[0]) if uid else None,
        "rollup": rollup,
        "cgroup": expected_cgroup(files["cgroup"] or b""),
        "threads": (status_value(files["status"], b"Threads") or [b"?"])[0],
        "comm": expected_comm(files["comm"] or b""),
        "start": fields[19],
        "exe": exe.split(b"\0")[0] if exe is not None else None,  # made safe once cut
        "files": files,
    }


def read_raw(directory):
    raw = {}
    top = os.path.join(directory, "raw")
    for pid in os.listdir(top) if os.path.isdir(top) else []:
        process = read_process(os.path.join(top, pid), pid)
        if process is not None:
            raw[pid.encode()] = process
    return raw


def summary_keys(kernel):
    """The keys of the report's counters a memory summary of KERNEL (its
    release, uname -r) holds; None when the release cannot be read."""
    m = re.match(r"^([0-9]+)\.([0-9]+)", kernel)
    if not m:
        return None
    version = (int(m.group(1)), int(m.group(2)))
    return [key for key in ROLLUP_KEYS if key != b"Pss_Dirty" or version >= PSS_DIRTY_SINCE]


# --- the reports ------------------------------------------------------------

LOOSE_LINE = (rb"^(?P<counters>(?:-?[0-9]+,){9})(?P<cgroup>.*?),(?P<threads>-?[0-9]+),(?P<pid>%s),(?P<comm>.*),"
              rb"(?P<utime>[0-9]+),(?P<stime>[0-9]+),(?P<start>[0-9]+),(?P<exe>.*)$")


def line_pid(line, raw):
    """The Pid column of LINE, found with what the raw files say of each
    process's first columns; else read loosely."""
    m = re.match(rb"^(?:-?[0-9]+,){9}", line)
    if not m:
        return None
    rest = line[m.end():]
    for pid, process in raw.items():
        if rest.startswith(process["cgroup"] + b"," + process["threads"] + b"," + pid + b","):
            return pid
    # The first ",Threads,Pid," after the counters: the Cgroup column of a
    # process not copied (one that ran only for a moment) holds none here.
    m = re.search(rb",-?[0-9]+,([0-9]+),", rest)
    return m.group(1) if m else None


def compare(line, process):
    """The columns of LINE that differ from the raw files, by name."""
    pid = process["pid"]
    if process["exe"] is None:
        return ["left out expected (no executable)"]
    m = re.match(LOOSE_LINE % re.escape(pid), line)
    if not m:
        return ["line unreadable: %r" % line]
    differ = []
    counters = [int(c) for c in m.group("counters").split(b",")[:9]]
    rollup = process["rollup"] or {}
    for index, key in enumerate(ROLLUP_KEYS):
        value = counters[index]
        if key not in rollup:
            if value != -1:
                differ.append("%s %d (not in the file: -1)" % (key.decode(), value))
        elif index in STABLE_COUNTERS and value != rollup[key]:
            differ.append("%s %d (file: %d)" % (key.decode(), value, rollup[key]))
        elif value < 0:
            differ.append("%s %d (file: a number)" % (key.decode(), value))
    for column, expected in (("cgroup", process["cgroup"]), ("threads", process["threads"]),
                             ("comm", process["comm"]), ("start", process["start"])):
        if m.group(column) != expected:
            differ.append("%s %r (file: %r)" % (column, m.group(column), expected))
    # Exe is cut where the line would pass LINE_CAPACITY with its newline and
    # terminator.
    prefix = (m.group("counters") + process["cgroup"] + b"," + process["threads"] + b"," + pid + b"," +
              (process["comm"] or b"") + b"," + m.group("utime") + b"," + m.group("stime") + b"," +
              process["start"] + b",")
    room = LINE_CAPACITY - len(prefix) - 2
    exe = safe(process["exe"][:max(room, 0)])
    if m.group("exe") != exe:
        differ.append("exe %r (file: %r)" % (m.group("exe"), exe))
    if len(line) + 1 > LINE_CAPACITY - 1:
        differ.append("line of %d bytes" % (len(line) + 1))
    return differ


def read_report(directory, name, problems):
    content = read(os.path.join(directory, name + ".csv"))
    status = (read(os.path.join(directory, name + ".status")) or b"?").strip().decode()
    if content is None:
        problems.append("%s: no report" % name)
        return status, []
    lines = content.split(b"\n")
    if lines[-1] != b"":
        problems.append("%s: the last line has no newline" % name)
    lines = lines[:-1]
    if not lines or lines[0] != HEADER:
        problems.append("%s: header %r" % (name, lines[0] if lines else b""))
    return status, lines[1:]


def check_run(row, directory):
    problems = []
    raw = read_raw(directory)
    setup = row[2]
    copier = (read(os.path.join(directory, "copier")) or b"").strip()
    reports = {}
    compared = differed = 0
    statuses = []
    for name in ("report1", "report2"):
        status, lines = read_report(directory, name, problems)
        statuses.append(status)
        if status != "0":
            problems.append("%s: exit status %s (documented: 0, the walk listed processes and wrote lines)"
                            % (name, status))
        pids = {}
        for line in lines:
            pid = line_pid(line, raw)
            if pid is None:
                problems.append("%s: line without a pid: %r" % (name, line))
                continue
            if pid in pids:
                problems.append("%s: pid %s twice" % (name, pid.decode()))
            pids[pid] = line
            if pid in raw:
                compared += 1
                differ = compare(line, raw[pid])
                if differ:
                    differed += 1
                    problems.append("%s: pid %s: %s" % (name, pid.decode(), "; ".join(differ)))
        reports[name] = pids
    first, second = reports["report1"], reports["report2"]

    # The kernel's memory summaries hold the keys its version has; the
    # Pss_Dirty column of the lines compared, -1 where they lack it.
    kernel = (read(os.path.join(directory, "kernel")) or b"?").strip().decode()
    keys = summary_keys(kernel)
    if keys is None:
        problems.append("the guest's kernel release %r cannot be read" % kernel)
    for pid, process in sorted(raw.items()):
        if keys is None or process["rollup"] is None:
            continue
        lacking = [k.decode() for k in keys if k not in process["rollup"]]
        extra = [k.decode() for k in ROLLUP_KEYS if k not in keys and k in process["rollup"]]
        if lacking:
            problems.append("pid %s: the memory summary lacks %s (Linux %s has it)" % (
                pid.decode(), ", ".join(lacking), kernel))
        if extra:
            problems.append("pid %s: the memory summary has %s, which Linux before %d.%d lacks" % (
                pid.decode(), ", ".join(extra), *PSS_DIRTY_SINCE))
    pss_dirty = set()
    for pid, line in first.items():
        if pid in raw and raw[pid]["rollup"] is not None:
            pss_dirty.add("-1" if line.split(b",")[PSS_DIRTY] == b"-1" else "read")

    lived = set(first) & set(second)
    for pid in lived - set(raw):
        problems.append("pid %s is in both reports but was not copied" % pid.decode())
    for pid in (set(first) ^ set(second)) & set(raw):
        if pid != copier:
            problems.append("pid %s is in one report only" % pid.decode())

    # Who must have a line: every process copied that is no kernel thread (nor
    # the copier), of the unprivileged user where the report runs as that user.
    for pid, process in sorted(raw.items()):
        if pid == copier:
            continue
        if setup == "hidepid" and process["uid"] != GUEST_UID:
            if pid in first or pid in second:
                problems.append("pid %s of uid %s is in the user's report" % (pid.decode(), process["uid"]))
            continue
        if process["kernel_thread"]:
            if pid in first or pid in second:
                problems.append("kernel thread %s has a line" % pid.decode())
        elif pid not in lived:
            problems.append("pid %s (%r) lived through both reports but has no line in %s" % (
                pid.decode(), process["comm"], "either" if pid not in first and pid not in second else
                "one of them"))

    if setup == "hidepid":
        shown = set()
        ps_pid = (read(os.path.join(directory, "ps.pid")) or b"").strip()
        for line in (read(os.path.join(directory, "ps.txt")) or b"").split(b"\n")[1:]:
            # A name with a newline goes on over the next line.
            if line.split() and line.split()[0].isdigit() and line.split()[0] != ps_pid:
                shown.add(line.split()[0])
        if shown != lived:
            problems.append("the user's ps shows %s, both reports %s" % (
                sorted(p.decode() for p in shown), sorted(p.decode() for p in lived)))
        if "hidepid=" not in (read(os.path.join(directory, "proc.mount")) or b"").decode():
            problems.append("/proc is not mounted with hidepid: %r" % read(os.path.join(directory, "proc.mount")))
    if setup == "pidns":
        if b"1" not in lived:
            problems.append("the namespace's first process has no line")
        if any(p["kernel_thread"] for p in raw.values()):
            problems.append("the namespace's /proc shows kernel threads")
    if not raw:
        problems.append("no raw files copied")
    log = read(os.path.join(directory, "log"))
    return {
        "row": row,
        "kernel": kernel,
        "pss_dirty": "/".join(sorted(pss_dirty)) or "-",
        "page": (read(os.path.join(directory, "page_kib")) or b"?").strip().decode() + " KiB",
        "status": "/".join(statuses),
        "lines": len(first),
        "directories": len(raw),
        "compared": compared,
        "differed": differed,
        "problems": problems,
        "note": log.decode("latin-1").strip().replace("\n", "; ") if log else "",
    }


def failed_row(row, reason):
    return {"row": row, "kernel": "?", "pss_dirty": "-", "page": "?", "status": "-", "lines": 0, "directories": 0, "compared": 0, "differed": 0,
            "problems": [reason], "note": ""}


def table(results):
    out = ["| kernel | arch | page | setup | exit (1st/2nd report) | lines / process directories | lines compared | "
           "differed | Pss_Dirty | problems |",
           "|---|---|---|---|---|---|---|---|---|---|"]
    for r in results:
        out.append("| %s | %s | %s | %s | %s | %d / %d | %d | %d | %s | %s |" % (
            r["kernel"], r["row"][0], r["page"], r["row"][2], r["status"], r["lines"], r["directories"], r["compared"],
            r["differed"], r["pss_dirty"], len(r["problems"]) or "none"))
    return "\n".join(out)


# --- the checks checked ------------------------------------------------------


def replace_field(line, index, value):
    """LINE with its field INDEX (counting from 0) replaced."""
    fields = line.split(b",")
    fields[index] = value
    return b",".join(fields)


def bump(text):
    return str(int(text) + 1).encode()


def helper_line(lines, wanted=b",/bin/guest_helper"):
    return next(i for i, line in enumerate(lines) if line.endswith(wanted) and b"service," in line)


def mutations():
    """(name, change of the first report's lines) the checks must each catch."""
    def number(index):
        """The number in column INDEX (the helper's line has no comma in a
        column) made one more."""
        def change(lines):
            i = helper_line(lines)
            lines[i] = replace_field(lines[i], index, bump(lines[i].split(b",")[index]))
        return change

    def text(old, new):
        def change(lines):
            i = helper_line(lines)
            lines[i] = lines[i].replace(old, new, 1)
        return change

    def drop(lines):
        del lines[helper_line(lines)]

    def add_kernel_thread(lines):
        i = helper_line(lines)
        lines.append(re.sub(rb",[0-9]+,guest_helper,", b",2,kthreadd,", lines[i]))

    def pss_dirty(lines):
        """The helper's Pss_Dirty column -1 where it is read, 0 where -1."""
        i = helper_line(lines)
        was = lines[i].split(b",")[PSS_DIRTY]
        lines[i] = replace_field(lines[i], PSS_DIRTY, b"0" if was == b"-1" else b"-1")

    return [
        ("Pss_Dirty", pss_dirty),
        ("Rss", number(0)),
        ("Swap", number(7)),
        ("Cgroup", text(b"service,", b"servicf,")),
        ("Threads", number(10)),
        ("Comm", text(b",guest_helper,", b",guest_helpers,")),
        ("StartTime", number(15)),
        ("Exe", text(b",/bin/guest_helper", b",/bin/guest_helpeR")),
        ("a line left out", drop),
        ("a kernel thread's line", add_kernel_thread),
    ]


def other_kernels_summary(scratch):
    """The helper's memory summary in the raw files given the keys of the
    other kernels (Pss_Dirty added before Linux 6.0, taken out from 6.0 on),
    and its lines in both reports made to agree, so that only the summary's
    keys are wrong."""
    pid = None
    for name in ("report1", "report2"):
        path = os.path.join(scratch, name + ".csv")
        with open(path, "rb") as f:
            lines = f.read().split(b"\n")
        i = helper_line(lines)
        pid = lines[i].split(b",")[11]
        was = lines[i].split(b",")[PSS_DIRTY]
        lines[i] = replace_field(lines[i], PSS_DIRTY, b"0" if was == b"-1" else b"-1")
        with open(path, "wb") as f:
            f.write(b"\n".join(lines))
    path = os.path.join(scratch, "raw", pid.decode(), "smaps_rollup")
    with open(path, "rb") as f:
        summary = f.read()
    if b"\nPss_Dirty:" in summary:
        summary = re.sub(rb"\nPss_Dirty:[^\n]*", b"", summary)
    else:
        summary = re.sub(rb"(\nPss:[^\n]*)", rb"\1\nPss_Dirty:             0 kB", summary, count=1)
    with open(path, "wb") as f:
        f.write(summary)


def self_test(directory, scratch):
    """Each mutation of a run that passed must give a problem; returns the
    names of those that did not."""
    missed = []
    for name, change in mutations() + [("exit status 1", None), ("the other kernels' summary", other_kernels_summary)]:
        shutil.rmtree(scratch, ignore_errors=True)
        shutil.copytree(directory, scratch, symlinks=True)
        if change is None:
            with open(os.path.join(scratch, "report1.status"), "w") as f:
                f.write("1\n")
        elif change is other_kernels_summary:
            change(scratch)
        else:
            with open(os.path.join(scratch, "report1.csv"), "rb") as f:
                lines = f.read().split(b"\n")
            change(lines)
            with open(os.path.join(scratch, "report1.csv"), "wb") as f:
                f.write(b"\n".join(lines))
        if not check_run(("self-test", "", "cgroup2"), scratch)["problems"]:
            missed.append(name)
    shutil.rmtree(scratch, ignore_errors=True)
    return missed


def main(directories):
    if directories[:1] == ["--self-test"]:
        missed = self_test(directories[1], directories[1].rstrip("/") + ".self-test")
        print("the checks missed: %s" % ", ".join(missed) if missed else "every change was caught")
        return 1 if missed else 0
    results = []
    for directory in directories:
        # ARCH-KERNEL-SETUP; the architecture may hold a '-' (arm64-16k).
        parts = os.path.basename(os.path.normpath(directory)).rsplit("-", 2)
        results.append(check_run((parts[0], parts[1], parts[2]), directory))
    print(table(results))
    for r in results:
        for problem in r["problems"]:
            print("%s/%s/%s: %s" % (r["row"] + (problem,)))
    return 1 if any(r["problems"] for r in results) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
