#!/usr/bin/python3
"""Where an unlock spends its time: reads libFingerprintAnalysis report lines and summarises,
per event name, how many reports there were, how many broke their rule's first or last key,
and the stages between consecutive points (count, p50, p90, p99, max in milliseconds).

Input: files or standard input ("-" or nothing), one report per line, or captured log output
in which a line holds '{"event":' followed by a complete report. Every point is read in order,
duplicate keys included. A line that holds no report is counted under its reason, never
dropped silently.

  fpa_report.py [FILE...]                    text summary
  fpa_report.py --json [FILE...]             the summary as one JSON document
  fpa_report.py --plot DIR [FILE...]         waterfall and duration plots (PNG and SVG)
  fpa_report.py --compare OLD NEW [--json] [--plot DIR]
                                             change of p50/p90/p99 with 99% intervals; flags
                                             (Benjamini-Hochberg at 1%) make the exit status 1
  fpa_report.py --trace FILE --csv FILE [FILE...]  Chrome trace-event JSON; CSV per stage

Percentiles are nearest-rank: the ceil(p*n)-th smallest value. They are exact, so memory grows
with the number of stage samples (about 17 bytes each), not with the lines read.
"""
import sys

if sys.version_info < (3, 11):  # the readers' regular expressions are possessive
    sys.exit(f"fpa_report.py needs Python 3.11 or later, not {sys.version.split()[0]}")

import argparse  # noqa: E402
import gzip  # noqa: E402
import zlib  # noqa: E402
import json  # noqa: E402
import math  # noqa: E402
import os  # noqa: E402
import re  # noqa: E402
from array import array  # noqa: E402
from operator import itemgetter  # noqa: E402

# The events and their expected first and last keys: the library's rule table, read from the
# one file that holds it (src/rules.def, beside this tool's folder).
RULES_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "rules.def")


def read_rules(path=RULES_FILE):
    with open(path, encoding="utf-8") as f:
        rows = re.findall(r'^FPA_RULE\("([^"]*)", "([^"]*)", "([^"]*)"\)$', f.read(), re.M)
    return {name: (begin, over) for name, begin, over in rows}


RULES = read_rules()

MARKER = '{"event":'

# A JSON object comes back as a tuple of its (name, value) pairs, in order and duplicates kept;
# a JSON array stays a list, so the two are told apart (tuple is built in C: no Python call per
# object).
_Object = tuple
_DECODER = json.JSONDecoder(object_pairs_hook=tuple)


class NotAReport(Exception):
    """Text that holds no report; the argument is the reason counted in the summary."""


def _has_lone_surrogate(text):
    try:
        text.encode("utf-8")
        return False
    except UnicodeEncodeError:
        return True


def parse_line(line):
    """Returns the reports in `line`, each (event, [(key, value, ts), ...]), and the reasons why
    text that looked like a report was not one. Raises NotAReport when the line holds neither."""
    reports, reasons = [], []
    at = line.find(MARKER)
    if at < 0:
        raise NotAReport("no report in line")
    while at >= 0:
        try:
            report, end = _parse_at(line, at)
            reports.append(report)
            at = line.find(MARKER, end)
        except NotAReport as e:
            reasons.append(e.args[0])
            at = line.find(MARKER, at + 1)
    if not reports:
        raise NotAReport(reasons[0])
    return reports, reasons


# The library keeps 200 points between reports and an engine merges a few more: a report with
# far more was not written by it, and parsing one whole (2 million points: 3 GB, a minute) is
# not worth it. Points are counted by their "ts" before anything is parsed.
MAX_POINTS = 10_000
# A point takes at least 21 characters ("":{"value":0,"ts":0}), so only a line this long can
# hold more; shorter ones are not counted.
_MANY_POINTS_LINE = 21 * MAX_POINTS


def _parse_at(line, at):
    following = line.find(MARKER, at + 1)
    if line.count('"ts":', at, following if following >= 0 else len(line)) > MAX_POINTS:
        raise NotAReport(f"more than {MAX_POINTS:,} points")
    # Python's C scanner reads the text strictly (JSON's grammar, every escape); the members
    # come back as pairs in order, so duplicate keys are all kept.
    try:
        obj, end = _DECODER.raw_decode(line, at)
    except json.JSONDecodeError as e:
        # Cut by a log's record limit: the text runs to the end of the line unfinished.
        if e.pos >= len(line.rstrip("\r\n")):
            raise NotAReport("cut short")
        if _after_leading_zero(line, e.pos):
            raise NotAReport("invalid number")
        raise NotAReport("invalid JSON")
    report = _from_pairs(obj)
    # A lone surrogate can only come from a \u escape, which the library never writes.
    if ("\\ud" in line or "\\uD" in line) and (
            _has_lone_surrogate(report[0]) or any(map(_has_lone_surrogate, report[1])) or any(
                isinstance(v, str) and _has_lone_surrogate(v) for v in report[2])):
        raise NotAReport("lone surrogate escape")
    return report, end


def _after_leading_zero(line, pos):
    """Whether a parse stopped at `pos` right after a number's leading zero (01, -007), which
    JSON does not allow."""
    if pos < 1 or not line[pos:pos + 1].isdigit() or line[pos - 1] != "0":
        return False
    before = line[:pos - 1].rstrip("-")
    return before.rstrip()[-1:] in (":", ",", "[")


_OBJECTS, _PAIRS, _VALUE, _TS = frozenset({_Object}), frozenset({2}), frozenset({"value"}), \
    frozenset({"ts"})
_INTS, _INTS_OR_STRINGS = frozenset({int}), frozenset({int, str})


def _columns(data, objects=_OBJECTS.issuperset, pairs=_PAIRS.issuperset,
             value=_VALUE.issuperset, ts=_TS.issuperset, ints=_INTS.issuperset,
             ints_or_strings=_INTS_OR_STRINGS.issuperset):
    """The keys, values and timestamps of points in the library's own form, each a tuple,
    taken apart by zip and checked by frozenset in C (no Python step per point); None for any
    other form. (The checks are bound once, as defaults: a line reads them eight times.)"""
    keys, members = zip(*data)
    if not (objects(map(type, members)) and pairs(map(len, members))):
        return None
    firsts, seconds = zip(*members)
    value_names, values = zip(*firsts)
    ts_names, stamps = zip(*seconds)
    # bool and float are not int here: type(), not isinstance().
    if not (value(value_names) and ts(ts_names) and ints(map(type, stamps))
            and ints_or_strings(map(type, values))):
        return None
    return keys, values, stamps


