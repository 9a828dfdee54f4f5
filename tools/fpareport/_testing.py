"""What the analyser's tests share: the library's text for a report, and the command line."""
import json
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.path.join(ROOT, "tools", "fpa_report.py")
MS = 1000000


def report(event, points):
    """The library's text for (key, value, ts) points."""
    data = ",".join(json.dumps(k) + ':{"value":' + json.dumps(v) + ',"ts":' + str(t) + "}"
                    for k, v, t in points)
    return '{"event":' + json.dumps(event) + ',"data":{' + data + "}}"


def encoded(lines):
    return [line if isinstance(line, bytes) else line.encode() + b"\n" for line in lines]


def run_tool(*args):
    return subprocess.run([sys.executable, TOOL, *map(str, args)], capture_output=True,
                          text=True)
