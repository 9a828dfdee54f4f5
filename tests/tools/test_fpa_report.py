"""The report analyser against small fixtures whose figures are computed by hand."""
import json
import os
import re
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import fpa_report  # noqa: E402

TOOL = os.path.join(ROOT, "tools", "fpa_report.py")


def report(event, points):
    """The library's text for (key, value, ts) points."""
    data = ",".join(json.dumps(k) + ':{"value":' + json.dumps(v) + ',"ts":' + str(t) + "}"
                    for k, v, t in points)
    return '{"event":' + json.dumps(event) + ',"data":{' + data + "}}"


def analyse(lines):
    a = fpa_report.Analysis()
    a.feed([line if isinstance(line, bytes) else line.encode() + b"\n" for line in lines])
    return a.summary()


MS = 1000000

# (label, input lines, check of the summary)
CASES = [
    ("DuplicateKeysAreAllRead",
     [report("enrollData", [("enrolDown", 1, 0), ("enrolUp", 1, 5 * MS), ("enrolDown", 2, 7 * MS),
                            ("enrolUp", 2, 10 * MS)])],
     lambda s: [(st["from"], st["to"], st["count"], st["p50"]) for st in
                s["events"]["enrollData"]["stages"]] ==
     [("enrolDown", "enrolUp", 2, 3.0), ("enrolUp", "enrolDown", 1, 2.0)]),
    ("OnePointEventHasNoStage",
     [report("enrollInfo", [("enrollError", 1, 5)])],
     lambda s: s["events"]["enrollInfo"]["stages"] == [] and
     s["events"]["enrollInfo"]["total_ms"]["p50"] == 0.0 and
     s["events"]["enrollInfo"]["rule"] == {"first_key_mismatch": 0, "last_key_mismatch": 0}),
    ("UnknownEventHasNoRule",
     [report("touchCalibration", [("offset", -3, 0), ("done", 1, MS)])],
     lambda s: s["events"]["touchCalibration"]["rule"] is None and
     s["events"]["touchCalibration"]["count"] == 1),
    ("RuleDeviationsAreCounted",
     [report("bootInfo", [("addServiceTime", 1, 0), ("openHalTime", 1, MS)]),
      report("bootInfo", [("openHalTime", 1, 0), ("addServiceTime", 1, MS)])],
     lambda s: s["events"]["bootInfo"]["rule"] == {"first_key_mismatch": 1,
                                                   "last_key_mismatch": 1}),
    ("NegativeDeltasAreCountedNotHidden",
     [report("errInfo", [("err_type", 1, 10 * MS), ("err_info", "x", 4 * MS)])],
     lambda s: s["events"]["errInfo"]["stages"][0]["negative"] == 1 and
     s["events"]["errInfo"]["stages"][0]["p50"] == -6.0),
    ("NonReportLinesAreCountedByReason",
     ["", "plain log text", '{"event": broken', '{"event":"x","other":{}}',
      '{"event":"x","data":{"k":{"value":1}}}', b'\xff{"event":"x"}\n'],
     lambda s: s["inputs"] == {"lines": 6, "reports": 0, "skipped": {
         "invalid JSON": 1, "no report in line": 2, "not UTF-8": 1,
         "not a report object": 1, "point without value and ts": 1}}),
    ("LinesThatOnceEndedTheRunAreCounted",
     ['{"event":"x","data":{"k":{"value":"ab\\x","ts":1}}}',
      '{"event":"x","data":{"k":{"value":"\\u12","ts":1}}}',
      '{"event":"\\ud800","data":{"k":{"value":1,"ts":1}}}',
      '{"event":"x","data":{"k":{"value":"\\udc00","ts":1}}} trailing',
      '{"event":"x","data":{"k":[1,2,3]}}',
      '{"event":"x","data":[1]}',
      '{"event":"x","data":[]}',
      '{"event":"x","data":{"k":{"value":01,"ts":1}}}',
      '{"event":"x","data":{"k":{"value":1,"ts":070000000}}}',
      report("errInfo", [("err_type", 1, 0), ("err_info", "x" * 8000, MS)])[:4000],
      report("bootInfo", [("openHalTime", 1, 0), ("addServiceTime", 1, 2 ** 63)]),
      report("bootInfo", [("openHalTime", 1, -2 ** 63 - 1)])],
     lambda s: s["inputs"] == {"lines": 12, "reports": 0, "skipped": {
         "cut short": 1, "invalid JSON": 2, "invalid number": 2, "lone surrogate escape": 2,
         "not a report object": 2, "point without value and ts": 1,
         "timestamp out of range": 2}}),
    ("EveryReportOnALineIsRead",
     [report("bootInfo", [("openHalTime", 1, 0)]) + " and " +
      report("bootInfo", [("openHalTime", 1, 0), ("addServiceTime", 1, MS)]) +
      ' then {"event": broken'],
     lambda s: s["inputs"]["reports"] == 2 and s["events"]["bootInfo"]["count"] == 2 and
     s["inputs"]["skipped"] == {"invalid JSON": 1}),
    ("ReportInsideALogCapture",
     ["12-22 15:49:56.123  5092  5092 I FingerprintHost: report " +
      report("bootInfo", [("openHalTime", 143, 0), ("addServiceTime", 212, 2 * MS)]),
      "12-22 15:49:56.124  5092  5092 D FingerprintAnalysis: setReportCb"],
     lambda s: s["inputs"]["reports"] == 1 and
     s["events"]["bootInfo"]["total_ms"]["max"] == 2.0),
    ("EscapesAndOtherSpacingAreRead",
     [report("errInfo", [("err_type", 3, 0), ("err_info", 'sensor "spi" \\ timeout', MS)]),
      '{"event": "errInfo", "data": {"err_type": {"value": 1, "ts": 0}, '
      '"err_info": {"ts": 3000000, "value": "x"}}}'],
     lambda s: s["events"]["errInfo"]["count"] == 2 and
     s["events"]["errInfo"]["stages"][0]["max"] == 3.0),
]