def _from_pairs(obj):
    """A report as (event, keys, values, timestamps), the last three tuples of one length."""
    if not (type(obj) is _Object and len(obj) == 2 and obj[0][0] == "event"
            and obj[1][0] == "data" and type(obj[0][1]) is str
            and type(obj[1][1]) is _Object):
        raise NotAReport("not a report object")
    data = obj[1][1]
    if not data:
        return obj[0][1], (), (), ()
    columns = _columns(data)
    if columns is not None:
        _check_times(columns[2])
        return (obj[0][1],) + columns
    # Any other order of a point's two members, or a point that is not one.
    points = []
    for key, member in data:
        fields = dict(member) if type(member) is _Object and len(member) == 2 else {}
        if "value" not in fields or "ts" not in fields:
            raise NotAReport("point without value and ts")
        points.append((key, fields["value"], fields["ts"]))
    if not all((type(value) is int or type(value) is str) and type(ts) is int
               for _, value, ts in points):
        raise NotAReport("point without value and ts")
    columns = tuple(zip(*points))
    _check_times(columns[2])
    return (obj[0][1],) + columns


INT64_MIN, INT64_MAX = -2 ** 63, 2 ** 63 - 1


def _check_times(stamps):
    # The library writes int64_t nanoseconds; anything wider cannot be kept with the rest.
    if min(stamps) < INT64_MIN or max(stamps) > INT64_MAX:
        raise NotAReport("timestamp out of range")


def percentile(sorted_values, p):
    """Nearest rank: the ceil(p*n)-th smallest value."""
    rank = max(1, math.ceil(p * len(sorted_values)))
    return sorted_values[rank - 1]


def describe(ns, extra=None):
    """Count, p50, p90, p99 and max of nanoseconds (an array('q')) in milliseconds, sorted as
    integers by numpy: dividing by 1e6 afterwards keeps the order."""
    import numpy as np
    s = np.sort(np.frombuffer(ns, dtype=np.int64)) if len(ns) else ()
    out = {"count": len(s)}
    if extra:
        out.update(extra)
    if len(s):
        out.update({"p50": int(percentile(s, 0.5)) / 1e6, "p90": int(percentile(s, 0.9)) / 1e6,
                    "p99": int(percentile(s, 0.99)) / 1e6, "max": int(s[-1]) / 1e6})
    return out


class Stage:
    """One key pair's samples, in nanoseconds: its length and where it starts in the event."""
    __slots__ = ("frm", "to", "ns", "start", "nth", "negative", "reports", "holding")

    def __init__(self, frm, to):
        self.frm, self.to = frm, to
        self.ns, self.start = array("q"), array("q")
        self.nth = array("B")  # which occurrence of the pair in its report, from 0 (capped)
        self.negative = 0
        self.reports = 0  # reports that hold the stage at least once
        self.holding = {}  # occurrence (capped) -> reports that hold it


# Occurrences of a repeated key pair in one report that the waterfall draws apart; later ones
# are drawn together as the last.
MAX_OCCURRENCE = 9


def _read_stamps(text):
    """The int64 values of comma-separated decimal integers, each followed by a comma."""
    import numpy as np
    return np.fromstring(bytes(text), dtype=np.int64, sep=",")


class EventStats:
    # Timestamps kept as text, at most, before they are read into a plan's array.
    MAX_TEXT = 1 << 16

    # Reports of one event mostly share a few sequences of keys; each sequence's plan (which
    # stage each step feeds, which occurrence it is, whether the rule's keys hold) is worked
    # out once. At most this many are kept, so that odd input cannot grow the memory.
    MAX_PLANS = 1024

    def __init__(self, name):
        self.name = name
        self.count = 0
        self.first_mismatch = 0
        self.last_mismatch = 0
        self.total = array("q")  # nanoseconds, first to last point, of the folded reports
        self.stages = {}  # (from, to) -> Stage, in order of first appearance
        self.plans = {}  # keys of a report -> (steps, first key wrong, last key wrong)

    def _plan(self, keys):
        rule = RULES.get(self.name)
        # The last key of the report as written, with two points or more. The library checks
        # the caller's points before the engine's are merged, so a one-point event with engine
        # points counts here but was only warned about there.
        first_wrong = bool(rule) and keys[0] != rule[0]
        last_wrong = bool(rule) and len(keys) >= 2 and keys[-1] != rule[1]
        steps, seen = [], {}
        for pair in zip(keys, keys[1:]):
            stage = self.stages.get(pair)
            if stage is None:
                stage = self.stages[pair] = Stage(*pair)
            nth = seen.get(pair, -1) + 1
            seen[pair] = nth
            # (stage, its occurrence drawn, whether this step is the first of that occurrence)
            steps.append((stage, min(nth, MAX_OCCURRENCE), nth <= MAX_OCCURRENCE))
        # [steps, first key wrong, last key wrong, timestamps, rows, width, timestamps as text]
        return [steps, first_wrong, last_wrong, array("q"), 0, len(keys), bytearray()]

    def add(self, points):
        """Adds a report given as its points, (key, value, ts) each."""
        self.add_columns(tuple([p[0] for p in points]), [p[2] for p in points])

    def add_columns(self, keys, stamps=(), text=None):
        """Keeps the report's timestamps under its sequence of keys (a tuple); the stages take
        their samples from there when the figures are wanted (fold). The timestamps may come
        as their decimal text instead, comma-separated, which numpy reads at fold time far
        faster than int() does line by line."""
        self.count += 1
        if not keys:
            return
        plan = self.plans.get(keys)
        kept = plan is not None
        if not kept:
            plan = self._plan(keys)
            kept = len(self.plans) < self.MAX_PLANS
            if kept:
                self.plans[keys] = plan
        if text is None:
            plan[3].extend(stamps)
        else:
            plan[6] += text
            plan[6] += b","
            if len(plan[6]) >= self.MAX_TEXT:  # read now, so the text stays small
                plan[3].frombytes(_read_stamps(plan[6]).tobytes())
                plan[6] = bytearray()
        plan[4] += 1
        if not kept:  # odd input: folded at once
            self._fold(plan)

    def _fold(self, plan):
        import numpy as np
        steps, _, _, stamps, rows, width, text = plan
        if rows == 0:
            return
        # The rule's verdict is the plan's: counted once for all its reports.
        self.first_mismatch += plan[1] * rows
        self.last_mismatch += plan[2] * rows
        if text:
            stamps.frombytes(_read_stamps(text).tobytes())
        m = np.frombuffer(stamps, dtype=np.int64).reshape(rows, width)
        first = m[:, 0]
        self.total.frombytes((m[:, -1] - first).tobytes())
        for j, (stage, nth, new) in enumerate(steps):
            delta = m[:, j + 1] - m[:, j]
            stage.ns.frombytes(delta.tobytes())
            stage.start.frombytes((m[:, j] - first).tobytes())
            stage.nth.frombytes(bytes([nth]) * rows)
            stage.negative += int((delta < 0).sum())
            if new:
                stage.holding[nth] = stage.holding.get(nth, 0) + rows
                if nth == 0:
                    stage.reports += rows
        plan[3] = array("q")
        plan[4] = 0
        plan[6] = bytearray()

    def fold(self):
        """Moves every kept report's samples into its stages."""
        for plan in self.plans.values():
            self._fold(plan)

    def summary(self):
        self.fold()
        rule = None
        if self.name in RULES:
            rule = {"first_key_mismatch": self.first_mismatch,
                    "last_key_mismatch": self.last_mismatch}
        return {
            "count": self.count,
            "rule": rule,
            "total_ms": describe(self.total),
            "stages": [describe(s.ns, {"from": s.frm, "to": s.to, "negative": s.negative})
                       for s in self.stages.values()],
        }


