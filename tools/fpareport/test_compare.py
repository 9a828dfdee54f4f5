"""Comparing two captures: the flags, the intervals and the sides."""
import json
import os

import pytest

from . import cmdline, results
from ._testing import MS, report, run_tool
from .compare import comparison


def _unlocks(retry_share, count=1000):
    lines = []
    for i in range(count):
        base = i * 1000 * MS
        keys = [("fingerprintWake", 1, base), ("imageQuality", 80, base + (5 + i % 3) * MS)]
        if i % 100 < retry_share:  # a retry: a second image
            keys.append(("imageQuality", 81, base + (40 + i % 5) * MS))
        keys.append(("offSpeedExit", 0, keys[-1][2] + (20 + i % 4) * MS))
        lines.append(report("unlockSpeedOpticalScreenOff", keys))
    return lines


def test_compare_flags_a_stage_that_happens_more_often_and_reads_a_folder_as_one_side(tmp_path):
    old = tmp_path / "old.txt"
    old.write_text("\n".join(_unlocks(12)) + "\n")
    new = tmp_path / "new"
    new.mkdir()
    lines = _unlocks(18)
    (new / "device1.txt").write_text("\n".join(lines[:500]) + "\n")
    (new / "device2.txt").write_text("\n".join(lines[500:]) + "\n")
    done = run_tool("--json", "--compare", str(old), str(new))
    assert done.returncode == 1, done.stderr
    c = json.loads(done.stdout)
    assert c["new"]["reports"] == 1000
    rows = {r["stage"]: r for r in c["events"]["unlockSpeedOpticalScreenOff"]["rows"]}
    retry = rows["imageQuality -> imageQuality"]
    assert retry["frequency"]["flag"] and retry["flag"]
    assert (retry["frequency"]["old"], retry["frequency"]["new"]) == (0.12, 0.18)
    assert not rows["fingerprintWake -> imageQuality"]["flag"]
    assert run_tool("--compare", str(old), str(old)).returncode == 0


def stages_file(path, shift_ms, n=60):
    lines = []
    for i in range(n):
        jitter = (i * 37 % 11) * 0.1  # 0.0 .. 1.0 ms
        a = int((10 + jitter + shift_ms) * MS)
        b = a + int((5 + jitter) * MS)
        lines.append(report("bootInfo", [("openHalTime", 1, 0), ("mid", 1, a),
                                         ("addServiceTime", 1, b)]))
    path.write_text("\n".join(lines) + "\n")
    return str(path)


def test_compare_marks_a_known_shift(tmp_path):
    old = stages_file(tmp_path / "old.txt", 0)
    new = stages_file(tmp_path / "new.txt", 10)
    c = cmdline.compare(results.analyse([old]), results.analyse([new]),
                           out=open(os.devnull, "w"), directory=str(tmp_path / "plots"))
    rows = {r["stage"]: r for r in c["events"]["bootInfo"]["rows"]}
    shifted, same = rows["openHalTime -> mid"], rows["mid -> addServiceTime"]
    assert shifted["flag"] and shifted["p50"]["delta"] == pytest.approx(10.0, abs=0.01)
    assert shifted["p50"]["ci"][0] > 0 and shifted["old_n"] == shifted["new_n"] == 60
    assert not same["flag"] and same["p50"]["delta"] == 0.0
    assert c["flagged"] and c["events"]["bootInfo"]["flag"]
    assert (tmp_path / "plots" / "bootInfo-compare.png").stat().st_size > 0
    # As a command: the JSON form, and exit status 1 for a pipeline to gate on.
    done = run_tool("--compare", old, new, "--json")
    assert done.returncode == 1 and json.loads(done.stdout)["flagged"] is True
    assert run_tool("--compare", old, old).returncode == 0


