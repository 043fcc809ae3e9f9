#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Mutation testing: one-line mutants of the program's source, each built and
run against the test programs; the mutants no test kills are listed.

    tests/mutate.py [options] TARGET...

A TARGET is a file or a folder of the source (every line of it is mutated)
or a git revision (only the lines changed since it, in the working tree, are
mutated). The source is copied, once per worker, into the work folder
(default: build/mutate), configured there by the tree's preset mutants and
built once; each mutant then edits one file of a worker's copy and rebuilds
it incrementally. The tree
itself is never written. A mutant is

  killed      when a test program fails, or runs past its time limit;
  stillborn   when it does not build (-Werror, as CI builds);
  unchanged   when every object it rebuilt is byte for byte the one of the
              unmutated source (a branch of #if for another target, a
              constant the compiler folds away): it cannot change what this
              build does, and is not run;
  equivalent  when the list of equivalent mutants (--equivalents) holds it:
              left out without a build;
  a survivor  otherwise: printed as `file:line: before -> after`.

The tests run are those of the build's own test programs (GoogleTest and the
fuzz seeds) that ctest selects with --select (by default every test but the
guests); each program runs once with a filter of its selected tests.

The list of equivalent mutants holds one line per mutant, five fields
separated by tabs: the file, the function ("-" outside one; "name#2" for the
second line of the same text in it, and so on), the line before, the line
after (both stripped of their indentation; an empty one: the line dropped)
and why the mutant changes nothing a user or a test could see. Lines
starting with '#' are comments. No line number: they move.

