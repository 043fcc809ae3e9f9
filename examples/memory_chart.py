#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A picture of a report: the control groups and the processes with the most
PSS, as bars split into private, shared and swapped parts.

    process_memory_report | examples/memory_chart.py memory.png
    ssh web1 process_memory_report | examples/memory_chart.py --host web1 web1.png

Reads a report on standard input and writes a PNG (to standard output when
the file is "-"). The title holds the host name (this host's unless --host
says otherwise) and the time (now unless --time says otherwise).

A bar is the PSS of a group or process plus its swapped-out share: the
private part is Private_Clean + Private_Dirty, the shared part the rest of
Pss, the swapped part SwapPss. A counter of -1 (not read) counts as 0. Bytes
that are not UTF-8 are shown as U+FFFD. A row with more than 17 fields (a
comma in Cgroup, Comm or Exe) is set aside and counted in the footnote.
Needs Debian's python3-matplotlib.
"""

import argparse
import dataclasses
import socket
import sys
import time

HEADER = ("Rss,Pss,Pss_Dirty,Shared_Clean,Shared_Dirty,Private_Clean,"
          "Private_Dirty,Swap,SwapPss,Cgroup,Threads,Pid,Comm,UTime,STime,"
          "StartTime,Exe")
FIELDS = 17
PSS, PRIVATE_CLEAN, PRIVATE_DIRTY, SWAP_PSS = 1, 5, 6, 8
CGROUP, PID, COMM = 9, 11, 12


@dataclasses.dataclass
class Usage:
    """Memory in kB, split as the bars show it."""
    private: int = 0
    shared: int = 0
    swapped: int = 0

    @property
    def pss(self):
        return self.private + self.shared

    @property
    def total(self):
        return self.private + self.shared + self.swapped

    def add(self, other):
        self.private += other.private
        self.shared += other.shared
        self.swapped += other.swapped


@dataclasses.dataclass
class Process:
    pid: int
    comm: str
    cgroup: str
    usage: Usage


@dataclasses.dataclass
class Report:
    processes: list
    rows: int
    set_aside: int

    def groups(self):
        """Usage and number of processes per control group."""
        totals = {}
        for process in self.processes:
            usage, count = totals.get(process.cgroup, (Usage(), 0))
            usage.add(process.usage)
            totals[process.cgroup] = (usage, count + 1)
        return totals


def read_report(data):
    """The processes of a report given as bytes. Rows that have not exactly
    17 fields, or whose counters or Pid are not numbers, are set aside."""
    lines = data.decode("utf-8", errors="replace").split("\n")
    if lines[-1] == "":
        lines.pop()
    if not lines or lines[0] != HEADER:
        raise ValueError("not a report: the first line is not its header")
    processes = []
    set_aside = 0
    for line in lines[1:]:
        fields = line.split(",")
        if len(fields) != FIELDS:
            set_aside += 1
            continue
        try:
            counters = [max(int(field), 0) for field in fields[:9]]
            pid = int(fields[PID])
        except ValueError:
            set_aside += 1
            continue
        private = counters[PRIVATE_CLEAN] + counters[PRIVATE_DIRTY]
        # Private pages count whole in Pss, so Pss is at least their sum
        # unless the kernel's rounding says otherwise.
        usage = Usage(private=min(private, counters[PSS]),
                      shared=max(counters[PSS] - private, 0),
                      swapped=counters[SWAP_PSS])
        processes.append(Process(pid=pid, comm=fields[COMM],
                                 cgroup="/" + fields[CGROUP], usage=usage))
    return Report(processes=processes, rows=len(lines) - 1,
                  set_aside=set_aside)


def printable(text, width):
    """Text for a label: control characters as "?", cut on the left to at
    most width characters."""
    text = "".join("?" if ord(c) < 0x20 or 0x7f <= ord(c) < 0xa0 else c
                   for c in text)
    return text if len(text) <= width else "\u2026" + text[-(width - 1):]


def parse_size(text):
    width, _, height = text.partition("x")
    try:
        size = int(width), int(height)
    except ValueError:
        size = 0, 0
    if min(size) < 200 or max(size) > 10000:
        raise argparse.ArgumentTypeError(
            "not a size WIDTHxHEIGHT in pixels, 200 to 10000: " + text)
    return size


def group_bars(report, groups):
    """The labels and usages of the bars of the control groups with the most
    PSS, at most groups of them, largest first. A label is the group's path
    as /proc/PID/cgroup shows it ("/" for the root group) and its number of
    processes."""
    totals = sorted(report.groups().items(),
                    key=lambda item: (-item[1][0].pss, item[0]))[:groups]
    return ([f"{printable(name, 44)} ({count})" for name, (_, count) in totals],
            [usage for _, (usage, _) in totals])


PARTS = (("private", "#1f4e79"), ("shared", "#7fb2e5"), ("swapped", "#e08a2c"))
DPI = 100


def bars(axes, title, labels, usages, slots):
    """Horizontal stacked bars, the largest on top, in MiB, in room for
    slots bars, so that a bar is as thick however many there are."""
    rows = range(len(labels))
    left = [0.0] * len(labels)
    for part, colour in PARTS:
        widths = [getattr(u, part) / 1024 for u in usages]
        axes.barh(rows, widths, left=left, color=colour, label=part,
                  height=0.7)
        left = [a + b for a, b in zip(left, widths)]
    axes.set_yticks(list(rows), labels, fontsize=9)
    axes.set_ylim(max(slots, len(labels)) - 0.5, -0.5)
    axes.set_title(title, fontsize=11, loc="left")
    axes.set_xlabel("MiB")
    axes.grid(axis="x", color="#dddddd")
    axes.set_axisbelow(True)
    axes.spines[["top", "right"]].set_visible(False)
    end = max(left, default=0)
    axes.set_xlim(0, end * 1.18 if end > 0 else 1)
    for row, total in zip(rows, left):
        axes.text(total + end * 0.01, row, f"{total:,.1f}", va="center",
                  fontsize=8)
    if not labels:
        axes.text(0.5, 0.5, "no processes", ha="center",
                  transform=axes.transAxes)


def chart(report, host, when, size, groups, processes):
    """The figure of a report."""
    import matplotlib
    matplotlib.use("Agg")
    # Names are shown as they are: "$" starts no formula.
    matplotlib.rcParams["text.parse_math"] = False
    from matplotlib.figure import Figure

    figure = Figure(figsize=(size[0] / DPI, size[1] / DPI), dpi=DPI,
                    layout="constrained")
    left, right = figure.subplots(1, 2)

    labels, usages = group_bars(report, groups)
    bars(left, f"{len(labels)} control groups with the most PSS", labels,
         usages, groups)

    top = sorted(report.processes,
                 key=lambda p: (-p.usage.pss, p.pid))[:processes]
    bars(right, f"{len(top)} processes with the most PSS",
         [f"{printable(p.comm, 24) or '?'} ({p.pid})" for p in top],
         [p.usage for p in top], processes)
    right.legend(loc="lower right", fontsize=9)

    pss = sum(p.usage.pss for p in report.processes) / 1024
    figure.suptitle(f"Memory of {printable(host, 60)}, {when}: "
                    f"{pss:,.1f} MiB PSS in {len(report.processes)} processes",
                    fontsize=13, fontweight="bold")
    set_aside = ("no row set aside" if report.set_aside == 0 else
                 f"{report.set_aside} of {report.rows} rows set aside "
                 "(a comma in Cgroup, Comm or Exe)")
    figure.text(0.005, 0.003,
                "Bar: private (Private_Clean + Private_Dirty), shared (the rest "
                "of Pss) and swapped (SwapPss), MiB; groups with their number "
                "of processes. Counters not read count as 0; " + set_aside + ".",
                fontsize=8, color="#444444", ha="left", va="bottom")
    figure.get_layout_engine().set(h_pad=0.25)
    return figure


def main(argv):
    parser = argparse.ArgumentParser(
        description="PNG chart of a process_memory_report report read on "
                    "standard input.")
    parser.add_argument("output", help='PNG file to write, "-" for standard output')
    parser.add_argument("--host", default=socket.gethostname(),
                        help="host name in the title (default: this host's)")
    parser.add_argument("--time", default=None,
                        help="time in the title (default: now)")
    parser.add_argument("--size", type=parse_size, default=(1600, 900),
                        help="WIDTHxHEIGHT in pixels (default: 1600x900)")
    parser.add_argument("--groups", type=int, default=12,
                        help="control groups shown (default: 12)")
    parser.add_argument("--processes", type=int, default=15,
                        help="processes shown (default: 15)")
    arguments = parser.parse_args(argv)
    try:
        report = read_report(sys.stdin.buffer.read())
    except ValueError as error:
        print(f"memory_chart.py: {error}", file=sys.stderr)
        return 1
    when = arguments.time or time.strftime("%Y-%m-%d %H:%M %Z")
    figure = chart(report, arguments.host, when, arguments.size,
                   max(arguments.groups, 1), max(arguments.processes, 1))
    if arguments.output == "-":
        figure.savefig(sys.stdout.buffer, format="png")
    else:
        figure.savefig(arguments.output, format="png")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
