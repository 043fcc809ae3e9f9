#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The mutation tool's own test: on the tiny project of tests/mutation_fixture,
whose check misses its function's boundary, it must list the planted
survivors, kill the mutant the check sees, leave the listed equivalent one
out, and exit 1.

    mutate_test.py SOURCE BUILD
"""

import os
import shutil
import subprocess
import sys

ARROW = "\u2192"


def main():
    source, build = sys.argv[1], sys.argv[2]
    if not shutil.which("cmake"):
        print("skipped: cmake is not installed")
        return 77
    fixture = os.path.join(source, "tests", "mutation_fixture")
    work = os.path.join(build, "mutation-test")
    done = subprocess.run([sys.executable, os.path.join(source, "tests", "mutate.py"), "--root", fixture,
                           "--work", work, "--jobs", "2", "--timeout", "30",
                           "--equivalents", os.path.join(fixture, "equivalents.tsv"), "src"],
                          capture_output=True, text=True)
    out = done.stdout
    print(out, done.stderr, sep="")
    failures = []
    survivors = [line for line in out.splitlines() if f" {ARROW} " in line and not line.startswith("[")]
    expected = {f"src/limit.cpp:4: return n < 10; {ARROW} return n <= 10;",
                f"src/limit.cpp:4: return n < 10; {ARROW} return n < 9;"}
    if set(survivors) != expected:
        failures.append(f"survivors {sorted(set(survivors))}, expected {sorted(expected)}")
    if "4 mutants: 1 killed by a test, 0 stillborn (do not build), 0 unchanged code, 1 listed equivalent, " \
       "2 survived; 0 not reached" not in out:
        failures.append("the counts are not those of the fixture")
    if "time " not in out:
        failures.append("no time given")
    if done.returncode != 1:
        failures.append(f"exit status {done.returncode}, expected 1 (survivors)")
    with open(os.path.join(fixture, "src", "limit.cpp"), encoding="utf-8") as f:
        if "return n < 10;" not in f.read():
            failures.append("the tree's own source was changed")
    for failure in failures:
        print("FAILED:", failure)
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