# A report's integers, each after a colon, split out of its text.
_NUMBER = re.compile(rb":(-?(?:0|[1-9][0-9]*))")
_PROBE = 10 ** 17  # the k-th number of a probe is _PROBE + k
# A report's shape: its text with every digit written as 0. The reports of one event mostly
# share a few shapes and differ only in their digits.
_ZEROS = bytes.maketrans(b"123456789", b"000000000")
MARKER_BYTES = MARKER.encode()


def _taker(items):
    """A function that takes the given items (indices or slices) of a sequence, as a tuple."""
    if len(items) >= 2:
        return itemgetter(*items)
    if items:
        return lambda seq, item=items[0]: (seq[item],)
    return lambda seq: ()


class Shape:
    """How every report of one shape is read: its event and keys, where its timestamps stand,
    where its numbers of two digits or more begin (a leading zero there is not JSON), and the
    digits outside its numbers (in a key, say), which a report of this shape must repeat."""

    def __init__(self, text, event, keys, stamps, firsts, fixed):
        self.event, self.keys = event, keys
        self.stamps, self.firsts = _taker(stamps), _taker(firsts)
        self.fixed = _taker(fixed)
        self.fixed_digits = self.fixed(text)
        self.wide = any(t.stop - t.start >= 19 for t in stamps)


def _shape_of(text):
    """The Shape of `text` (bytes from a report's start to the end of its line), or None when
    the text is not one report in the library's form whose numbers are all points' values and
    times.

    The text is read once, as a probe: the same text with distinct numbers in place of its
    own. When every probe number comes back as a point's value or time, no number lies inside a
    string, so a text of the same shape and the same digits outside the numbers differs from
    this one only in the digits of those numbers. Without a leading zero it is just as valid,
    with the same event and keys."""
    parts = _NUMBER.split(text)
    try:
        texts = [t.decode("utf-8") for t in parts[0::2]]
    except UnicodeDecodeError:
        return None
    numbers = parts[1::2]
    probe = "".join(t + ":" + str(_PROBE + k) for k, t in enumerate(texts[:-1])) + texts[-1]
    if "\\u" in probe:  # may be a lone surrogate: parse_line's to judge
        return None
    try:
        obj, end = _DECODER.raw_decode(probe, 0)
        event, keys, values, stamps = _from_pairs(obj)
    except (ValueError, NotAReport):
        return None
    if probe.find(MARKER, end) >= 0:
        return None
    found = sorted([v for v in values if type(v) is int] + list(stamps))
    if found != list(range(_PROBE, _PROBE + len(numbers))):
        return None
    spans, at = [], 0  # the byte offsets of each number in the text
    for text_part, number in zip(parts[0::2], numbers):
        at += len(text_part) + 1  # and the colon
        spans.append((at, at + len(number)))
        at += len(number)
    firsts, in_numbers = [], set()
    for (begin, finish), number in zip(spans, numbers):
        begin += number.startswith(b"-")
        if finish - begin >= 2:
            firsts.append(begin)
        in_numbers.update(range(begin, finish))
    fixed = [i for i, byte in enumerate(text) if 48 <= byte <= 57 and i not in in_numbers]
    return Shape(text, event, keys, [slice(*spans[ts - _PROBE]) for ts in stamps], firsts, fixed)


class Analysis:
    # Shapes kept at most, and the longest report read by its shape, so that odd input cannot
    # grow the memory (16 MiB of shapes at most); longer reports are parsed whole.
    MAX_SHAPES = 4096
    MAX_SHAPE_LENGTH = 4096

    def __init__(self, exports=()):
        self.lines = 0
        self.reports = 0
        self.skipped = {}
        self.events = {}
        self.exports = list(exports)  # each has report(index, event, points, source)
        self.source = "-"
        self.shapes = {}  # a report's shape -> its Shape, or None

    def _by_shape(self, raw):
        """Reads the usual line, a report whose shape has been seen, from its timestamps alone;
        False for any other line. The report's bytes are those of a line already decoded, but
        for their digits, so only what stands before it is decoded here."""
        at = raw.find(MARKER_BYTES)
        if at < 0 or len(raw) - at > self.MAX_SHAPE_LENGTH:
            return False
        text = raw[at:] if at else raw
        key = text.translate(_ZEROS)
        shape = self.shapes.get(key, False)
        if shape is False:
            if len(self.shapes) >= self.MAX_SHAPES:
                return False
            shape = self.shapes[key] = _shape_of(text)
        if shape is None or 48 in shape.firsts(text) or shape.fixed(text) != shape.fixed_digits:
            return False  # 48: "0"
        try:
            if at:
                raw[:at].decode("utf-8")
            if shape.wide:  # 19 digits or more may not fit: checked before any is kept
                stamps, digits = array("q", map(int, shape.stamps(text))), None
            else:
                stamps, digits = (), b",".join(shape.stamps(text))
        except (UnicodeDecodeError, OverflowError):  # the reasons are found below
            return False
        stats = self.events.get(shape.event)
        if stats is None:
            stats = self.events[shape.event] = EventStats(shape.event)
        self.reports += 1
        stats.add_columns(shape.keys, stamps, digits)
        return True

    def feed(self, stream):
        decode, find = _DECODER.raw_decode, str.find
        by_shape = self._by_shape if not self.exports else None
        for raw in stream:
            self.lines += 1
            if by_shape is not None and by_shape(raw):
                continue
            try:
                line = raw.decode("utf-8")
            except UnicodeDecodeError:
                self._skip("not UTF-8")
                continue
            at = find(line, MARKER)
            # Else one report in the library's form is read without parse_line's bookkeeping;
            # anything else (an error, a second report, a \u escape that may be a lone
            # surrogate) is read again by parse_line, which gives the reasons.
            if at >= 0 and "\\u" not in line and len(line) < _MANY_POINTS_LINE:
                try:
                    obj, end = decode(line, at)
                    report = _from_pairs(obj)
                except (ValueError, NotAReport):
                    report = None
                if report is not None and find(line, MARKER, end) < 0:
                    stats = self.events.get(report[0])
                    if stats is None or self.exports:
                        self._add(report)
                    else:  # _add, inline: the usual line's one call fewer
                        self.reports += 1
                        stats.add_columns(report[1], report[3])
                    continue
            try:
                reports, reasons = parse_line(line)
            except NotAReport as e:
                self._skip(e.args[0])
                continue
            for reason in reasons:  # beside a report on the same line
                self._skip(reason)
            for report in reports:
                self._add(report)

    def _add(self, report):
        event, keys, values, stamps = report
        self.reports += 1
        stats = self.events.get(event)
        if stats is None:
            stats = self.events[event] = EventStats(event)
        stats.add_columns(keys, stamps)
        if self.exports:
            points = list(zip(keys, values, stamps))
            for export in self.exports:
                export.report(self.reports, event, points, self.source)

    def _skip(self, reason):
        self.skipped[reason] = self.skipped.get(reason, 0) + 1

    def fold(self):
        for stats in self.events.values():
            stats.fold()

    def summary(self):
        return {"inputs": {"lines": self.lines, "reports": self.reports,
                           "skipped": dict(sorted(self.skipped.items()))},
                "events": {name: s.summary() for name, s in sorted(self.events.items())}}


