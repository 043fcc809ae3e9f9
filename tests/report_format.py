# SPDX-License-Identifier: MIT
"""The report's header line and how a text column shows its bytes, for the
checks that read reports (consumers_test.py, guests/check_report.py)."""

HEADER = (b"Rss,Pss,Pss_Dirty,Shared_Clean,Shared_Dirty,Private_Clean,Private_Dirty,"
          b"Swap,SwapPss,Cgroup,Threads,Pid,Comm,UTime,STime,StartTime,Exe")


def safe(value):
    """A text column as the report writes it: '"', DEL and bytes below 0x20 as '?'."""
    return bytes(b if b >= 0x20 and b not in (0x22, 0x7F) else 0x3F for b in value)
