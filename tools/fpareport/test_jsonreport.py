"""The summary as one JSON document."""
import json

from ._testing import MS, report, run_tool


def test_json_output_has_the_documented_fields(tmp_path):
    path = tmp_path / "in.txt"
    path.write_text(report("bootInfo", [("openHalTime", 1, 0), ("addServiceTime", 1, MS)]) +
                    "\nnoise\n")
    done = run_tool("--json", path)
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout)
    assert out["inputs"] == {"lines": 2, "reports": 1, "skipped": {"no report in line": 1}}
    event = out["events"]["bootInfo"]
    assert set(event) >= {"count", "rule", "total_ms", "stages"}
    assert set(event["total_ms"]) == {"count", "p50", "p90", "p99", "max"}
    assert set(event["stages"][0]) == {"from", "to", "count", "negative", "p50", "p90", "p99",
                                       "max"}
