"""python3 -m fpareport (from tools/): the same command line as tools/fpa_report.py."""
import sys

if sys.version_info < (3, 11):  # what it is tested on (Debian 12)
    sys.stderr.write(f"fpa_report.py: needs Python 3.11 or later, not {sys.version.split()[0]}\n")
    sys.exit(2)

from fpareport import cmdline  # noqa: E402

sys.exit(cmdline.run())