GZIP_MAGIC = b"\x1f\x8b"


def _open(path):
    """The file's lines as bytes; a gzipped file (told by its magic bytes) is read through."""
    f = open(path, "rb")
    if f.peek(2)[:2] == GZIP_MAGIC:
        return gzip.open(f)
    return f


class Unusable(Exception):
    """An input or output the run cannot use: the message names it; the exit status is 2."""


def read(paths, exports=()):
    analysis = Analysis(exports)
    for path in paths or ["-"]:
        analysis.source = path
        name = "standard input" if path == "-" else path
        try:
            if path == "-":
                stdin = sys.stdin.buffer
                analysis.feed(gzip.open(stdin) if stdin.peek(2)[:2] == GZIP_MAGIC else stdin)
            else:
                with _open(path) as f:
                    analysis.feed(f)
        except (EOFError, gzip.BadGzipFile, zlib.error) as e:
            raise Unusable(f"{name}: a truncated or corrupt gzip file ({e or 'cut short'})")
        except OSError as e:
            raise Unusable(f"{name}: cannot read it ({e.strerror or e})")
    return analysis


def read_reports(paths, exports=()):
    """read, for the command line: an input without a single report is unusable (the wrong
    file, most likely), not an empty summary."""
    analysis = read(paths, exports)
    if analysis.reports == 0:
        names = ", ".join("standard input" if p == "-" else p for p in paths or ["-"])
        raise Unusable(f"{names}: no report line in the input")
    return analysis


def _create_outputs(paths):
    """Opens the export files for writing before any input is read, so that a path that cannot
    be written ends the run at once (root's os.access says yes to /proc, say)."""
    files = []
    try:
        for option, path in paths:
            try:
                if path.endswith(".gz"):  # Perfetto UI and chrome://tracing open it as it is
                    # Level 1: a trace compresses well anyway, and level 9 took most of the time.
                    files.append(gzip.open(path, "wt", compresslevel=1, encoding="utf-8",
                                           newline=""))
                else:
                    files.append(open(path, "w", encoding="utf-8", newline=""))
            except OSError as e:
                raise Unusable(f"{option} {path}: cannot write there ({e.strerror or e})")
    except Unusable:
        for f in files:
            f.close()
        raise
    return files


def _check_plot_directory(directory):
    """Makes the picture folder and writes a file into it before any input is read."""
    try:
        os.makedirs(directory, exist_ok=True)
        probe = os.path.join(directory, ".fpa_report_probe")
        with open(probe, "w"):
            pass
        os.remove(probe)
    except OSError as e:
        raise Unusable(f"--plot {directory}: cannot write there ({e.strerror or e})")


def fmt(x):
    return "-" if x is None else f"{x:.3f}"


def print_text(summary, out=sys.stdout):
    i = summary["inputs"]
    out.write(f"{i['lines']} lines, {i['reports']} reports")
    if i["skipped"]:
        out.write(", skipped: " + ", ".join(f"{n} {r}" for r, n in i["skipped"].items()))
    out.write("\n")
    for name, e in summary["events"].items():
        rule = e["rule"]
        rule_text = ("not in the rule table" if rule is None else
                     f"first key wrong {rule['first_key_mismatch']}, "
                     f"last key wrong {rule['last_key_mismatch']}")
        t = e["total_ms"]
        out.write(f"\n{name}: {e['count']} reports; {rule_text}\n")
        out.write(f"  {'stage':<44} {'count':>7} {'neg':>5} {'p50':>9} {'p90':>9} {'p99':>9}"
                  f" {'max':>9}\n")
        rows = [(f"{s['from']} -> {s['to']}", s) for s in e["stages"]]
        rows.append(("whole event", dict(t, negative=0)))
        for label, s in rows:
            out.write(f"  {label:<44} {s['count']:>7} {s.get('negative', 0):>5}"
                      f" {fmt(s.get('p50')):>9} {fmt(s.get('p90')):>9} {fmt(s.get('p99')):>9}"
                      f" {fmt(s.get('max')):>9}\n")


# ----- pictures ----------------------------------------------------------------------------

def _pyplot():
    import matplotlib
    matplotlib.use("Agg")
    matplotlib.rcParams["svg.fonttype"] = "none"  # labels stay text in the SVG
    import matplotlib.pyplot as plt
    return plt


SIDE_COLORS = ("#4c78a8", "#f58518")