@pytest.mark.parametrize("label,lines,check", CASES, ids=[c[0] for c in CASES])
def test_fixture(label, lines, check):
    assert check(analyse(lines)), json.dumps(analyse(lines), indent=1)


class _NoExport:
    def report(self, index, event, points, source):
        pass


def test_a_shape_read_once_reads_each_line_as_reading_it_whole_would():
    # Lines of a report's shape seen before are read from their numbers alone; the same lines
    # read whole (an export makes the analyser read every line so) give the same summary.
    templates = [
        report("bootInfo", [("openHalTime", 1, 0), ("addServiceTime", 212, 2 * MS)]),
        report("errInfo", [("err_type", -3, 5), ("err_info", "spi timeout", 9 * MS)]),
        report("enrollInfo", [("enrollError", 1, 5)]),
        report("touchCalibration", []),
        report("unlockSpeedOpticalScreenOn", [("down304", 1, 10), ("onSpeedExit", 0, 90)]),
    ]
    variants = [
        lambda t: t,
        lambda t: t.replace(":0}", ":-7}").replace(":5}", ":123456789012}"),
        lambda t: "12-22 15:49:56.123  5092 I FingerprintHost: " + t,
        lambda t: t.replace(":2000000}", ":9223372036854775807}"),
        lambda t: t.replace(":2000000}", ":9223372036854775808}"),  # out of range
        lambda t: t.replace(":0}", ":-9223372036854775809}"),
        lambda t: t.replace(":212,", ":0212,").replace(":1,", ":01,"),  # leading zeros
        lambda t: t.replace(":212,", ":012,").replace(":90}", ":09}"),  # of the same length
        lambda t: t.replace(":2000000}", ":9999999999999999999}"),  # as long, out of range
        lambda t: t.replace("down304", "down305"),  # other digits in a key
        lambda t: t.replace(":212,", ":2.5,").replace(":5}", ":5e3}"),
        lambda t: t.replace('"spi timeout"', '"spi:12"').replace('"openHalTime"', '"open:0"'),
        lambda t: t.replace('"spi timeout"', '"\\u0031"'),  # an escape
        lambda t: t.replace('"spi timeout"', '"\\ud800"'),  # a lone surrogate
        lambda t: t.replace(":1,", ":\x00,"),
        lambda t: t + " seen:42",
        lambda t: t + " " + t,
        lambda t: t[:-5],
    ]
    lines = [t for t in templates for _ in range(2)]
    lines += [v(t) for v in variants for t in templates]
    lines += lines[:len(templates) * 2]
    # Raw NULs inside a report and after it.
    pair = '{"event":"x","data":{"a":{"value":1,"ts":5},"b":{"value":2,"ts"'
    lines += [pair + ":9}}}\x00", pair + "\x00}}}:7", pair + ":9}}}", pair + "\x00}}}"]
    by_shape = fpa_report.Analysis()
    by_shape.feed([line.encode() + b"\n" for line in lines])
    whole = fpa_report.Analysis(exports=[_NoExport()])
    whole.feed([line.encode() + b"\n" for line in lines])
    assert any(by_shape.shapes.values())
    assert by_shape.summary() == whole.summary()
    assert by_shape.summary()["inputs"]["skipped"]["timestamp out of range"] == 3


