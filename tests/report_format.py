# SPDX-License-Identifier: MIT
"""The report's header line, its line width and how a text column shows its
bytes, for the checks that read reports (consumers_test.py,
guests/check_report.py, documents_test.py)."""
import os
import re

HEADER = (b"Rss,Pss,Pss_Dirty,Shared_Clean,Shared_Dirty,Private_Clean,Private_Dirty,"
          b"Swap,SwapPss,Cgroup,Threads,Pid,Comm,UTime,STime,StartTime,Exe")


def line_capacity(source=os.path.dirname(os.path.dirname(os.path.abspath(__file__)))):
    """The program's byte budget of a line, its newline and terminator
    included (LINE_CAPACITY, src/line/line_buffer.hpp): the longest line,
    its newline included, is one byte less."""
    with open(os.path.join(source, "src", "line", "line_buffer.hpp"), encoding="utf-8") as f:
        found = re.search(r"^inline constexpr std::size_t LINE_CAPACITY = ([0-9]+);$", f.read(), re.M)
    if found is None:
        raise SystemExit("no LINE_CAPACITY in src/line/line_buffer.hpp")
    return int(found.group(1))


LINE_CAPACITY = line_capacity()
LINE_WIDTH = LINE_CAPACITY - 1


def safe(value):
    """A text column as the report writes it: '"', DEL and bytes below 0x20 as
    '?'; every byte that starts no well-formed UTF-8 character as '?', and
    both bytes of a C1 control (U+0080 to U+009F)."""
    shown = bytearray()
    i = 0
    while i < len(value):
        byte = value[i]
        if byte < 0x80:
            shown.append(byte if byte >= 0x20 and byte not in (0x22, 0x7F) else 0x3F)
            i += 1
            continue
        for size in (2, 3, 4):
            try:
                character = value[i:i + size].decode("utf-8")
                break
            except UnicodeDecodeError:
                pass
        else:
            shown.append(0x3F)
            i += 1
            continue
        shown += b"??" if ord(character) <= 0x9F else value[i:i + size]
        i += size
    return bytes(shown)
