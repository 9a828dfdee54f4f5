"""Reading captures, against small fixtures whose figures are computed by hand."""
import json

import numpy as np
import pytest

from . import capture, results
from ._testing import MS, encoded, report


def analyse(lines):
    return results.feed(encoded(lines)).summary()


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
      '{"event":"x","data":{"k":{"value":1}}}', b'{"event":"x\xff"}\n'],
     lambda s: s["inputs"] == {"lines": 6, "reports": 0, "skipped": {
         "invalid JSON": 1, "no report in line": 2, "not UTF-8": 1,
         "not a report object": 1, "point without value and ts": 1}}),
    # Each kind of line named by its own reason: a stray byte in a log's prefix costs only the
    # prefix; a point with "ts" twice; a report cut at liblog's limits.
    ("EachReasonIsNamed",
     [b"12-22 15:49:56.123 \xe9 I Host: " +
      report("bootInfo", [("openHalTime", 1, 0), ("addServiceTime", 1, MS)]).encode() + b"\n",
      '{"event":"x","data":{"k":{"value":1,"ts":2,"ts":3}}}',
      '{"event":"x","data":{"k":{"value":1,"ts":2,"at":3}}}',
      "Host: " + report("errInfo", [("err_type", 1, 0), ("err_info", "x" * 2000, MS)])[:1023],
      "Host: " + report("errInfo", [("err_type", 1, 0), ("err_info", "x" * 8000, MS)])[:4040]],
     lambda s: s["inputs"] == {"lines": 5, "reports": 1, "skipped": {
         "point with value or ts twice": 1, "point with members other than value and ts": 1,
         "cut at 1,023 bytes (liblog's print limit)": 1,
         "cut near 4,068 bytes (logd's payload limit)": 1}}),
    # A limit that falls inside a character leaves its first bytes at the line's end: still
    # cut at the limit, not "not UTF-8".
    ("ReportCutInsideACharacterIsCutAtItsLimit",
     [b"Host: " + report("errInfo", [("err_type", 1, 0), ("err_info", "a" + "\u6307" * 700, MS)]
                         ).encode()[:1023] + b"\n",
      b"Host: " + report("errInfo", [("err_type", 1, 0), ("err_info", "ab" + "\U0001f446" * 2000, MS)]
                         ).encode()[:4042] + b"\n"],
     lambda s: s["inputs"] == {"lines": 2, "reports": 0, "skipped": {
         "cut at 1,023 bytes (liblog's print limit)": 1,
         "cut near 4,068 bytes (logd's payload limit)": 1}}),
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
      report("errInfo", [("err_type", 1, 0), ("err_info", "x" * 8000, MS)])[:3000],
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


def test_a_shape_read_once_reads_each_line_as_reading_it_whole_would(monkeypatch):
    # Lines of a report's shape seen before are read from their numbers alone; the same lines
    # read whole (with no shape kept) give the same summary.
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
    read = capture.Capture()
    read.feed(encoded(lines))
    assert any(read.shapes.values())
    by_shape = results.feed(encoded(lines)).summary()
    monkeypatch.setattr(capture.Capture, "MAX_SHAPES", 0)
    whole = results.feed(encoded(lines)).summary()
    assert by_shape == whole
    assert by_shape["inputs"]["skipped"]["timestamp out of range"] == 3


def test_gzipped_capture_is_read_through(tmp_path):
    import gzip
    path = tmp_path / "capture.txt.gz"
    with gzip.open(path, "wt") as f:
        f.write(report("bootInfo", [("openHalTime", 1, 0), ("addServiceTime", 1, MS)]) + "\n")
    assert results.analyse([str(path)]).summary()["inputs"] == {"lines": 1, "reports": 1,
                                                                 "skipped": {}}


def test_a_report_of_far_more_points_than_the_library_writes_is_skipped(tmp_path):
    many = report("bootInfo", [("k", 1, i) for i in range(capture.MAX_POINTS + 1)])
    most = report("bootInfo", [("k", 1, i) for i in range(capture.MAX_POINTS)])
    path = tmp_path / "crafted.txt"
    path.write_text(many + "\n" + most + "\n")
    inputs = results.analyse([str(path)]).summary()["inputs"]
    assert inputs == {"lines": 2, "reports": 1, "skipped": {"more than 10,000 points": 1}}


class _Blocks:
    """Keeps every report handed on, as (index, source, event, values, timestamps)."""

    def __init__(self):
        self.seen = []

    def blocks(self, blocks):
        for b in blocks:
            assert (np.diff(b.index) > 0).all()  # a block's rows in input order
            columns = [c if type(c) is list else c.tolist() for c in b.value_columns()]
            values = list(zip(*columns)) if columns else [()] * len(b)
            self.seen += zip(b.index.tolist(), [b.source] * len(b), [b.event] * len(b),
                             values, map(tuple, b.stamps().tolist()))


def test_every_report_is_handed_on_once_numbered_in_input_order(monkeypatch):
    # Reports of many forms, interleaved, some read by their shape and some whole (a \u escape),
    # each come to a consumer once, numbered in input order, with their own values, whatever
    # the chunk size; the figures do not depend on it either.
    lines = []
    for i in range(200):
        event = ("bootInfo", "errInfo", "touchCalibration")[i % 3]
        points = [("a", i, 1000 + i), ("b", "x" if i % 4 else "\u00e9", 2000 + 7 * i)][:1 + i % 2]
        lines.append(report(event, points).replace("\\\\u", "\\u"))
    expected = results.feed(encoded(lines)).summary()
    for chunk in (1, 4, 64, 1 << 15):
        monkeypatch.setattr(capture.Capture, "CHUNK", chunk)
        seen = _Blocks()
        read = capture.Capture([seen])
        read.feed(encoded(lines), "in.txt")
        got = sorted(seen.seen)
        assert [r[0] for r in got] == list(range(1, 201))
        assert [(r[2], r[3], r[4]) for r in got] == [
            (json.loads(line)["event"],
             tuple(p["value"] for p in json.loads(line)["data"].values()),
             tuple(p["ts"] for p in json.loads(line)["data"].values())) for line in lines]
        assert results.feed(encoded(lines)).summary() == expected


def test_stamps_that_lie_further_apart_than_int64_are_refused():
    # Each fits int64, but not their difference: the stage's length would wrap around.
    summary = analyse([report("bootInfo", [("openHalTime", 1, -2 ** 62 - 1),
                                           ("addServiceTime", 1, 2 ** 62 + 1)])])
    assert summary["inputs"]["skipped"] == {"timestamp out of range": 1}
