"""What the analyser's tests share: the library's text for a report, and the command line."""
import json
import os
import subprocess
import sys

from .results import percentile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.path.join(ROOT, "tools", "fpa_report.py")
MS = 1000000


def _text(value):
    # Raw UTF-8, as the library writes it (only its escapes are ASCII).
    return json.dumps(value, ensure_ascii=False)


def report(event, points):
    """The library's text for (key, value, ts) points."""
    data = ",".join(_text(k) + ':{"value":' + _text(v) + ',"ts":' + str(t) + "}"
                    for k, v, t in points)
    return '{"event":' + _text(event) + ',"data":{' + data + "}}"


def encoded(lines):
    return [line if isinstance(line, bytes) else line.encode() + b"\n" for line in lines]


def run_tool(*args):
    return subprocess.run([sys.executable, TOOL, *map(str, args)], capture_output=True,
                          text=True)


def figures_run(tmp_path, *export):
    """Runs the tool with an export over 40 unlocks and a negative stage; returns a function
    from samples per (event, stage) to their count, p50 and p90, and those of the summary."""
    lines = [report("unlockSpeedOpticalScreenOn",
                    [("down304", 1, 5000 * MS + i * 100 * MS),
                     ("matchResult", "success", 5000 * MS + i * 100 * MS + (10 + i % 7) * MS),
                     ("onSpeedExit", 0, 5000 * MS + i * 100 * MS + (14 + i % 5) * MS)])
             for i in range(40)] + [report("errInfo", [("err_type", 1, 10 * MS),
                                                       ("err_info", "x", 4 * MS)])]
    inp = os.path.join(tmp_path, "in.txt")
    with open(inp, "w") as f:
        f.write("\n".join(lines) + "\n")
    done = run_tool("--json", *export, inp)
    assert done.returncode == 0, done.stderr
    summary = json.loads(done.stdout)

    def figures(samples):
        return {key: (len(v), percentile(sorted(v), 0.5), percentile(sorted(v), 0.9))
                for key, v in samples.items()}

    return figures, {(name, f"{st['from']} -> {st['to']}"): (st["count"], st["p50"], st["p90"])
                     for name, e in summary["events"].items() for st in e["stages"]}
