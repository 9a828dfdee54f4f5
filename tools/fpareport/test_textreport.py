"""The text reports."""
import io

from . import results, textreport
from ._testing import MS, encoded, report


def test_summary_shows_each_stage_the_whole_event_and_what_was_skipped():
    lines = [report("bootInfo", [("openHalTime", 1, 0), ("addServiceTime", 1, v * MS)])
             for v in (2, 4)] + ["noise"]
    out = io.StringIO()
    textreport.print_text(results.feed(encoded(lines)).summary(), out)
    text = out.getvalue().splitlines()
    assert text[0] == "3 lines, 2 reports, skipped: 1 no report in line"
    assert text[2] == "bootInfo: 2 reports; first key mismatch 0, last key mismatch 0"
    assert text[4].split() == ["openHalTime", "->", "addServiceTime", "2", "0", "2.000",
                               "4.000", "4.000", "4.000"]
    assert text[5].split()[:3] == ["whole", "event", "2"]