class _Row:
    """One bar of a waterfall: a stage, or one occurrence of a stage whose keys repeat."""

    def __init__(self, stage, nth, repeats):
        import numpy as np
        ns = np.frombuffer(stage.ns, dtype=np.int64)
        start = np.frombuffer(stage.start, dtype=np.int64)
        if repeats:
            keep = np.frombuffer(stage.nth, dtype=np.uint8) == nth
            ns, start = ns[keep], start[keep]
        # Sorted as integers, then in ms: dividing by 1e6 keeps the order.
        self.ms = np.sort(ns) / 1e6
        self.start = int(percentile(np.sort(start), 0.5)) / 1e6 if len(start) else 0.0
        self.reports = stage.holding.get(nth, 0) if repeats else stage.reports
        self.negative = int((ns < 0).sum())
        last = "+" if nth == MAX_OCCURRENCE else ""
        self.label = f"{stage.frm} \u2192 {stage.to}" + (f" #{nth + 1}{last}" if repeats else "")


def _occurrences(stage):
    """The occurrences of the stage's key pair that its reports hold (0 for the first), in
    order."""
    import numpy as np
    return np.flatnonzero(np.bincount(np.frombuffer(stage.nth, dtype=np.uint8))).tolist()


def _rows(stats):
    rows = {}
    for stage in stats.stages.values():
        occurrences = _occurrences(stage)
        repeats = bool(occurrences) and occurrences[-1] > 0
        for nth in occurrences if repeats else [0]:
            row = _Row(stage, nth, repeats)
            rows[row.label] = row
    return rows


def _waterfall(ax, sides, title, flagged=()):
    """Each stage as a bar of its own median length placed at its median start, a whisker over
    its own p10 to p90 length, a dot at its p99, and the share of reports that hold it beside
    its label; a pair of keys that repeats in a report (enrolment) is drawn once per
    occurrence, #1, #2, ... `sides` is one EventStats or {label: EventStats} (old and new,
    overlaid); the rows of `flagged` (stage labels "a -> b") are marked in red with a "*"."""
    if not isinstance(sides, dict):
        sides = {None: sides}
    rows = {label: _rows(stats) for label, stats in sides.items()}
    # Rows in the order they start (the first side's order, then any only in the others).
    labels = []
    for side in rows.values():
        for label in sorted(side, key=lambda k: side[k].start):
            if label not in labels:
                labels.append(label)
    height = 0.7 / len(sides)
    for i, (side, stats) in enumerate(sides.items()):
        y, starts, widths, low, high, tails = [], [], [], [], [], []
        for at, label in enumerate(labels):
            row = rows[side].get(label)
            if row is None:
                continue
            length = percentile(row.ms, 0.5)
            y.append(at + (i - (len(sides) - 1) / 2) * height)
            starts.append(row.start)
            widths.append(length)
            low.append(max(0.0, length - percentile(row.ms, 0.1)))
            high.append(max(0.0, percentile(row.ms, 0.9) - length))
            tails.append(row.start + percentile(row.ms, 0.99))
        colors = [SIDE_COLORS[i % 2] if w >= 0 else "#e45756" for w in widths]
        ax.barh(y, widths, left=starts, height=height * 0.9, color=colors, label=side)
        ax.errorbar([b + w for b, w in zip(starts, widths)], y, xerr=[low, high], fmt="none",
                    ecolor="#333333", capsize=2, linewidth=1)
        ax.plot(tails, y, linestyle="none", marker="o", markersize=3, color="#333333",
                label="p99" if i == len(sides) - 1 else None)
    marked = {label.replace(" -> ", " \u2192 ") for label in flagged}
    ticks = []
    for label in labels:
        parts = []
        for side, stats in sides.items():
            row = rows[side].get(label)
            share = row.reports / stats.count if row else 0.0
            parts.append(f"{share:.0%}" + (f", {row.negative} negative" if row and row.negative
                                           else ""))
        star = "* " if label.split(" #")[0] in marked else ""
        ticks.append(f"{star}{label}  ({' / '.join(parts)})")
    ax.set_yticks(range(len(labels)))
    ax.set_yticklabels(ticks, fontsize=9)
    for tick, label in zip(ax.get_yticklabels(), labels):
        if label.split(" #")[0] in marked:
            tick.set_color("#d62728")
    ax.invert_yaxis()
    ax.set_xlim(left=min(0.0, ax.get_xlim()[0]))
    ax.set_xlabel("ms since the event's first point\nbar: median length at its median start, "
                  "whisker: p10 to p90 of the length, dot: p99, red bar: negative median\n"
                  "(share of reports that hold the stage)" +
                  ("; * red: flagged by the comparison" if flagged else ""), fontsize=9)
    ax.set_title(title, fontsize=11)
    ax.grid(axis="x", alpha=0.3)
    if len(sides) > 1:
        ax.legend(fontsize=9, loc="lower right")


def _save(fig, directory, stem):
    import os
    os.makedirs(directory, exist_ok=True)
    paths = [os.path.join(directory, f"{stem}.{ext}") for ext in ("png", "svg")]
    for p in paths:
        fig.savefig(p, dpi=100, bbox_inches="tight")
    return paths


def _height(stats):
    bars = 0
    for stage in stats.stages.values():
        occurrences = _occurrences(stage)
        bars += len(occurrences) if occurrences and occurrences[-1] > 0 else 1
    return 1.6 + 0.4 * max(1, bars)