def test_timestamps_kept_as_text_are_read_on_the_way_as_at_the_end(monkeypatch):
    # With a small text limit, the timestamps kept as text are read into the plan's array many
    # times before the figures are taken; none is lost or counted twice.
    monkeypatch.setattr(fpa_report.EventStats, "MAX_TEXT", 40)
    lines = [report("bootInfo", [("openHalTime", 1, 7 * i), ("addServiceTime", 2, 9 * i * MS)])
             for i in range(1, 200)]
    by_shape = fpa_report.Analysis()
    by_shape.feed([line.encode() + b"\n" for line in lines])
    whole = fpa_report.Analysis(exports=[_NoExport()])
    whole.feed([line.encode() + b"\n" for line in lines])
    assert by_shape.summary() == whole.summary()
    assert by_shape.summary()["events"]["bootInfo"]["stages"][0]["count"] == 199


def test_percentiles_are_nearest_rank():
    # Stage lengths 1..10 ms, in shuffled order: p50 is the 5th, p90 the 9th, p99 the 10th.
    lines = [report("bootInfo", [("openHalTime", 1, 0), ("addServiceTime", 1, v * MS)])
             for v in (7, 3, 10, 1, 9, 5, 2, 8, 6, 4)]
    stage = analyse(lines)["events"]["bootInfo"]["stages"][0]
    assert (stage["count"], stage["p50"], stage["p90"], stage["p99"], stage["max"]) == \
        (10, 5.0, 9.0, 10.0, 10.0)
    assert fpa_report.percentile([1, 2, 3], 0.5) == 2
    assert fpa_report.percentile([4], 0.99) == 4


def test_json_output_has_the_documented_fields(tmp_path):
    path = tmp_path / "in.txt"
    path.write_text(report("bootInfo", [("openHalTime", 1, 0), ("addServiceTime", 1, MS)]) +
                    "\nnoise\n")
    out = json.loads(subprocess.run([sys.executable, TOOL, "--json", str(path)], check=True,
                                    capture_output=True, text=True).stdout)
    assert out["inputs"] == {"lines": 2, "reports": 1, "skipped": {"no report in line": 1}}
    event = out["events"]["bootInfo"]
    assert set(event) >= {"count", "rule", "total_ms", "stages"}
    assert set(event["total_ms"]) == {"count", "p50", "p90", "p99", "max"}
    assert set(event["stages"][0]) == {"from", "to", "count", "negative", "p50", "p90", "p99",
                                       "max"}


def test_gzipped_capture_is_read_through(tmp_path):
    import gzip
    path = tmp_path / "capture.txt.gz"
    with gzip.open(path, "wt") as f:
        f.write(report("bootInfo", [("openHalTime", 1, 0), ("addServiceTime", 1, MS)]) + "\n")
    assert fpa_report.read([str(path)]).summary()["inputs"] == {"lines": 1, "reports": 1,
                                                                 "skipped": {}}


def run_tool(*args):
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True)


@pytest.mark.parametrize("args", [
    ["missing.txt"],
    ["{dir}"],
    ["--compare", "{file}", "{file}", "{file}"],
    ["--compare", "{file}", "{file}", "--trace", "{dir}/t.json"],
    ["--plot", "{file}", "{file}"],
], ids=["MissingFile", "Directory", "CompareThree", "CompareTrace", "PlotIntoAFile"])
def test_unusable_arguments_fail_at_once_in_one_line(tmp_path, args):
    path = tmp_path / "in.txt"
    path.write_text(report("bootInfo", [("openHalTime", 1, 0)]) + "\n")
    done = run_tool(*[a.format(dir=tmp_path, file=path) for a in args])
    assert done.returncode == 2
    assert done.stdout == ""  # nothing was analysed
    lines = done.stderr.strip().splitlines()  # the usage, then one error line
    assert lines[-1].startswith("fpa_report.py: error: ") and done.stderr.count("error") == 1
    assert "Traceback" not in done.stderr


