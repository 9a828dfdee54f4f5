"""The pictures."""
import os

from . import plot, results
from ._testing import MS, encoded, report


def test_plots_are_written_with_their_stage_labels(tmp_path):
    lines = [report("unlockSpeedOpticalScreenOff",
                    [("fingerprintWake", 1, 0), ("fingerDown", 1, (8 + i % 3) * MS),
                     ("offSpeedExit", 0, (30 + i) * MS)]) for i in range(20)]
    lines.append(report("enrollInfo", [("enrollError", 1, 0)]))  # no stage: no plot
    a = results.feed(encoded(lines))
    written = plot.plot(a, str(tmp_path))
    names = sorted(os.path.basename(p) for p in written)
    assert names == ["unlockSpeedOpticalScreenOff-duration.png",
                     "unlockSpeedOpticalScreenOff-duration.svg",
                     "unlockSpeedOpticalScreenOff-waterfall.png",
                     "unlockSpeedOpticalScreenOff-waterfall.svg"]
    for p in written:
        assert os.path.getsize(p) > 1000
    svg = (tmp_path / "unlockSpeedOpticalScreenOff-waterfall.svg").read_text()
    assert "fingerprintWake \u2192 fingerDown" in svg
    assert "fingerDown \u2192 offSpeedExit" in svg


def test_the_comparison_shows_values_the_whole_event_and_what_moved(tmp_path):
    import numpy as np
    from . import cmdline
    from .test_compare import simulated_event
    rng = np.random.default_rng(3)
    old, new = simulated_event(rng, 5000), simulated_event(rng, 5000, p90_shift_ms=5.0)
    cmdline.compare(old, new, out=open(os.devnull, "w"), directory=str(tmp_path))
    svg = (tmp_path / "unlockSpeedOpticalScreenOff-compare.svg").read_text()
    assert "whole event" in svg
    assert "* fingerDown \u2192 imageQuality" in svg and "p90 +" in svg  # flagged, and how
    assert "p50 21." in svg or "p50 20.9" in svg  # a bar's median, beside it
