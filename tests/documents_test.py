# SPDX-License-Identifier: MIT
"""What the documents say of the code, checked against it.

    documents_test.py line-width SOURCE
    documents_test.py hacking SOURCE BUILD CTEST

line-width: the line width that README.md, the manual page and HACKING.md
give as a number agrees with the program's (LINE_CAPACITY, read by
report_format.py from src/line/line_buffer.hpp).

hacking: every command of HACKING.md's code blocks that runs ctest says
--no-tests=error, or runs a test preset that holds it, so that a pattern that
matches nothing fails; every preset its commands and .ci/run's name (cmake
--preset, cmake --build --preset, cmake --workflow --preset, ctest --preset;
a name in capitals, ARCH, stands for each that fits), and each of .ci/run's
cross builds, is one of CMakePresets.json; each
alternative of every -R pattern (as the shell hands it to ctest, quotes
removed) matches a test of BUILD (ctest --show-only=json-v1); and every test
name HACKING.md gives in backquotes (`Cases/ThreadCount.*`, `Fleet.exporter`,
a GoogleTest filter with * for any text) matches one. Names of tests only some
builds have (the guests, the allocation tests) are checked where the build
has them, and listed otherwise.

Each first checks its rules on a table of made-up documents.
"""
import fnmatch
import json
import os
import re
import shlex
import subprocess
import sys

sys.dont_write_bytecode = True
from report_format import line_capacity  # noqa: E402

# --- line width ------------------------------------------------------------

# Where each document gives the line width: (file, pattern whose group is a
# number, what the number is: the longest line with its newline, or the
# line's buffer with its terminator).
WIDTH_STATEMENTS = [
    ("README.md", r"A line takes at most ([0-9]+) bytes with its newline", "width"),
    ("doc/process_memory_report.1", r"The path is cut where a line would exceed ([0-9]+) bytes", "width"),
    ("HACKING.md", r"the record's `line_buffer` \(([0-9]+) bytes\)", "capacity"),
]


def width_problems(texts, capacity):
    """What disagrees with the code, for TEXTS (file: text)."""
    expected = {"width": capacity - 1, "capacity": capacity}
    problems = []
    for name, pattern, what in WIDTH_STATEMENTS:
        found = re.findall(pattern, texts.get(name, ""))
        if not found:
            problems.append(f"{name}: no statement of the line's {what} (/{pattern}/): moved or reworded?")
        for number in found:
            if int(number) != expected[what]:
                problems.append(f"{name}: the line's {what} is {number}; the program's is {expected[what]}")
    return problems


def width_texts(readme, manual, hacking, readme_sentence="A line takes at most {} bytes with its newline"):
    """Made-up documents that give the numbers."""
    return {"README.md": readme_sentence.format(readme) + ": a longer executable path is cut.",
            "doc/process_memory_report.1": f"The path is cut where a line would exceed {manual} bytes.",
            "HACKING.md": f"`build_record` resets the record's `line_buffer` ({hacking} bytes) and runs"}


# (what, the program's LINE_CAPACITY, the documents, how many problems)
WIDTH_CASES = [
    ("as the program's", 730, width_texts(729, 729, 730), 0),
    ("a buffer grown by a byte", 731, width_texts(729, 729, 730), 3),
    ("the width given as the buffer", 730, width_texts(730, 729, 730), 1),
    ("a statement reworded", 730, width_texts(729, 729, 730, "A line is at most {} bytes long"), 1),
]


def line_width(source):
    failed = []
    for what, capacity, texts, count in WIDTH_CASES:
        found = width_problems(texts, capacity)
        if len(found) != count:
            failed.append(f"made up, {what}: {found!r}, expected {count} problems")
    if failed:
        for failure in failed:
            print(f"FAILED: {failure}")
        return 1
    print(f"ok: {len(WIDTH_CASES)} made-up documents")
    texts = {}
    for name, _, _ in WIDTH_STATEMENTS:
        with open(os.path.join(source, name), encoding="utf-8") as f:
            texts[name] = f.read()
    capacity = line_capacity(source)
    problems = width_problems(texts, capacity)
    for problem in problems:
        print(f"FAILED: {problem}")
    if problems:
        return 1
    print(f"ok: the documents give the program's line width, {capacity - 1} bytes with the newline")
    return 0