def _gzip_cut_short(path):
    import gzip
    whole = gzip.compress((report("bootInfo", [("openHalTime", 1, 0)]) + "\n").encode() * 200)
    path.write_bytes(whole[:len(whole) // 2])


# A CI gate reads 0 as a clean run and, for --compare, 1 as a change found: an input or output
# the run cannot use is neither, so it ends with 2 and one line naming it, never a traceback.
@pytest.mark.parametrize("make, args", [
    (_gzip_cut_short, ["{file}"]),
    (lambda p: p.write_bytes(b"\x1f\x8b" + b"not a gzip stream at all" * 10), ["{file}"]),
    (lambda p: p.write_bytes(b""), ["{file}"]),
    (lambda p: p.write_bytes(bytes(range(256)) * 40), ["{file}"]),
    (_gzip_cut_short, ["--compare", "{good}", "{file}"]),
    (lambda p: p.write_bytes(b""), ["--compare", "{file}", "{good}"]),
    (None, ["--trace", "{dir}/no/such/folder/t.json", "{good}"]),
    (None, ["--csv", "/proc/fpa_report_test.csv", "{good}"]),
    (None, ["--plot", "/proc/fpa_report_test", "{good}"]),
], ids=["TruncatedGzip", "CorruptGzip", "EmptyFile", "BinaryGarbage", "CompareTruncatedGzip",
        "CompareEmptySide", "TraceIntoAMissingFolder", "CsvIntoProc", "PlotIntoProc"])
def test_inputs_and_outputs_it_cannot_use_exit_2_with_one_line(tmp_path, make, args):
    good = tmp_path / "good.txt"
    good.write_text("".join(report("bootInfo", [("openHalTime", 1, 0), ("addServiceTime", 1, i)])
                            + "\n" for i in range(30)))
    bad = tmp_path / "bad.bin"
    if make:
        make(bad)
    done = run_tool(*[a.format(dir=tmp_path, file=bad, good=good) for a in args])
    assert done.returncode == 2, done.stderr
    assert "Traceback" not in done.stderr
    assert done.stdout == ""  # nothing was analysed, or nothing printed before the failure
    # One line names what is unusable (an unusable argument comes after argparse's usage).
    named = str(bad) if make else args[1].format(dir=tmp_path)
    assert named in done.stderr.strip().splitlines()[-1]


def test_trace_slices_nest_per_file_and_event_and_narrow_as_asked(tmp_path):
    import gzip
    # The engine's point comes after the closing key, and two reports of one name overlap.
    first = tmp_path / "a.txt"
    first.write_text(report("bootInfo", [("openHalTime", 1, 10 * MS), ("addServiceTime", 1,
                                                                      20 * MS),
                                         ("engine", 1, 30 * MS)]) + "\n" +
                     report("bootInfo", [("openHalTime", 1, 15 * MS),
                                         ("addServiceTime", 1, 25 * MS)]) + "\n" +
                     report("errInfo", [("err_type", 1, 40 * MS), ("err_info", 1, 50 * MS)]) + "\n")
    second = tmp_path / "b.txt"
    second.write_text(report("bootInfo", [("openHalTime", 1, 12 * MS),
                                          ("addServiceTime", 1, 18 * MS)]) + "\n")
    trace = tmp_path / "t.json.gz"
    done = run_tool("--trace", str(trace), str(first), str(second))
    assert done.returncode == 0, done.stderr
    events = json.load(gzip.open(trace, "rt"))["traceEvents"]
    processes = {e["pid"]: e["args"]["name"] for e in events if e["name"] == "process_name"}
    assert sorted(processes.values()) == ["a.txt", "b.txt"]
    slices = [e for e in events if e["ph"] == "X"]
    for stage in (e for e in slices if e["cat"] == "stage"):
        parent = next(e for e in slices if e["cat"] == "event" and e["tid"] == stage["tid"]
                      and e["args"]["report"] == stage["args"]["report"])
        assert parent["ts"] <= stage["ts"] and \
            stage["ts"] + stage["dur"] <= parent["ts"] + parent["dur"] + 1e-9
    by_track = {}
    for e in (e for e in slices if e["cat"] == "event"):
        by_track.setdefault((e["pid"], e["tid"]), []).append((e["ts"], e["ts"] + e["dur"]))
    for spans in by_track.values():  # in order, and apart, on every track
        assert all(a[1] <= b[0] for a, b in zip(spans, spans[1:]))
    assert len({e["pid"] for e in slices}) == 2 and len(by_track) == 4

    narrow = tmp_path / "n.json"
    done = run_tool("--trace", str(narrow), "--trace-events", "bootInfo", "--trace-window",
                    "0.011", "0.016", "--trace-limit", "1", str(first))
    assert done.returncode == 0, done.stderr
    kept = [e for e in json.load(open(narrow))["traceEvents"] if e.get("cat") == "event"]
    assert [(e["name"], e["ts"]) for e in kept] == [("bootInfo", 10 * MS / 1000)]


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


def test_csv_rows_carry_boot_time_and_both_ends_values(tmp_path):
    import csv
    inp = tmp_path / "in.txt"
    inp.write_text(report("unlockSpeedOpticalScreenOn",
                          [("down304", 1, 7000 * MS), ("matchResult", "success", 7010 * MS),
                           ("onSpeedExit", 0, 7014 * MS)]) + "\n")
    table = tmp_path / "t.csv"
    assert run_tool("--csv", str(table), str(inp)).returncode == 0
    rows = list(csv.DictReader(open(table)))
    assert [(r["stage"], int(r["report_start_ns"]), int(r["stage_start_ns"]), r["from_value"],
             r["to_value"]) for r in rows] == [
        ("down304 -> matchResult", 7000 * MS, 7000 * MS, "1", "success"),
        ("matchResult -> onSpeedExit", 7000 * MS, 7010 * MS, "success", "0")]


def test_a_report_of_far_more_points_than_the_library_writes_is_skipped(tmp_path):
    many = report("bootInfo", [("k", 1, i) for i in range(fpa_report.MAX_POINTS + 1)])
    most = report("bootInfo", [("k", 1, i) for i in range(fpa_report.MAX_POINTS)])
    path = tmp_path / "crafted.txt"
    path.write_text(many + "\n" + most + "\n")
    inputs = fpa_report.read([str(path)]).summary()["inputs"]
    assert inputs == {"lines": 2, "reports": 1, "skipped": {"more than 10,000 points": 1}}


def test_trace_and_csv_hold_the_summarys_figures(tmp_path):
    import csv
    lines = [report("unlockSpeedOpticalScreenOn",
                    [("down304", 1, 5000 * MS + i * 100 * MS),
                     ("matchResult", "success", 5000 * MS + i * 100 * MS + (10 + i % 7) * MS),
                     ("onSpeedExit", 0, 5000 * MS + i * 100 * MS + (14 + i % 5) * MS)])
             for i in range(40)] + [report("errInfo", [("err_type", 1, 10 * MS),
                                                       ("err_info", "x", 4 * MS)])]
    inp = tmp_path / "in.txt"
    inp.write_text("\n".join(lines) + "\n")
    trace, table = tmp_path / "t.json", tmp_path / "t.csv"
    done = run_tool("--json", "--trace", str(trace), "--csv", str(table), str(inp))
    assert done.returncode == 0, done.stderr
    summary = json.loads(done.stdout)

    def figures(samples):
        return {key: (len(v), fpa_report.percentile(sorted(v), 0.5),
                      fpa_report.percentile(sorted(v), 0.9)) for key, v in samples.items()}

    expected = {(name, f"{st['from']} -> {st['to']}"): (st["count"], st["p50"], st["p90"])
                for name, e in summary["events"].items() for st in e["stages"]}
    from_csv = {}
    with open(table, newline="") as f:
        for row in csv.DictReader(f):
            from_csv.setdefault((row["event"], row["stage"]), []).append(
                float(row["duration_ms"]))
    assert figures(from_csv) == expected

    events = json.load(open(trace))["traceEvents"]
    tracks = {e["tid"]: e["args"]["name"] for e in events if e["name"] == "thread_name"}
    assert sorted(tracks.values()) == ["errInfo", "unlockSpeedOpticalScreenOn"]
    from_trace = {}
    for e in events:
        if e["ph"] == "X" and e["cat"] == "stage":
            a = e["args"]
            ms = a.get("negative_ms", e["dur"] / 1000)  # a negative stage is an empty slice
            stage = e["name"].replace(" \u2192 ", " -> ")
            from_trace.setdefault((tracks[e["tid"]], stage), []).append(ms)
    assert {k: (n, round(p50, 6), round(p90, 6)) for k, (n, p50, p90) in
            figures(from_trace).items()} == expected
    whole = [e for e in events if e["ph"] == "X" and e["cat"] == "event"]
    assert len(whole) == 41 and whole[0]["ts"] == 5000 * MS / 1000  # microseconds of boot time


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
    c = fpa_report.compare(fpa_report.read([old]), fpa_report.read([new]),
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
    c = fpa_report.comparison(fpa_report.read([old]), fpa_report.read([str(tmp_path / "new.txt")]))
    rows = {r["stage"]: r for r in c["events"]["bootInfo"]["rows"]}
    assert rows["whole event"]["status"] == "too few samples" and "p50" not in rows["whole event"]
    assert c["events"]["errInfo"]["reports"] == {"old": 0, "new": 1, "flag": False,
                                                 "p": pytest.approx(1.0)}
    assert c["events"]["errInfo"]["rows"][0]["status"] == "only in new"


def simulated_event(rng, sessions, p90_shift_ms=0.0):
    """A seeded fleet of one unlock event: four log-normal stages; the shift moves only the
    slowest fifth of the second stage, so its p90 moves and its p50 does not."""
    import numpy as np
    medians = np.array([8.0, 21.0, 40.0, 6.0])
    lengths = medians * np.exp(rng.normal(0.0, 0.3, size=(sessions, 4)))
    cut = np.quantile(lengths[:, 1], 0.8)
    lengths[:, 1] += np.where(lengths[:, 1] > cut, p90_shift_ms, 0.0)
    a = fpa_report.Analysis()
    stats = a.events["unlockSpeedOpticalScreenOff"] = fpa_report.EventStats(
        "unlockSpeedOpticalScreenOff")
    keys = ["fingerprintWake", "fingerDown", "imageQuality", "matchResult", "offSpeedExit"]
    for row in (np.cumsum(lengths, axis=1) * MS).astype(np.int64):
        stats.add([(keys[0], 1, 0)] + [(k, 1, int(t)) for k, t in zip(keys[1:], row)])
    a.reports = a.lines = sessions
    return a


def test_compare_catches_a_tail_regression_and_rarely_cries_wolf():
    import numpy as np
    rng = np.random.default_rng(20261223)
    flagged = sum(fpa_report.comparison(simulated_event(rng, 10000),
                                        simulated_event(rng, 10000))["flagged"]
                  for _ in range(20))
    assert flagged <= 1  # of 20 comparisons of one distribution with itself
    c = fpa_report.comparison(simulated_event(rng, 10000),
                              simulated_event(rng, 10000, p90_shift_ms=5.0))
    row = {r["stage"]: r for r in c["events"]["unlockSpeedOpticalScreenOff"]["rows"]}[
        "fingerDown -> imageQuality"]
    assert row["p90"]["flag"] and not row["p50"]["flag"]
    assert row["p90"]["ci"][0] > 0


def test_plots_are_written_with_their_stage_labels(tmp_path):
    lines = [report("unlockSpeedOpticalScreenOff",
                    [("fingerprintWake", 1, 0), ("fingerDown", 1, (8 + i % 3) * MS),
                     ("offSpeedExit", 0, (30 + i) * MS)]) for i in range(20)]
    lines.append(report("enrollInfo", [("enrollError", 1, 0)]))  # no stage: no plot
    a = fpa_report.Analysis()
    a.feed([(line + "\n").encode() for line in lines])
    written = fpa_report.plot(a, str(tmp_path))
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


def test_rule_table_is_the_librarys_and_the_readme_shows_it():
    # The tool reads the library's table itself; a row added there alone fails here until the
    # README's table shows it too.
    assert len(fpa_report.RULES) == 16
    assert fpa_report.RULES["bootInfo"] == ("openHalTime", "addServiceTime")
    readme = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()
    table = readme[readme.index("| Event | First key | Last key |"):]
    table = table[:table.index("\n\n")]
    shown = {}
    for names, begin, over in re.findall(r"^\| ([^|]+?) \| (\w+) \| (\w+) \|$", table, re.M):
        for name in names.split(", "):
            shown[name] = (begin, over)
    assert shown == fpa_report.RULES


@pytest.mark.skipif("FPA_EXAMPLE" not in os.environ, reason="the example host is not built")
def test_simulated_fleet_is_reproducible_and_fully_read():
    run = [os.environ["FPA_EXAMPLE"], "--sessions", "300", "--seed", "5"]
    emulator = os.environ.get("FPA_EMULATOR", "").split()
    first = subprocess.run(emulator + run, check=True, capture_output=True).stdout
    second = subprocess.run(emulator + run, check=True, capture_output=True).stdout
    assert first == second
    a = fpa_report.Analysis()
    a.feed(first.splitlines(keepends=True))
    summary = a.summary()
    assert summary["inputs"]["skipped"] == {}
    assert summary["inputs"]["reports"] == 300
    assert "unlockSpeedOpticalScreenOff" in summary["events"]
