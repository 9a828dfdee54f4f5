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