# --- HACKING's commands and test names --------------------------------------


def code_lines(text):
    """(line number, command) of each command of the sh code blocks, a line
    continued with a backslash joined to the next, comments left out."""
    commands, block, pending = [], False, None
    for number, line in enumerate(text.split("\n"), 1):
        if line.lstrip().startswith("```"):
            block = line.strip() == "```sh" and not block
            continue
        if not block or (pending is None and line.lstrip().startswith("#")):
            continue
        if pending is not None:
            line = pending[1] + " " + line.lstrip()
            number = pending[0]
        if line.endswith("\\"):
            pending = (number, line[:-1])
            continue
        pending = None
        commands.append((number, line))
    return commands


def inline_commands(text):
    """(line number, command) of each command in backquotes in the prose that
    runs ctest or names a preset, outside the code blocks; one broken over
    lines joined."""
    prose, block = [], False
    for line in text.split("\n"):
        if line.lstrip().startswith("```"):
            block = not block
            line = ""
        prose.append("" if block else line)
    joined = "\n".join(prose)
    commands = []
    for match in re.finditer(r"`([^`]*)`", joined):
        span = " ".join(match.group(1).split())
        if re.match(r"(.*&& *)?ctest ", span) or re.match(r"cmake .*--preset", span):
            commands.append((joined.count("\n", 0, match.start()) + 1, span))
    return commands


def ctest_calls(command):
    """The arguments of each ctest call in a shell command line."""
    try:
        words = shlex.split(command, comments=True)
    except ValueError:
        return None
    calls, current = [], None
    for word in words:
        if word in ("&&", "||", ";", "|"):
            current = None
        elif current is not None:
            current.append(word)
        elif word == "ctest":
            current = []
            calls.append(current)
    return calls


# --- the presets ------------------------------------------------------------

PRESET_KINDS = {"configure": "configurePresets", "build": "buildPresets", "test": "testPresets",
                "workflow": "workflowPresets"}


def load_presets(source):
    """Each kind's presets of CMakePresets.json, by name."""
    with open(os.path.join(source, "CMakePresets.json"), encoding="utf-8") as f:
        document = json.load(f)
    return {kind: {p["name"]: p for p in document.get(key, [])} for kind, key in PRESET_KINDS.items()}


def preset_field(presets, kind, name, path):
    """A field of a preset (PATH: its keys), its own or from the presets it
    inherits, in their order; None when none has it."""
    preset = presets[kind].get(name)
    if preset is None:
        return None
    value = preset
    for key in path:
        value = value.get(key) if isinstance(value, dict) else None
    if value is not None:
        return value
    parents = preset.get("inherits", [])
    for parent in [parents] if isinstance(parents, str) else parents:
        value = preset_field(presets, kind, parent, path)
        if value is not None:
            return value
    return None


def preset_calls(command):
    """(kind, name) of each preset a shell command line names; None when the
    shell cannot split it."""
    try:
        words = shlex.split(command, comments=True)
    except ValueError:
        return None
    calls, tool, kind = [], None, None
    for i, word in enumerate(words):
        if word in ("&&", "||", ";", "|"):
            tool = None
        elif word in ("cmake", "ctest"):
            tool, kind = word, "test" if word == "ctest" else "configure"
        elif tool == "cmake" and word in ("--build", "--workflow"):
            kind = word[2:]
        elif tool and word == "--preset" and i + 1 < len(words):
            calls.append((kind, words[i + 1]))
        elif tool and word.startswith("--preset="):
            calls.append((kind, word.split("=", 1)[1]))
    return calls