Exit status: 0 when no mutant survived, 1 when some did, 2 on a usage or
setup error.
"""

import argparse
import concurrent.futures
import dataclasses
import hashlib
import json
import os
import queue
import re
import shutil
import subprocess
import sys
import threading
import time

SOURCE_SUFFIXES = (".cpp", ".hpp")
ARROW = "\u2192"


@dataclasses.dataclass
class Mutant:
    path: str          # relative to the source root
    line: int          # 1-based
    function: str
    before: str        # the whole line, as in the file
    after: str
    kind: str

    def key(self):
        return (self.path, self.function, self.before.strip(), self.after.strip())

    def shown(self):
        return f"{self.path}:{self.line}: {self.before.strip()} {ARROW} {self.after.strip()}"


# ---------------------------------------------------------------------------
# Making mutants

def code_mask(line):
    """The line with string and character literals and a // comment blanked
    out (each byte replaced by a space), so that operators found in it are
    code. Block comments are handled by the caller, line by line."""
    out = []
    i = 0
    quote = None
    while i < len(line):
        c = line[i]
        if quote:
            if c == "\\" and i + 1 < len(line):
                out.append("  ")
                i += 2
                continue
            if c == quote:
                quote = None
                out.append(c)
            else:
                out.append(" ")
            i += 1
            continue
        if c in "\"'":
            # A digit separator (1'000) is not a quote.
            if c == "'" and i > 0 and line[i - 1].isalnum() and i + 1 < len(line) and line[i + 1].isalnum():
                out.append(c)
                i += 1
                continue
            quote = c
            out.append(c)
            i += 1
            continue
        if line.startswith("//", i):
            out.append(" " * (len(line) - i))
            break
        out.append(c)
        i += 1
    return "".join(out)


COMPARISONS = {
    "<": ["<=", ">="],
    "<=": ["<", ">"],
    ">": [">=", "<="],
    ">=": [">", "<"],
    "==": ["!="],
    "!=": ["=="],
}
# A binary comparison is written with a space on each side; template angle
# brackets, shifts and arrows are not.
COMPARISON_RE = re.compile(r"(?<= )(<=|>=|==|!=|<|>)(?= )")
LOGICAL_RE = re.compile(r"(?<= )(&&|\|\|)(?= )")
NEGATION_RE = re.compile(r"!(?!=)")
INTEGER_RE = re.compile(r"(?<![\w.])(0[xX][0-9a-fA-F]+|\d+)([uUlL]*)(?![\w.])")
RETURN_BOOL_RE = re.compile(r"\breturn (true|false);")
ERROR_TERM_RE = re.compile(r"\w+ == E[A-Z0-9]+")
DECLARATION_START = re.compile(
    r"^(\[\[|inline|const|constexpr|static|auto|bool|char|int|unsigned|long|short|signed|std::|struct|enum|using|"
    r"typename|template|return|case|default|else|do|namespace|class|public|private|protected|"
    r"[a-z_]+_t |[a-z_]+ [a-z_]+[;({=\[]|[a-z_]+<|[a-z_]+& |[a-z_]+\* )")


def statement_droppable(stripped, previous):
    """A whole statement on one line, in a block: an expression, a call, an
    assignment, a break or a continue, not a declaration nor a return."""
    if not stripped.endswith(";") or stripped.startswith(("#", "//", "}")):
        return False
    if stripped.count("(") != stripped.count(")") or stripped.count("{") != stripped.count("}"):
        return False
    if DECLARATION_START.match(stripped) and not stripped.startswith(("std::memcpy", "std::memmove")):
        return False
    prev = previous.rstrip()
    return prev.endswith(("{", ";", "}", ":")) or prev == ""


def mutants_of_line(text, mask):
    """The mutated texts of one line: (kind, after)."""
    found = []

    def replaced(start, end, new):
        return text[:start] + new + text[end:]

    for m in COMPARISON_RE.finditer(mask):
        for new in COMPARISONS[m.group(1)]:
            found.append(("comparison", replaced(m.start(), m.end(), new)))
    for m in LOGICAL_RE.finditer(mask):
        found.append(("logical", replaced(m.start(), m.end(), "||" if m.group(1) == "&&" else "&&")))
    for m in NEGATION_RE.finditer(mask):
        found.append(("negation", replaced(m.start(), m.end(), "")))
    for m in INTEGER_RE.finditer(mask):
        digits, suffix = m.group(1), m.group(2)
        value = int(digits, 0)
        for new_value in (value + 1, value - 1):
            if new_value < 0:
                continue
            new = (hex(new_value) if digits.lower().startswith("0x") else str(new_value)) + suffix
            found.append(("constant", replaced(m.start(1), m.end(2), new)))
    for m in RETURN_BOOL_RE.finditer(mask):
        new = "false" if m.group(1) == "true" else "true"
        found.append(("return", replaced(m.start(1), m.end(1), new)))
    # An error code dropped from a list of `x == ECODE || ...`.
    terms = list(ERROR_TERM_RE.finditer(mask))
    if len(terms) >= 2:
        for i, m in enumerate(terms):
            if i + 1 < len(terms):
                between = mask[m.end():terms[i + 1].start()]
                if between.strip() != "||":
                    continue
                found.append(("error code", replaced(m.start(), terms[i + 1].start(), "")))
            else:
                between = mask[terms[i - 1].end():m.start()]
                if between.strip() != "||":
                    continue
                found.append(("error code", replaced(terms[i - 1].end(), m.end(), "")))
    return found


FUNCTION_RE = re.compile(r"((?:[A-Za-z_]\w*::)*(?:~?[A-Za-z_]\w*|operator\W+?))\s*\(")


def mutants_of_file(root, path, lines_wanted=None):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        lines = f.read().split("\n")
    result = []
    function = ""
    occurrences = {}
    in_block_comment = False
    previous = ""
    for number, text in enumerate(lines, start=1):
        stripped = text.strip()
        if in_block_comment:
            if "*/" in text:
                in_block_comment = False
            continue
        if stripped.startswith("/*"):
            in_block_comment = "*/" not in stripped
            continue
        # A definition starts at the line's start, with its name before the
        # first parenthesis.
        # Any other line there (a table, a constant) is outside one.
        if (text[:1].isalpha() or text.startswith("[[")) and not text.startswith("namespace"):
            m = FUNCTION_RE.search(text)
            definition = m and not stripped.endswith(";") and not text.startswith(("struct", "class", "enum"))
            function = m.group(1) if definition else "-"
        wanted = lines_wanted is None or number in lines_wanted
        # Preprocessor lines, includes and assertions are not the program's
        # behaviour.
        # The same line twice in a function: the second is "name#2".
        occurrences[(function, stripped)] = occurrences.get((function, stripped), 0) + 1
        count = occurrences[(function, stripped)]
        where = (function or "-") + (f"#{count}" if count > 1 else "")
        if wanted and stripped and not stripped.startswith(("#", "//", "static_assert")):
            mask = code_mask(text)
            seen = set()
            for kind, after in mutants_of_line(text, mask):
                if after != text and after not in seen:
                    seen.add(after)
                    result.append(Mutant(path, number, where, text, after, kind))
            if statement_droppable(stripped, previous):
                result.append(Mutant(path, number, where, text, "", "statement"))
        if stripped and not stripped.startswith("//"):
            previous = stripped
    return result


def changed_lines(root, revision, paths):
    """The lines of the working tree's files changed since `revision`."""
    out = subprocess.run(["git", "-C", root, "diff", "--relative", "--no-color", "-U0", revision, "--", *paths],
                         check=True, capture_output=True, text=True).stdout
    changed = {}
    current = None
    for line in out.splitlines():
        if line.startswith("+++ "):
            current = line[6:] if line.startswith("+++ b/") else None
        elif line.startswith("@@") and current:
            m = re.search(r"\+(\d+)(?:,(\d+))?", line)
            start, count = int(m.group(1)), int(m.group(2) or "1")
            changed.setdefault(current, set()).update(range(start, start + count))
    return changed