def plot(analysis, directory):
    analysis.fold()
    plt = _pyplot()
    written = []
    for name, stats in sorted(analysis.events.items()):
        if not stats.stages:
            continue
        fig, ax = plt.subplots(figsize=(10, _height(stats)))
        _waterfall(ax, stats, f"{name}: {stats.count} reports")
        written += _save(fig, directory, f"{name}-waterfall")
        plt.close(fig)

        import numpy as np
        totals = np.sort(np.frombuffer(stats.total, dtype=np.int64)) / 1e6
        fig, ax = plt.subplots(figsize=(8, 4))
        ax.hist(totals, bins=min(60, max(10, len(totals) // 20)), color="#72b7b2")
        for p, style in ((0.5, "-"), (0.9, "--"), (0.99, ":")):
            v = percentile(totals, p)
            ax.axvline(v, color="#e45756", linestyle=style, label=f"p{int(p * 100)} {v:.1f} ms")
        ax.set_xlabel("whole event, first to last point (ms)")
        ax.set_ylabel("reports")
        ax.set_title(f"{name}: duration", fontsize=11)
        ax.legend(fontsize=9)
        written += _save(fig, directory, f"{name}-duration")
        plt.close(fig)
    return written


# ----- exports ------------------------------------------------------------------------------

class _JsonTexts(dict):
    """The JSON text of each key or value, made at its first use: keys and most values repeat,
    and a dict lookup costs less than a call."""

    def __missing__(self, value):
        made = self[value] = json.dumps(value, ensure_ascii=False)
        return made


class TraceExport:
    """Chrome trace-event JSON, which the Perfetto UI and chrome://tracing open: per report a
    slice for the whole event and one per stage inside it ("ph": "X"); "ts" and "dur" in
    microseconds of the reports' own clock (CLOCK_BOOTTIME), the report's number and the
    values at both ends of a stage in "args" (its keys are in its name). One process per input file, named after it, and per event name one thread, or more
    where reports of that name overlap in time: the viewers draw only slices that nest, so a
    report goes on the first of its event's threads that is free by its start. An event's slice
    spans all of its points in time (the engine's point may come after the last key's), so that
    every stage lies inside it. Written as the reports are read; `events`, `window` (boot-time
    nanoseconds, from and to) and `limit` narrow what is written."""

    def __init__(self, f, events=None, window=None, limit=None):
        self.f = f
        self.events, self.window, self.limit = events, window, limit
        self.written = 0
        self.processes = {}  # source -> pid
        self.lanes = {}  # (source, event) -> [[tid, end of its last slice], ...]
        self.tids = 0
        self.texts = _JsonTexts()
        self.first = True
        f.write('{"displayTimeUnit":"ms","traceEvents":[\n')

    def _write(self, obj):
        if not self.first:
            self.f.write(",\n")
        self.first = False
        json.dump(obj, self.f, ensure_ascii=False, separators=(",", ":"))

    def _process(self, source):
        pid = self.processes.get(source)
        if pid is None:
            pid = self.processes[source] = len(self.processes) + 1
            name = "standard input" if source == "-" else os.path.basename(source)
            self._write({"ph": "M", "name": "process_name", "pid": pid, "args": {"name": name}})
        return pid

    def _lane(self, pid, source, event, start, end):
        lanes = self.lanes.setdefault((source, event), [])
        for lane in lanes:
            if lane[1] <= start:
                lane[1] = end
                return lane[0]
        self.tids += 1
        lanes.append([self.tids, end])
        name = event if len(lanes) == 1 else f"{event} ({len(lanes)})"
        self._write({"ph": "M", "name": "thread_name", "pid": pid, "tid": self.tids,
                     "args": {"name": name}})
        return self.tids

    def report(self, index, event, points, source):
        if not points or (self.events is not None and event not in self.events):
            return
        stamps = [t for _, _, t in points]
        start, end = min(stamps), max(stamps)
        if self.window is not None and (end < self.window[0] or start > self.window[1]):
            return
        if self.limit is not None and self.written >= self.limit:
            return
        self.written += 1
        pid = self._process(source)
        tid = self._lane(pid, source, event, start, end)
        # Formatted by hand, the slices being the bulk of a trace: the JSON json.dump writes,
        # with each name's, key's and value's JSON text made once and kept.
        text = self.texts
        if len(text) > 100_000:  # a capture of ever new strings: start the texts afresh
            text.clear()
        parts = [f'{{"ph":"X","name":{text[event]},"cat":"event","pid":{pid},"tid":{tid},'
                 f'"ts":{start / 1000!r},"dur":{(end - start) / 1000!r},"args":{{"report":'
                 f'{index},"points":{len(points)},"file":{text[source]}}}}}']
        where = f',"cat":"stage","pid":{pid},"tid":{tid},"ts":'

        arrow = " \u2192 "
        for (k1, v1, t1), (k2, v2, t2) in zip(points, points[1:]):
            negative = f',"negative_ms":{(t2 - t1) / 1e6!r}' if t2 < t1 else ""
            name = text[k1 + arrow + k2]
            parts.append(f'{{"ph":"X","name":{name}{where}{t1 / 1000!r},'
                         f'"dur":{(t2 - t1 if t2 > t1 else 0) / 1000!r},"args":{{"report":{index},'
                         f'"from_value":{text[v1]},"to_value":{text[v2]}{negative}}}}}')
        self.f.write(("\n" if self.first else ",\n") + ",\n".join(parts))
        self.first = False



    def close(self):
        self.f.write("\n]}\n")


class CsvExport:
    """One row per report and stage, for a notebook or a SQL engine: event, report (its index
    in the input), stage ("from -> to"), start_ms (from the event's first point), duration_ms,
    file; then the absolute boot-time nanoseconds of the report's first point and of the
    stage's start, and the values of the points at both ends of the stage, to split by outcome
    (matchResult), by time window or by device (file)."""

    COLUMNS = ["event", "report", "stage", "start_ms", "duration_ms", "file", "report_start_ns",
               "stage_start_ns", "from_value", "to_value"]

    def __init__(self, f):
        import csv
        self.rows = csv.writer(f, lineterminator="\n")
        self.rows.writerow(self.COLUMNS)

    def report(self, index, event, points, source):
        if not points:
            return
        first = points[0][2]
        for (k1, v1, t1), (k2, v2, t2) in zip(points, points[1:]):
            self.rows.writerow([event, index, f"{k1} -> {k2}", (t1 - first) / 1e6,
                                (t2 - t1) / 1e6, source, first, t1, v1, v2])

    def close(self):
        pass


# ----- comparing two inputs ----------------------------------------------------------------
# Per event and stage, the change of p50, p90 and p99 with a 99% bootstrap interval; the flags
# control the false discovery rate over every row compared (Benjamini-Hochberg at 1%), so that
# comparing many stages does not cry wolf.

ALPHA = 0.01
MIN_SAMPLES = 20  # fewer on a side: "too few samples" instead of a figure
QUANTILES = (0.5, 0.9, 0.99)
INTERVAL_DRAWS = 4000


def _rank_cdf(n, p):
    """The bootstrap distribution of a sorted sample's nearest-rank p-quantile, as the CDF of
    its index: a resample's k-th smallest value (k = ceil(p*n)) is at most the j-th smallest
    of the sample exactly when at least k of its n draws are, P = P(Binomial(n, j/n) >= k)."""
    import numpy as np
    from scipy.stats import binom
    k = max(1, math.ceil(p * n))
    return binom.sf(k - 1, n, np.arange(1, n + 1) / n)


def quantile_change(old, new, p, rng):
    """The change new - old of the p-quantile of two sorted numpy arrays: (estimate, (low,
    high) 99% bootstrap interval, two-sided bootstrap p-value). The p-value is exact for the
    bootstrap (no resampling noise): 2 min(P*(change <= 0), P*(change >= 0))."""
    import numpy as np
    ca, cb = _rank_cdf(len(old), p), _rank_cdf(len(new), p)
    pa = np.diff(ca, prepend=0.0)  # P(old's quantile is old[j])
    below = np.searchsorted(new, old, side="right")  # values of new at most old[j]
    strictly = np.searchsorted(new, old, side="left")  # values of new below old[j]
    at_most = np.where(below > 0, cb[np.maximum(below, 1) - 1], 0.0)
    less = np.where(strictly > 0, cb[np.maximum(strictly, 1) - 1], 0.0)
    p_le, p_ge = float(pa @ at_most), 1.0 - float(pa @ less)
    draws = new[np.minimum(np.searchsorted(cb, rng.random(INTERVAL_DRAWS)), len(new) - 1)] - \
        old[np.minimum(np.searchsorted(ca, rng.random(INTERVAL_DRAWS)), len(old) - 1)]
    low, high = np.quantile(draws, [ALPHA / 2, 1 - ALPHA / 2])
    estimate = percentile(new, p) - percentile(old, p)
    return float(estimate), (float(low), float(high)), min(1.0, 2 * min(p_le, p_ge))


def _proportion_p(a, n, b, m):
    """Two-sided Fisher exact test of a/n against b/m."""
    from scipy.stats import fisher_exact
    return float(fisher_exact([[a, n - a], [b, m - b]])[1])


def benjamini_hochberg(pvalues, alpha=ALPHA):
    """Which of the p-values are discoveries at false discovery rate alpha."""
    order = sorted(range(len(pvalues)), key=lambda i: pvalues[i])
    cut = 0
    for rank, i in enumerate(order, 1):
        if pvalues[i] <= alpha * rank / len(pvalues):
            cut = rank
    flagged = [False] * len(pvalues)
    for i in order[:cut]:
        flagged[i] = True
    return flagged


def _samples(stats):
    """Per row label, the sorted samples in ms and how many reports hold it: each stage, then
    the whole event."""
    import numpy as np
    rows = {f"{s.frm} -> {s.to}": (np.sort(np.asarray(s.ns, dtype=float) / 1e6), s.reports)
            for s in stats.stages.values()}
    rows["whole event"] = (np.sort(np.asarray(stats.total, dtype=float) / 1e6), stats.count)
    return rows


def comparison(old, new, seed=1):
    """The comparison of two analyses as a JSON-ready dict; "flagged" when any row is."""
    import numpy as np
    old.fold()
    new.fold()
    rng = np.random.default_rng(seed)
    tests = []  # (p-value, the dict whose "flag" it sets)
    events = {}
    for name in sorted(set(old.events) | set(new.events)):
        a, b = old.events.get(name), new.events.get(name)
        na, nb = (a.count if a else 0), (b.count if b else 0)
        event = {"reports": {"old": na, "new": nb, "flag": False}, "rows": [], "flag": False}
        events[name] = event
        # The event's share of all reports: an event that appears or vanishes shows here.
        tests.append((_proportion_p(na, old.reports, nb, new.reports), event["reports"]))
        if a and b and name in RULES:
            event["rule"] = {}
            for field, attr in (("first_key_mismatch", "first_mismatch"),
                                ("last_key_mismatch", "last_mismatch")):
                x, y = getattr(a, attr), getattr(b, attr)
                row = {"old": x / na, "new": y / nb, "flag": False}
                event["rule"][field] = row
                tests.append((_proportion_p(x, na, y, nb), row))
        sa, sb = (_samples(a) if a else {}), (_samples(b) if b else {})
        for label in list(sa) + [k for k in sb if k not in sa]:
            (x, hx), (y, hy) = sa.get(label, (None, 0)), sb.get(label, (None, 0))
            row = {"stage": label, "old_n": 0 if x is None else len(x),
                   "new_n": 0 if y is None else len(y), "flag": False}
            event["rows"].append(row)
            # How often the stage happens: the share of the event's reports that hold it (a
            # retry that grows from 12% to 18% of unlocks changes no duration).
            if na and nb and label != "whole event":
                row["frequency"] = {"old": hx / na, "new": hy / nb, "flag": False}
                tests.append((_proportion_p(hx, na, hy, nb), row["frequency"]))
            if x is None or y is None:
                row["status"] = "only in old" if y is None else "only in new"
                continue
            if len(x) < MIN_SAMPLES or len(y) < MIN_SAMPLES:
                row["status"] = "too few samples"
                continue
            row["status"] = "compared"
            for q in QUANTILES:
                estimate, (low, high), pvalue = quantile_change(x, y, q, rng)
                key = f"p{round(q * 100)}"
                row[key] = {"old": percentile(x, q), "new": percentile(y, q),
                            "delta": estimate, "ci": [low, high], "flag": False}
                tests.append((pvalue, row[key]))
    for (pvalue, target), flag in zip(tests, benjamini_hochberg([t[0] for t in tests])):
        target["flag"] = target["flag"] or flag
        target["p"] = pvalue
    for event in events.values():
        for row in event["rows"]:
            row["flag"] = any(row.get(f"p{round(q * 100)}", {}).get("flag", False)
                              for q in QUANTILES) or row.get("frequency", {}).get("flag", False)
        event["flag"] = (event["reports"]["flag"] or any(r["flag"] for r in event["rows"]) or
                         any(r["flag"] for r in event.get("rule", {}).values()))
    return {"alpha": ALPHA, "min_samples": MIN_SAMPLES,
            "old": {"lines": old.lines, "reports": old.reports},
            "new": {"lines": new.lines, "reports": new.reports},
            "events": events, "flagged": any(e["flag"] for e in events.values())}


def print_comparison(c, out=sys.stdout):
    def cell(d):
        if d is None:
            return f"{'':>27}"
        mark = "*" if d["flag"] else " "
        return f"{d['delta']:>+8.2f} [{d['ci'][0]:>+7.2f},{d['ci'][1]:>+7.2f}]{mark}"

    out.write(f"old: {c['old']['reports']} reports, new: {c['new']['reports']} reports\n")
    out.write(f"{'event / stage':<46} {'n old':>6} {'n new':>6}  {'d p50 ms [99% interval]':>27}"
              f"  {'d p90':>27}  {'d p99':>27}\n")
    for name, e in c["events"].items():
        r = e["reports"]
        out.write(f"\n{name}: {r['old']} -> {r['new']} reports{'  *' if r['flag'] else ''}\n")
        for field, row in e.get("rule", {}).items():
            out.write(f"  {field.replace('_', ' ')}: {row['old']:.1%} -> {row['new']:.1%}"
                      f"{'  *' if row['flag'] else ''}\n")
        for row in e["rows"]:
            head = f"  {row['stage'][:44]:<44} {row['old_n']:>6} {row['new_n']:>6}  "
            f = row.get("frequency")
            share = (f"  in {f['old']:.1%} -> {f['new']:.1%} of reports{'  *' if f['flag'] else ''}"
                     if f and (f["flag"] or f["old"] != f["new"]) else "")
            if row["status"] != "compared":
                out.write(head + row["status"] + share + "\n")
                continue
            out.write(head + "  ".join(cell(row.get(f"p{round(q * 100)}")) for q in QUANTILES) +
                      share + "\n")
    out.write(f"\n* : flagged, the change is a discovery at a false discovery rate of "
              f"{c['alpha']:.0%} over every row compared (Benjamini-Hochberg on bootstrap "
              f"p-values); intervals are 99% bootstrap intervals, not corrected; rows with fewer "
              f"than {c['min_samples']} samples on a side are not compared\n")


def compare(old, new, out=sys.stdout, directory=None, as_json=False):
    c = comparison(old, new)
    if as_json:
        json.dump(c, out)
        out.write("\n")
    else:
        print_comparison(c, out)
    if directory:
        plot_comparison(old, new, directory, c)
    return c


def plot_comparison(old, new, directory, c=None):
    plt = _pyplot()
    written = []
    for name in sorted(set(old.events) & set(new.events)):
        a, b = old.events[name], new.events[name]
        if not a.stages or not b.stages:
            continue
        rows = c["events"][name]["rows"] if c else []
        flagged = [r["stage"] for r in rows if r["flag"]]
        fig, ax = plt.subplots(figsize=(11, _height(a if len(a.stages) >= len(b.stages) else b)))
        _waterfall(ax, {"old": a, "new": b}, f"{name}: {a.count} reports old, {b.count} new",
                   flagged)
        written += _save(fig, directory, f"{name}-compare")
        plt.close(fig)
    return written


def _side(ap, side):
    """A side of --compare as files: a folder's files, a glob's matches, or the one file; the
    files of a side are read as one capture."""
    import glob
    if os.path.isdir(side):
        files = sorted(os.path.join(side, f) for f in os.listdir(side)
                       if os.path.isfile(os.path.join(side, f)))
    elif any(c in side for c in "*?["):
        files = sorted(glob.glob(side))
    else:
        return [side]
    if not files:
        ap.error(f"--compare {side}: no files there")
    return files


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("files", nargs="*", help="report lines or log captures; - or none: stdin")
    ap.add_argument("--json", action="store_true", help="print the summary as JSON")
    ap.add_argument("--plot", metavar="DIR", help="write waterfalls and durations into DIR")
    ap.add_argument("--compare", nargs=2, metavar=("OLD", "NEW"),
                    help="compare two inputs, each a file, a folder or a glob of files")
    ap.add_argument("--trace", metavar="FILE",
                    help="write a Chrome trace-event JSON file (gzipped if FILE ends in .gz)")
    ap.add_argument("--trace-events", metavar="NAMES",
                    help="only these events in the trace (comma-separated names)")
    ap.add_argument("--trace-window", nargs=2, type=float, metavar=("FROM", "TO"),
                    help="only reports that overlap this boot-time window (seconds)")
    ap.add_argument("--trace-limit", type=int, metavar="N", help="at most N reports in the trace")
    ap.add_argument("--csv", metavar="FILE", help="write one CSV row per report and stage")
    args = ap.parse_args(argv)
    # Unusable arguments end the run before any work, in one line (argparse exits with 2).
    if args.compare and args.files:
        ap.error(f"--compare takes exactly two inputs; also given: {' '.join(args.files)}")
    sides = [_side(ap, side) for side in args.compare] if args.compare else None
    if args.compare and (args.trace or args.csv):
        ap.error("--trace and --csv export one input, not a comparison")
    if (args.trace_events or args.trace_window or args.trace_limit is not None) and not args.trace:
        ap.error("--trace-events, --trace-window and --trace-limit narrow a --trace")
    for option, path in (("--trace", args.trace), ("--csv", args.csv)):
        if path and (os.path.isdir(path) or not os.access(
                os.path.dirname(os.path.abspath(path)), os.W_OK)):
            ap.error(f"{option} {path}: cannot write there")
    for path in ([p for side in sides for p in side] if sides else args.files):
        if path != "-" and not os.path.isfile(path):
            ap.error(f"{path}: " + ("is a directory" if os.path.isdir(path) else "no such file"))
        if path != "-" and not os.access(path, os.R_OK):
            ap.error(f"{path}: not readable")
    if args.plot:
        if os.path.exists(args.plot) and not os.path.isdir(args.plot):
            ap.error(f"--plot {args.plot}: exists and is not a directory")
        parent = args.plot if os.path.isdir(args.plot) else os.path.dirname(
            os.path.abspath(args.plot))
        while not os.path.exists(parent):
            parent = os.path.dirname(parent)
        if not os.path.isdir(parent) or not os.access(parent, os.W_OK | os.X_OK):
            ap.error(f"--plot {args.plot}: cannot write there")

    if args.plot:
        _check_plot_directory(args.plot)
    if args.compare:
        c = compare(read_reports(sides[0]), read_reports(sides[1]), directory=args.plot,
                    as_json=args.json)
        return 1 if c["flagged"] else 0  # a pipeline can gate on it
    trace_options = {
        "events": set(args.trace_events.split(",")) if args.trace_events else None,
        "window": tuple(int(s * 1e9) for s in args.trace_window) if args.trace_window else None,
        "limit": args.trace_limit}
    outputs = [(option, path, kind) for option, path, kind in (
        ("--trace", args.trace, lambda f: TraceExport(f, **trace_options)),
        ("--csv", args.csv, CsvExport)) if path]
    files = _create_outputs([(option, path) for option, path, _ in outputs])
    exports = [kind(f) for (_, _, kind), f in zip(outputs, files)]
    try:
        analysis = read_reports(args.files, exports)
        for export in exports:
            export.close()
    finally:
        for f in files:
            f.close()
    summary = analysis.summary()
    if args.json:
        json.dump(summary, sys.stdout)
        sys.stdout.write("\n")
    else:
        print_text(summary)
    if args.plot:
        for path in plot(analysis, args.plot):
            print(f"wrote {path}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Unusable as e:
        print(f"fpa_report.py: {e}", file=sys.stderr)
        sys.exit(2)
    except BrokenPipeError:  # the reader went away (| head): output that cannot be used
        sys.stderr.close()
        sys.exit(2)