def presets_named(presets, kind, name):
    """The presets of KIND that NAME stands for: itself, or where it holds a
    word in capitals (ARCH, NAME), each that fits; hidden ones are never
    named."""
    parts = re.split(r"([A-Z][A-Z0-9_]*)", name)
    pattern = "".join(".+" if i % 2 else re.escape(part) for i, part in enumerate(parts))
    return [n for n, p in presets[kind].items() if not p.get("hidden") and re.fullmatch(pattern, n)]


def preset_problems(where, command, presets):
    """The presets COMMAND names that CMakePresets.json lacks."""
    problems = []
    for kind, name in preset_calls(command) or []:
        if not name.startswith("$") and not presets_named(presets, kind, name):
            problems.append(f"{where}: no {kind} preset {name}: {command}")
    return problems


def fails_without_tests(arguments, presets):
    """Whether a ctest call with ARGUMENTS fails when no test matches."""
    if "--no-tests=error" in arguments:
        return True
    names = [arguments[i + 1] for i, word in enumerate(arguments[:-1]) if word == "--preset"]
    names += [word.split("=", 1)[1] for word in arguments if word.startswith("--preset=")]
    named = [n for name in names for n in presets_named(presets, "test", name)]
    return bool(named) and all(
        preset_field(presets, "test", n, ["execution", "noTestsAction"]) == "error" for n in named)


def ci_problems(text, presets):
    """The presets .ci/run (TEXT) names that CMakePresets.json lacks: in its
    commands, and the configure, build and test presets of each cross build
    of its table, which it runs by the row's name."""
    problems = []
    for number, line in enumerate(text.split("\n"), 1):
        if "--preset" in line and not line.lstrip().startswith("#"):
            problems += preset_problems(f".ci/run:{number}", line.strip(), presets)
    table = re.search(r"^cross_builds=\(\n(.*?)^\)", text, re.S | re.M)
    for row in re.findall(r'^\s*"(\S+)', table.group(1) if table else "", re.M):
        for kind in ("configure", "build", "test"):
            if row not in presets[kind]:
                problems.append(f".ci/run: the cross build {row} has no {kind} preset")
    return problems


def alternatives(pattern):
    """The top-level alternatives of a regular expression."""
    parts, depth, start, i = [], 0, 0, 0
    while i < len(pattern):
        c = pattern[i]
        if c == "\\":
            i += 2
            continue
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
        elif c == "|" and depth == 0:
            parts.append(pattern[start:i])
            start = i + 1
        i += 1
    parts.append(pattern[start:])
    return parts


NAME = re.compile(r"^[A-Z][A-Za-z0-9]*(/[A-Z][A-Za-z0-9]*)?(\.[A-Za-z0-9_*/.-]+|\*)$")


def named_tests(text, source):
    """(line number, name) of each backquoted test name or GoogleTest filter."""
    found = []
    for number, line in enumerate(text.split("\n"), 1):
        for token in re.findall(r"`([^`\s]+)`", line):
            if NAME.match(token) and not os.path.exists(os.path.join(source, token)):
                found.append((number, token))
    return found


def optional(name, build_has):
    """The kind of build a test of NAME needs, when BUILD_HAS says it is not
    this one; None when every build with the tests has it."""
    for prefix, kind in (("Guests.", "guests"), ("Allocations.", "allocations")):
        if name.startswith(prefix) and not build_has[kind]:
            return kind
    return None