def test_compare_shows_small_and_one_sided_rows(tmp_path):
    old = stages_file(tmp_path / "old.txt", 0, n=19)
    new_lines = open(stages_file(tmp_path / "new.txt", 0, n=30)).read()
    new_lines += report("errInfo", [("err_type", 1, 0), ("err_info", "x", MS)]) + "\n"
    (tmp_path / "new.txt").write_text(new_lines)
    c = comparison(results.analyse([old]), results.analyse([str(tmp_path / "new.txt")]))
    rows = {r["stage"]: r for r in c["events"]["bootInfo"]["rows"]}
    assert rows["whole event"]["status"] == "too few samples" and "p50" not in rows["whole event"]
    assert c["events"]["errInfo"]["reports"] == {"old": 0, "new": 1, "flag": False,
                                                 "p": pytest.approx(1.0)}
    assert c["events"]["errInfo"]["rows"][0]["status"] == "only in new"


def simulated_event(rng, sessions, p90_shift_ms=0.0, match_shift_ms=0.0):
    """A seeded fleet of one unlock event: four log-normal stages; the p90 shift moves only the
    slowest fifth of the second stage, so its p90 moves and its p50 does not; the match shift
    moves all of the third stage (40 ms at its median)."""
    import numpy as np
    medians = np.array([8.0, 21.0, 40.0, 6.0])
    lengths = medians * np.exp(rng.normal(0.0, 0.3, size=(sessions, 4)))
    cut = np.quantile(lengths[:, 1], 0.8)
    lengths[:, 1] += np.where(lengths[:, 1] > cut, p90_shift_ms, 0.0)
    lengths[:, 2] += match_shift_ms
    a = results.Analysis()
    stats = a.events["unlockSpeedOpticalScreenOff"] = results.EventStats(
        "unlockSpeedOpticalScreenOff")
    keys = ("fingerprintWake", "fingerDown", "imageQuality", "matchResult", "offSpeedExit")
    stamps = (np.cumsum(lengths, axis=1) * MS).astype(np.int64)
    stats.add(keys, np.concatenate([np.zeros((sessions, 1), dtype=np.int64), stamps], axis=1))
    a.reports = a.lines = sessions
    return a


def test_compare_catches_a_tail_regression_and_rarely_cries_wolf():
    import numpy as np
    rng = np.random.default_rng(20261223)
    flagged = sum(comparison(simulated_event(rng, 10000),
                                        simulated_event(rng, 10000))["flagged"]
                  for _ in range(20))
    assert flagged == 0  # of 20 comparisons of one distribution with itself
    c = comparison(simulated_event(rng, 10000),
                              simulated_event(rng, 10000, p90_shift_ms=5.0))
    row = {r["stage"]: r for r in c["events"]["unlockSpeedOpticalScreenOff"]["rows"]}[
        "fingerDown -> imageQuality"]
    assert row["p90"]["flag"] and not row["p50"]["flag"]
    assert row["p90"]["ci"][0] > 0


def test_at_fleet_scale_a_significant_change_below_the_least_that_counts_is_not_flagged():
    import numpy as np
    rng = np.random.default_rng(20261225)
    old = simulated_event(rng, 1_000_000)
    new = simulated_event(rng, 1_000_000, match_shift_ms=0.2)  # 0.5% of the stage's 40 ms

    def match_row(c):
        return {r["stage"]: r for r in c["events"]["unlockSpeedOpticalScreenOff"]["rows"]}[
            "imageQuality -> matchResult"]

    by_default = comparison(old, new)
    row = match_row(by_default)
    assert row["p50"]["significant"] and row["p50"]["ci"][0] > 0
    assert not row["flag"] and not by_default["flagged"]
    assert by_default["min_change"] == {"percent": 1.0, "ms": 0.5}
    assert by_default["alpha"] == 0.01
    for least in ((("ms", 0.1),), (("percent", 0.25),), (("percent", 0.25), ("ms", 0.1))):
        c = comparison(old, new, min_change=least)
        row = match_row(c)
        assert c["flagged"] and row["flag"]
        moved = {m["quantile"]: m for m in row["moved"]}
        assert moved["p50"]["delta"] == pytest.approx(0.2, abs=0.02)
        assert moved["p50"]["relative"] == pytest.approx(0.005, abs=0.001)


@pytest.mark.parametrize("args", [["--min-change", "fast"], ["--min-change", "-1"],
                                  ["--fdr", "0"], ["--fdr", "150%"], ["--min-change", "2%"]],
                         ids=["MinChangeNotANumber", "NegativeMinChange", "ZeroRate",
                              "RateAboveOne", "MinChangeWithoutCompare"])