def source_files(root, under):
    full = os.path.join(root, under)
    if os.path.isfile(full):
        return [os.path.relpath(full, root)]
    found = []
    for folder, _, names in os.walk(full):
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                found.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(found)


# ---------------------------------------------------------------------------
# The list of equivalent mutants

def read_equivalents(path):
    listed = {}
    if not path or not os.path.exists(path):
        return listed
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, start=1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) != 5 or not fields[4].strip():
                sys.exit(f"{path}:{number}: expected file, function, before, after and why, tab-separated")
            listed[(fields[0], fields[1], fields[2].strip(), fields[3].strip())] = fields
    return listed


# ---------------------------------------------------------------------------
# Workers: a copy of the source, configured and built once

def copy_source(root, into):
    def ignored(folder, names):
        skip = {".git", "__pycache__"}
        if os.path.abspath(folder) == os.path.abspath(root):
            skip |= {n for n in names if n.startswith("build")}
        return [n for n in names if n in skip]
    shutil.rmtree(into, ignore_errors=True)
    shutil.copytree(root, into, symlinks=True, ignore=ignored, copy_function=shutil.copy)


def object_hashes(build):
    hashes = {}
    for folder, _, names in os.walk(build):
        for name in names:
            if name.endswith(".o"):
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    hashes[path] = (os.stat(path).st_mtime_ns, hashlib.sha256(f.read()).hexdigest())
    return hashes