def hacking_problems(text, source, tests, build_has, presets):
    """What in TEXT does not hold for the TESTS of a build (names) and the
    PRESETS."""
    problems, unchecked = [], []
    for number, command in code_lines(text) + inline_commands(text):
        calls = ctest_calls(command)
        if calls is None:
            problems.append(f"HACKING.md:{number}: the shell cannot split the command: {command}")
            continue
        problems += preset_problems(f"HACKING.md:{number}", command, presets)
        for arguments in calls:
            if not fails_without_tests(arguments, presets):
                problems.append(f"HACKING.md:{number}: ctest without --no-tests=error: {command}")
            for i, word in enumerate(arguments):
                if word == "-R" and i + 1 < len(arguments):
                    pattern = arguments[i + 1]
                elif word.startswith("--tests-regex="):
                    pattern = word.split("=", 1)[1]
                else:
                    continue
                for part in alternatives(pattern):
                    try:
                        matched = [t for t in tests if re.search(part, t)]
                    except re.error as error:
                        problems.append(f"HACKING.md:{number}: -R '{pattern}': {error}")
                        break
                    if not matched:
                        kind = optional(part.lstrip("^").replace("\\.", "."), build_has)
                        if kind:
                            unchecked.append(f"{part} (a {kind} build's)")
                        else:
                            problems.append(f"HACKING.md:{number}: -R '{pattern}': '{part}' matches no test")
    # A parameterized test's name as GoogleTest gives it, without the
    # parameter ctest adds ("  # GetParam() = ...").
    plain = [t.split("  # ", 1)[0] for t in tests]
    for number, name in named_tests(text, source):
        if not any(fnmatch.fnmatchcase(t, name) for t in plain):
            kind = optional(name, build_has)
            if kind:
                unchecked.append(f"{name} (a {kind} build's)")
            else:
                problems.append(f"HACKING.md:{number}: `{name}` names no test")
    return problems, unchecked


MADE_UP_TESTS = ["Cases/ThreadCount.Reads/Plain", "Cases/TextColumnCut.Inside/GroupPath  # GetParam() = GroupPath",
                 "Fuzz.seeds.status", "RealProc.EveryCase", "FakeProc.Walk", "FakeProcWalk.Rows/Typical",
                 "Packaging.package-lists"]
NONE = {"guests": False, "allocations": False}
MADE_UP_PRESETS = {
    "configure": {"tests": {"name": "tests"}, "arm64": {"name": "arm64"}},
    "build": {"tests": {"name": "tests"}, "arm64": {"name": "arm64"}},
    "test": {"defaults": {"name": "defaults", "hidden": True, "execution": {"noTestsAction": "error"}},
             "tests": {"name": "tests", "execution": {"noTestsAction": "error"}},
             "arm64": {"name": "arm64", "inherits": "defaults"}, "loose": {"name": "loose"}},
    "workflow": {"tests": {"name": "tests"}},
}
HACKING_CASES = [
    ("copyable patterns",
     "```sh\ncmake --build build -j && ctest --test-dir build -R 'ThreadCount|seeds\\.status' --no-tests=error\n"
     "ctest --test-dir build --no-tests=error -R 'TextColumnCut|seeds\\.(cgroup|status)|RealProc'\n```\n"
     "`Cases/ThreadCount.*`, `FakeProc*`, `Cases/TextColumnCut.*/GroupPath`, `Packaging.package-lists`,"
     " `README.md`\n", 0),
    ("a pattern as a table's cell",
     "```sh\nctest --test-dir build -R 'ThreadCount\\|seeds\\.status' --no-tests=error\n```\n", 1),
    ("no --no-tests=error, twice on a line",
     "```sh\nctest --test-dir build -R ThreadCount && ctest --test-dir build -L guests\n```\n", 2),
    ("a dead alternative", "```sh\nctest --no-tests=error -R 'ThreadCount|ExePathCut|RealProc'\n```\n", 1),
    ("a continued line", "```sh\nctest --test-dir build \\\n    -R 'Nothing' --no-tests=error\n```\n", 1),
    ("a comment and prose are not commands",
     "```sh\n# ctest -R Nothing\n```\nctest -R Nothing, in prose\n```\nctest -R 'Nothing'\n```\n", 0),
    ("commands in backquotes in the prose",
     "Run `ctest --test-dir build -L guests`, or `cmake --build b && ctest -R 'Nothing' --no-tests=error`;"
     " `ctest` alone is no command\n", 2),
    ("a command in backquotes over two lines", "Run `ctest --test-dir build\n-L guests` to see.\n", 1),
    ("names that no test has",
     "`ExePathCut.*`, `TextColumnCut.GroupPath*`, `Cases/SkipWords.*`, `Fleet.exporter`\n", 4),
    ("a guest test, in a build without guests",
     "`Guests.matrix`\n```sh\nctest --no-tests=error -R '^Guests\\.'\n```\n", 0),
    ("commands by presets, one that inherits its rule",
     "```sh\ncmake --preset tests && cmake --build --preset tests -j && ctest --preset tests -R ThreadCount\n"
     "ctest --preset arm64\ncmake --workflow --preset tests\n```\nRun `ctest --preset=arm64`.\n", 0),
    ("a test preset that passes without tests", "```sh\nctest --preset loose\n```\n", 1),
    ("presets that do not exist, a hidden one among them",
     "```sh\ncmake --preset nothing && ctest --preset nothing --no-tests=error\n```\n"
     "Run `cmake --workflow --preset arm64` or `ctest --preset defaults --no-tests=error`.\n", 4),
    ("a name in capitals stands for each preset that fits",
     "`cmake --build --preset ARCH`, `cmake --workflow --preset ARCH-guests`, `ctest --preset ARCH`\n", 2),
]
CI_CASES = [
    ("presets of the commands and the cross builds",
     "cmake --preset tests\ncmake --build --preset \"$name\" -j4\nctest --preset arm64 -j4\n"
     "cross_builds=(\n    \"arm64 150 -\"\n)\n", 0),
    ("a preset that does not exist, a cross build without its presets",
     "    ctest --preset armhf\n# cmake --preset gone\ncross_builds=(\n    \"armhf 150 -\"\n    \"arm64 150 -\"\n)\n", 4),
]


