#!/usr/bin/python3
"""Where an unlock spends its time: the report analyser's command line (see tools/README.md, or
fpa_report.py --help). The analyser itself is the package fpareport beside this file."""
import os
import sys

if sys.version_info < (3, 11):  # what it is tested on (Debian 12)
    sys.stderr.write(f"fpa_report.py: needs Python 3.11 or later, not {sys.version.split()[0]}\n")
    sys.exit(2)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fpareport import cmdline  # noqa: E402

if __name__ == "__main__":
    sys.exit(cmdline.run())