class Worker:
    def __init__(self, index, args):
        self.index = index
        self.args = args
        self.home = os.path.join(args.work, f"worker-{index}")
        self.source = os.path.join(self.home, "source")
        self.build = os.path.join(self.home, "build")
        self.tmp = os.path.join(self.home, "tmp")
        self.env = dict(os.environ, TMPDIR=self.tmp)
        self.env.pop("CCACHE_DIR", None)
        self.programs = []
        self.baseline = {}

    def run(self, command, timeout=None, cwd=None):
        return subprocess.run(command, cwd=cwd or self.build, env=self.env, capture_output=True, text=True, errors="replace",
                              timeout=timeout)

    def set_up(self, root):
        copy_source(root, self.source)
        os.makedirs(self.tmp, exist_ok=True)
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        # The tree's preset for its copies (the tests, warnings as errors, no
        # compiler launcher), at this worker's folder.
        configure = ["cmake", *generator, "-S", self.source, "--preset", "mutants", "-B", self.build,
                     *self.args.cmake_option]
        for command in (configure, ["cmake", "--build", self.build, f"-j{self.args.build_jobs}"]):
            done = self.run(command, cwd=self.home)
            if done.returncode != 0:
                raise RuntimeError(f"worker {self.index}: {' '.join(command)} failed:\n{done.stdout}{done.stderr}")
        self.programs = self.test_programs()
        self.limits = [self.args.timeout] * len(self.programs)
        took = []
        failed = self.run_tests(took)
        # A mutant that loops is stopped at ten times the program's own time.
        self.limits = [max(self.args.timeout, 10 * t) for t in took]
        if failed:
            raise RuntimeError(f"worker {self.index}: the unmutated source fails: {failed}")
        self.baseline = object_hashes(self.build)

    def test_programs(self):
        """(program, arguments) to run: each program of the build once, with a
        GoogleTest filter of the tests ctest selects."""
        listing = self.run(["ctest", "--show-only=json-v1", *self.args.select_args])
        tests = json.loads(listing.stdout)["tests"]
        build_real = os.path.realpath(self.build)
        filters = {}
        folders = {}
        plain = []
        for test in tests:
            command = test.get("command") or []
            folder = next((p["value"] for p in test.get("properties", []) if p["name"] == "WORKING_DIRECTORY"),
                          self.build)
            if not command or not os.path.realpath(command[0]).startswith(build_real + os.sep):
                # A script, or a tool of the host: run only those named, which
                # check what the source says against what the documents say.
                if command and re.search(self.args.scripts, test.get("name", "")):
                    plain.append((command, folder))
                continue
            gtest = [a for a in command[1:] if a.startswith("--gtest_filter=")]
            if gtest:
                filters.setdefault(command[0], []).append(gtest[0].split("=", 1)[1])
                folders[command[0]] = folder
            else:
                plain.append((command, folder))
        programs = [([program, "--gtest_filter=" + ":".join(names), "--gtest_brief=1"], folders[program])
                    for program, names in sorted(filters.items())]
        # The quickest first: the unit tests and the seeds, then the walk.
        order = ("pmr_unit_tests", "pmr_fuzz_seeds", "pmr_system_tests")
        rank = lambda c: next((i for i, n in enumerate(order) if os.path.basename(c[0][0]).startswith(n)), len(order))
        return sorted(programs + plain, key=rank)

    def run_tests(self, took=None):
        """The first test program that fails, or None; with `took`, the
        programs' times are appended to it."""
        for (command, folder), limit in zip(self.programs, self.limits):
            began = time.monotonic()
            try:
                done = self.run(command, timeout=limit, cwd=folder)
            except subprocess.TimeoutExpired:
                return f"{os.path.basename(command[0])} (past {limit:.0f} s)"
            if took is not None:
                took.append(time.monotonic() - began)
            if done.returncode != 0:
                return os.path.basename(command[0])
        return None

    def unchanged_code(self):
        now = object_hashes(self.build)
        for path, (mtime, digest) in now.items():
            if path not in self.baseline:
                return False
            if mtime != self.baseline[path][0] and digest != self.baseline[path][1]:
                return False
        return True

    def try_mutant(self, mutant, original_lines):
        path = os.path.join(self.source, mutant.path)
        lines = list(original_lines)
        lines[mutant.line - 1] = mutant.after
        try:
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(lines))
            try:
                built = self.run(["cmake", "--build", self.build, f"-j{self.args.build_jobs}"],
                                 timeout=600)
            except subprocess.TimeoutExpired:
                return "stillborn", "the build ran past its time"
            if built.returncode != 0:
                return "stillborn", ""
            if self.unchanged_code():
                return "unchanged", ""
            failed = self.run_tests()
            return ("killed", failed) if failed else ("survived", "")
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(original_lines))