def hacking(source, build, ctest):
    failed = []
    for what, text, count in HACKING_CASES:
        found, _ = hacking_problems(text, source, MADE_UP_TESTS, NONE, MADE_UP_PRESETS)
        if len(found) != count:
            failed.append(f"made up, {what}: {found!r}, expected {count} problems")
    for what, text, count in CI_CASES:
        found = ci_problems(text, MADE_UP_PRESETS)
        if len(found) != count:
            failed.append(f"made up .ci/run, {what}: {found!r}, expected {count} problems")
    if failed:
        for failure in failed:
            print(f"FAILED: {failure}")
        return 1
    print(f"ok: {len(HACKING_CASES)} made-up documents, {len(CI_CASES)} made-up .ci/run")
    done = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], capture_output=True, text=True)
    if done.returncode != 0:
        print(f"FAILED: ctest --show-only=json-v1: {done.stderr.strip()}")
        return 1
    tests = [test["name"] for test in json.loads(done.stdout)["tests"]]
    build_has = {"guests": any(t.startswith("Guests.") for t in tests),
                 "allocations": any(t.startswith("Allocations.") for t in tests)}
    with open(os.path.join(source, "HACKING.md"), encoding="utf-8") as f:
        text = f.read()
    presets = load_presets(source)
    problems, unchecked = hacking_problems(text, source, tests, build_has, presets)
    with open(os.path.join(source, ".ci", "run"), encoding="utf-8") as f:
        problems += ci_problems(f.read(), presets)
    for problem in problems:
        print(f"FAILED: {problem}")
    if problems:
        return 1
    calls = sum(len(ctest_calls(command) or []) for _, command in code_lines(text) + inline_commands(text))
    print(f"ok: {calls} ctest commands, {len(named_tests(text, source))} test names, against the {len(tests)}"
          f" tests of the build; the presets against the {sum(map(len, presets.values()))} of CMakePresets.json")
    if unchecked:
        print(f"not checked, this build has no such tests: {', '.join(dict.fromkeys(unchecked))}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "line-width":
        sys.exit(line_width(os.path.abspath(sys.argv[2])))
    if len(sys.argv) == 5 and sys.argv[1] == "hacking":
        sys.exit(hacking(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]), sys.argv[4]))
    sys.exit(__doc__)