def test_compare_settings_are_checked(tmp_path, args):
    path = stages_file(tmp_path / "a.txt", 0)
    sides = [] if args[-1] == "2%" else ["--compare", path, path]
    done = run_tool(*args, *(sides or [path]))
    assert done.returncode == 2 and done.stderr.count("\n") == 1, done.stderr


def test_compare_text_says_which_quantile_moved_by_how_much(tmp_path):
    old = stages_file(tmp_path / "old.txt", 0)
    new = stages_file(tmp_path / "new.txt", 10)
    done = run_tool("--compare", old, new, "--fdr", "5%", "--min-change", "1")
    assert done.returncode == 1
    shifted = next(line for line in done.stdout.splitlines() if "openHalTime -> mid" in line)
    assert "moved:  p50 10.5 -> 20.5 ms, +10.00 ms (+95.2%)" in shifted
    assert done.stdout.splitlines()[0].startswith("gate: FAIL, 2 rows moved (of ")
    assert "false discovery rate of 5%" in done.stdout and "at least 1 ms" in done.stdout


def test_a_folder_side_reads_capture_files_only_and_lists_what_it_skipped(tmp_path):
    import gzip
    import json as json_module
    from ._testing import run_tool
    lines = "".join(report("bootInfo", [("openHalTime", 1, 0), ("addServiceTime", 1, i * MS)])
                    + "\n" for i in range(1, 40))
    side = tmp_path / "new"
    (side / "sub").mkdir(parents=True)
    (side / "a.txt").write_text(lines)
    (side / "b.log.gz").write_bytes(gzip.compress(lines.encode()))
    (side / "plot.png").write_bytes(b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR" + bytes(64))
    (side / "empty.txt").write_bytes(b"")
    (side / "gone.txt").symlink_to(tmp_path / "nowhere")
    old = tmp_path / "old.txt"
    old.write_text(lines)
    done = run_tool("--json", "--compare", old, side)
    assert done.returncode == 0, done.stderr
    files = json_module.loads(done.stdout)["files"]["new"]
    assert files["read"] == [str(side / "a.txt"), str(side / "b.log.gz")]
    assert files["skipped"] == {str(side / "empty.txt"): "empty",
                                str(side / "gone.txt"): "a dangling link",
                                str(side / "plot.png"): "a picture (PNG)",
                                str(side / "sub"): "a folder (its files are not read)"}
    text = run_tool("--compare", old, side).stdout.splitlines()
    assert text[0].startswith("gate: pass, no row moved")
    assert text[3] == f"new read 2 files: {side / 'a.txt'}, {side / 'b.log.gz'}"
    assert text[4].startswith("new skipped: ") and "plot.png (a picture (PNG))" in text[4]
    quiet = run_tool("--quiet", "--compare", old, side).stdout
    assert "read 2 files" not in quiet and "skipped" not in quiet
    globbed = run_tool("--compare", old, str(side / "*.txt"))  # the dangling link is skipped
    assert globbed.returncode == 0, globbed.stderr


def test_both_floors_must_pass_and_a_user_floor_replaces_the_defaults():
    import numpy as np
    rng = np.random.default_rng(20270104)
    old = simulated_event(rng, 200_000)
    # 2% of the 40 ms match stage (0.8 ms) passes both floors; 1.5% of the 6 ms last stage
    # (0.09 ms) passes 1% but not 0.5 ms.
    new = simulated_event(rng, 200_000, match_shift_ms=0.8)
    stages = new.events["unlockSpeedOpticalScreenOff"].stages
    last = stages[("matchResult", "offSpeedExit")]
    last.ns = results.Samples((last.ns.values() * 1.015).astype(np.int64).tolist())

    def flags(c):
        rows = {r["stage"]: r for r in c["events"]["unlockSpeedOpticalScreenOff"]["rows"]}
        return (rows["imageQuality -> matchResult"]["flag"],
                rows["matchResult -> offSpeedExit"]["flag"])

    assert flags(comparison(old, new)) == (True, False)
    assert flags(comparison(old, new, min_change=(("percent", 1.0),))) == (True, True)
    assert flags(comparison(old, new, min_change=(("ms", 1.0),))) == (False, False)
    same = comparison(old, simulated_event(rng, 200_000))
    assert not same["flagged"] and same["verdict"] == {
        "gate": "pass", "rows_moved": 0, "rows_compared": 5}


def test_the_json_has_no_float_noise(tmp_path):
    old = stages_file(tmp_path / "old.txt", 0)
    new = stages_file(tmp_path / "new.txt", 0.2286)
    done = run_tool("--json", "--compare", old, new, "--min-change", "0")
    c = json.loads(done.stdout)

    # Milliseconds to the nanosecond; shares and p-values to six significant digits.
    for row in c["events"]["bootInfo"]["rows"]:
        for q in ("p50", "p90", "p99"):
            d = row[q]
            for v in (d["old"], d["new"], d["delta"], *d["ci"]):
                assert v == round(v, 6), (q, d)
            assert float(f"{d['p']:.6g}") == d["p"]
    row = c["events"]["bootInfo"]["rows"][0]
    assert row["p50"]["delta"] == round(row["p50"]["new"] - row["p50"]["old"], 6)


@pytest.mark.parametrize("floors, status", [(["1%", "0.5"], 0), (["1%", "2%"], 2),
                                            (["0.5", "1"], 2)],
                         ids=["PercentAndMs", "PercentTwice", "MsTwice"])
def test_min_change_takes_one_floor_of_each_kind(tmp_path, floors, status):
    path = stages_file(tmp_path / "a.txt", 0)
    args = [a for f in floors for a in ("--min-change", f)]
    assert run_tool("--compare", path, path, *args).returncode == status


# A folder that holds the last run's exports beside its captures reads the captures only, and
# a capture packed in a format that is not read through is named with the way to unpack it.
def test_a_folder_side_skips_the_tools_own_outputs_and_names_packed_captures(tmp_path):
    import lzma
    lines = "".join(report("bootInfo", [("openHalTime", 1, 0), ("addServiceTime", 1, i * MS)])
                    + "\n" for i in range(1, 40))
    old = tmp_path / "old.txt"
    old.write_text(lines)
    side = tmp_path / "new"
    side.mkdir()
    (side / "a.txt").write_text(lines)
    assert run_tool("--csv", side / "last.csv", "--trace", side / "last.json",
                    side / "a.txt").returncode == 0
    (side / "summary.json").write_text(run_tool("--json", side / "a.txt").stdout)
    (side / "cmp.json").write_text(run_tool("--json", "--compare", old, old).stdout)
    assert run_tool("--plot", side / "pics", side / "a.txt").returncode == 0
    for picture in (side / "pics").iterdir():
        picture.rename(side / picture.name)
    (side / "pics").rmdir()
    (side / "b.txt.xz").write_bytes(lzma.compress(lines.encode()))
    done = run_tool("--json", "--compare", old, side)
    assert done.returncode == 0, done.stderr
    files = json.loads(done.stdout)["files"]["new"]
    assert files["read"] == [str(side / "a.txt")]
    skipped = {os.path.basename(p): why for p, why in files["skipped"].items()}
    assert skipped["last.csv"] == "fpa_report.py's CSV (--csv)"
    assert skipped["last.json"] == "fpa_report.py's trace (--trace)"
    assert skipped["summary.json"] == "fpa_report.py's summary (--json)"
    assert skipped["cmp.json"] == "fpa_report.py's comparison (--json)"
    assert skipped["bootInfo-waterfall.svg"] == "a picture (SVG)"
    assert skipped["bootInfo-waterfall.png"] == "a picture (PNG)"
    assert skipped["b.txt.xz"].startswith("xz-compressed: unpack it first (xz -dc")


@pytest.mark.parametrize("pack, name", [("lzma", "xz"), ("bz2", "bzip2")])
def test_a_packed_capture_is_one_line_that_says_how_to_unpack_it(tmp_path, pack, name):
    import importlib
    path = tmp_path / "capture.packed"
    path.write_bytes(importlib.import_module(pack).compress(b"not read\n" * 10))
    done = run_tool(path)
    assert done.returncode == 2 and done.stderr.count("\n") == 1
    assert f"{name}-compressed" in done.stderr and f"{name} -dc {path} | fpa_report.py" in \
        done.stderr