# ---------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("targets", nargs="+", help="files or folders of the source, or a git revision")
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        help="the source tree (default: the one this script is in)")
    parser.add_argument("--work", help="work folder for the workers' copies (default: ROOT/build/mutate)")
    parser.add_argument("--jobs", type=int, default=4, help="workers side by side (default 4)")
    parser.add_argument("--build-jobs", type=int, default=1, help="build jobs per worker (default 1)")
    parser.add_argument("--budget", type=float, default=3600, help="seconds for the mutants, after the set-up")
    parser.add_argument("--timeout", type=float, default=10,
                        help="seconds a test program may run at least (default 10; else ten times its own time)")
    parser.add_argument("--select", default="-LE guests",
                        help="ctest's selection of tests (default: '-LE guests'), e.g. \"-R 'ThreadCount'\"")
    parser.add_argument("--scripts", default=r"^Documents\.line_width$",
                        help="a regular expression of the script tests (not test programs) to run too; each runs "
                             "once a mutant (default: the documents' line width against the code's)")
    parser.add_argument("--equivalents", help="the list of equivalent mutants "
                        "(default: ROOT/tests/mutation_equivalents.tsv)")
    parser.add_argument("--cmake-option", action="append", default=[], help="another option for cmake")
    parser.add_argument("--list", action="store_true", help="list the mutants and stop")
    parser.add_argument("--show", action="append", default=["survived"],
                        choices=["killed", "stillborn", "unchanged", "equivalent", "survived"],
                        help="print these outcomes too")
    args = parser.parse_args()
    args.root = os.path.abspath(args.root)
    args.work = os.path.abspath(args.work or os.path.join(args.root, "build", "mutate"))
    args.equivalents = args.equivalents or os.path.join(args.root, "tests", "mutation_equivalents.tsv")
    import shlex
    args.select_args = shlex.split(args.select)

    started = time.monotonic()
    mutants = []
    for target in args.targets:
        if os.path.exists(os.path.join(args.root, target)):
            for path in source_files(args.root, target):
                mutants += mutants_of_file(args.root, path)
        else:
            changed = changed_lines(args.root, target, ["src"])
            for path, numbers in sorted(changed.items()):
                if path.endswith(SOURCE_SUFFIXES) and os.path.exists(os.path.join(args.root, path)):
                    mutants += mutants_of_file(args.root, path, numbers)
    listed = read_equivalents(args.equivalents)
    equivalent = [m for m in mutants if m.key() in listed]
    to_run = [m for m in mutants if m.key() not in listed]
    if args.list:
        for m in mutants:
            print(f"{m.shown()}  [{m.kind}, {m.function}]" + ("  (listed equivalent)" if m.key() in listed else ""))
        print(f"{len(mutants)} mutants, {len(equivalent)} listed equivalent")
        return 0
    print(f"{len(mutants)} mutants ({len(equivalent)} listed equivalent, left out), {args.jobs} workers", flush=True)

    originals = {}
    for m in to_run:
        if m.path not in originals:
            with open(os.path.join(args.root, m.path), encoding="utf-8") as f:
                originals[m.path] = f.read().split("\n")

    workers = [Worker(i, args) for i in range(args.jobs)]
    os.makedirs(args.work, exist_ok=True)
    try:
        with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
            list(pool.map(lambda w: w.set_up(args.root), workers))
    except RuntimeError as error:
        print(error, file=sys.stderr)
        return 2
    set_up_time = time.monotonic() - started
    print(f"set up in {set_up_time:.0f} s; tests: "
          + "; ".join(os.path.basename(p[0][0]) for p in workers[0].programs), flush=True)

    pending = queue.Queue()
    for m in to_run:
        pending.put(m)
    outcomes = []
    lock = threading.Lock()
    deadline = time.monotonic() + args.budget

    def work(worker):
        while time.monotonic() < deadline:
            try:
                mutant = pending.get_nowait()
            except queue.Empty:
                return
            outcome, detail = worker.try_mutant(mutant, originals[mutant.path])
            with lock:
                outcomes.append((mutant, outcome, detail))
                if outcome in args.show:
                    print(("" if outcome == "survived" else f"[{outcome}{': ' + detail if detail else ''}] ")
                          + mutant.shown(), flush=True)

    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        list(pool.map(work, workers))

    unreached = []
    while not pending.empty():
        unreached.append(pending.get_nowait())
    elapsed = time.monotonic() - started
    counts = {k: 0 for k in ("killed", "stillborn", "unchanged", "survived")}
    for _, outcome, _ in outcomes:
        counts[outcome] += 1
    survivors = sorted((m for m, o, _ in outcomes if o == "survived"), key=lambda m: (m.path, m.line))
    print()
    for m in survivors:
        print(m.shown())
    print(f"\n{len(mutants)} mutants: {counts['killed']} killed by a test, {counts['stillborn']} stillborn "
          f"(do not build), {counts['unchanged']} unchanged code, {len(equivalent)} listed equivalent, "
          f"{counts['survived']} survived; {len(unreached)} not reached")
    print(f"time {elapsed:.0f} s ({set_up_time:.0f} s set-up) with {args.jobs} workers")
    if unreached:
        print(f"the budget of {args.budget:.0f} s did not reach {len(unreached)} mutants:")
        by_file = {}
        for m in unreached:
            by_file.setdefault(m.path, []).append(m.line)
        for path, numbers in sorted(by_file.items()):
            print(f"  {path}: lines {min(numbers)} to {max(numbers)} ({len(numbers)} mutants)")
    return 1 if survivors or unreached else 0


if __name__ == "__main__":
    sys.exit(main())
