# SPDX-License-Identifier: MIT
"""Every copy of the report's header outside the tests equals the tests' own.

    header_copies_test.py SOURCE

The tests keep their header in report_format.py (and, for the C++ tests, in
test_support.hpp); the manual page, the README and the examples keep copies
of their own, each compared with it here.
"""

import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True
from report_format import HEADER  # noqa: E402


def header_lines(text):
    """The lines that begin as the header does."""
    return [line for line in text.splitlines() if line.startswith("Rss,")]


def joined_literals(name):
    """The string literals that follow `name =`, up to the end of the statement, joined."""
    def extract(text):
        found = re.search(re.escape(name) + r"\s*=\s*\(?((?:\s*b?\"[^\"]*\")+)", text)
        return [] if found is None else ["".join(re.findall(r"\"([^\"]*)\"", found.group(1)))]
    return extract


# (file, the copies it holds, how many at least)
COPIES = [
    ("doc/process_memory_report.1", header_lines, 1),
    ("README.md", header_lines, 1),
    ("examples/prometheus_textfile.sh", joined_literals("header"), 1),
    ("examples/memory_chart.py", joined_literals("HEADER"), 1),
    ("tests/test_support.hpp", lambda text: [h.removesuffix("\\n") for h in joined_literals("REPORT_HEADER")(text)], 1),
]


def main():
    source = Path(sys.argv[1])
    header = HEADER.decode()
    failed = False
    for name, copies_in, least in COPIES:
        copies = copies_in((source / name).read_text(encoding="utf-8"))
        if len(copies) < least:
            print(f"{name}: no copy of the header found")
            failed = True
        for copy in copies:
            if copy != header:
                print(f"{name}: the header differs from the tests':\n  {copy}\n  {header}")
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
