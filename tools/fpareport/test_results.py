"""The figures of a capture."""
import os
import re
import subprocess

import pytest

from . import results
from ._testing import MS, ROOT, encoded, report
from .results import RULES, percentile


def test_percentiles_are_nearest_rank():
    # Stage lengths 1..10 ms, in shuffled order: p50 is the 5th, p90 the 9th, p99 the 10th.
    lines = [report("bootInfo", [("openHalTime", 1, 0), ("addServiceTime", 1, v * MS)])
             for v in (7, 3, 10, 1, 9, 5, 2, 8, 6, 4)]
    stage = results.feed(encoded(lines)).summary()["events"]["bootInfo"]["stages"][0]
    assert (stage["count"], stage["p50"], stage["p90"], stage["p99"], stage["max"]) == \
        (10, 5.0, 9.0, 10.0, 10.0)
    assert percentile([1, 2, 3], 0.5) == 2
    assert percentile([4], 0.99) == 4


def test_rule_table_is_the_librarys_and_the_readme_shows_it():
    # The tool reads the library's table itself; a row added there alone fails here until the
    # README's table shows it too.
    assert len(RULES) == 16
    assert RULES["bootInfo"] == ("openHalTime", "addServiceTime")
    readme = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()
    table = readme[readme.index("| Event | First key | Last key |"):]
    table = table[:table.index("\n\n")]
    shown = {}
    for names, begin, over in re.findall(r"^\| ([^|]+?) \| (\w+) \| (\w+) \|$", table, re.M):
        for name in names.split(", "):
            shown[name] = (begin, over)
    assert shown == RULES


@pytest.mark.skipif("FPA_EXAMPLE" not in os.environ, reason="the example host is not built")
def test_simulated_fleet_is_reproducible_and_fully_read():
    run = [os.environ["FPA_EXAMPLE"], "--sessions", "300", "--seed", "5"]
    emulator = os.environ.get("FPA_EMULATOR", "").split()
    first = subprocess.run(emulator + run, check=True, capture_output=True).stdout
    second = subprocess.run(emulator + run, check=True, capture_output=True).stdout
    assert first == second
    summary = results.feed(first.splitlines(keepends=True)).summary()
    assert summary["inputs"]["skipped"] == {}
    assert summary["inputs"]["reports"] == 300
    assert "unlockSpeedOpticalScreenOff" in summary["events"]
