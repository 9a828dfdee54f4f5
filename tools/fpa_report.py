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
  fpa_report.py --compare OLD NEW [--plot DIR]  p50/p90 of both, change, Mann-Whitney U at 1%
  fpa_report.py --trace FILE --csv FILE [FILE...]  Chrome trace-event JSON; CSV per stage

Percentiles are nearest-rank: the ceil(p*n)-th smallest value. They are exact, so memory grows
with the number of stage samples (8 bytes each), not with the lines read.
"""
import sys

if sys.version_info < (3, 11):  # the readers' regular expressions are possessive
    sys.exit(f"fpa_report.py needs Python 3.11 or later, not {sys.version.split()[0]}")

import argparse  # noqa: E402
import gzip  # noqa: E402
import json  # noqa: E402
import math  # noqa: E402
import os  # noqa: E402
import re  # noqa: E402
from array import array  # noqa: E402

# The events and their expected first and last keys: the library's rule table, read from the
# one file that holds it (src/rules.def, beside this tool's folder).
RULES_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "rules.def")


def read_rules(path=RULES_FILE):
    with open(path, encoding="utf-8") as f:
        rows = re.findall(r'^FPA_RULE\("([^"]*)", "([^"]*)", "([^"]*)"\)$', f.read(), re.M)
    return {name: (begin, over) for name, begin, over in rows}


RULES = read_rules()

MARKER = '{"event":'

# The library's own text, exactly: read without building a JSON tree. Numbers follow JSON's
# grammar (no leading zeros). Anything else that holds the marker goes through the strict
# parser.
_STR = r'"((?:[^"\\\x00-\x1f]++|\\["\\/bfnrt]|\\u[0-9a-fA-F]{4})*+)"'
_INT = r'-?(?:0|[1-9]\d*+)'
_POINT = _STR + r':\{"value":(' + _INT + r'|' + _STR + r'),"ts":(' + _INT + r')\}'
_REPORT = re.compile(r'\{"event":' + _STR + r',"data":\{((?:' + _POINT + r')(?:,' + _POINT +
                     r')*)?\}\}')
_POINT_RE = re.compile(_POINT)


class _Object(list):
    """A JSON object's members as (name, value) pairs, in order, duplicates kept: a list, yet
    told apart from a JSON array."""


_DECODER = json.JSONDecoder(object_pairs_hook=_Object)


def _unescape(s):
    if "\\" not in s:
        return s
    text = json.loads('"' + s + '"')
    if "\\u" in s and _has_lone_surrogate(text):
        raise NotAReport("lone surrogate escape")
    return text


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


def _parse_at(line, at):
    m = _REPORT.match(line, at)
    if m:
        points = [(_unescape(k), _unescape(inner) if v[0] == '"' else int(v), int(ts))
                  for k, v, inner, ts in _POINT_RE.findall(m.group(2) or "")]
        return (_unescape(m.group(1)), points), m.end()
    try:
        obj, end = _DECODER.raw_decode(line, at)
    except json.JSONDecodeError as e:
        # Cut by a log's record limit: the text runs to the end of the line unfinished.
        if e.pos >= len(line.rstrip("\r\n")):
            raise NotAReport("cut short")
        if _after_leading_zero(line, e.pos):
            raise NotAReport("invalid number")
        raise NotAReport("invalid JSON")
    name, points = _from_pairs(obj)
    if _has_lone_surrogate(name) or any(_has_lone_surrogate(k) or
                                        (isinstance(v, str) and _has_lone_surrogate(v))
                                        for k, v, _ in points):
        raise NotAReport("lone surrogate escape")
    return (name, points), end


def _after_leading_zero(line, pos):
    """Whether a parse stopped at `pos` right after a number's leading zero (01, -007), which
    JSON does not allow."""
    if pos < 1 or not line[pos:pos + 1].isdigit() or line[pos - 1] != "0":
        return False
    before = line[:pos - 1].rstrip("-")
    return before.rstrip()[-1:] in (":", ",", "[")


def _from_pairs(obj):
    if not (isinstance(obj, _Object) and len(obj) == 2 and obj[0][0] == "event"
            and obj[1][0] == "data" and isinstance(obj[0][1], str)
            and isinstance(obj[1][1], _Object)):
        raise NotAReport("not a report object")
    points = []
    for key, member in obj[1][1]:
        fields = dict(member) if isinstance(member, _Object) else {}
        value, ts = fields.get("value"), fields.get("ts")
        if (len(member) != 2 or len(fields) != 2 or not isinstance(value, (int, str))
                or isinstance(value, bool) or not isinstance(ts, int) or isinstance(ts, bool)):
            raise NotAReport("point without value and ts")
        points.append((key, value, ts))
    return obj[0][1], points


def percentile(sorted_values, p):
    """Nearest rank: the ceil(p*n)-th smallest value."""
    rank = max(1, math.ceil(p * len(sorted_values)))
    return sorted_values[rank - 1]


def describe(values, extra=None):
    s = sorted(values)
    out = {"count": len(s)}
    if extra:
        out.update(extra)
    if s:
        out.update({"p50": percentile(s, 0.5), "p90": percentile(s, 0.9),
                    "p99": percentile(s, 0.99), "max": s[-1]})
    return out


class Stage:
    """One key pair's samples, in nanoseconds: its length and where it starts in the event."""
    __slots__ = ("frm", "to", "ns", "start", "negative")

    def __init__(self, frm, to):
        self.frm, self.to = frm, to
        self.ns, self.start = array("q"), array("q")
        self.negative = 0

    @property
    def ms(self):
        return [v / 1e6 for v in self.ns]

    def starts_ms(self):
        return [v / 1e6 for v in self.start]

    def ends_ms(self):
        return [(b + d) / 1e6 for b, d in zip(self.start, self.ns)]


class EventStats:
    def __init__(self, name):
        self.name = name
        self.count = 0
        self.first_mismatch = 0
        self.last_mismatch = 0
        self.total = array("q")  # nanoseconds, first to last point
        self.stages = {}  # (from, to) -> Stage, in order of first appearance

    def add(self, points):
        self.count += 1
        rule = RULES.get(self.name)
        if rule and points:
            if points[0][0] != rule[0]:
                self.first_mismatch += 1
            # The last key of the report as written, with two points or more. The library checks
            # the caller's points before the engine's are merged, so a one-point event with
            # engine points counts here but was only warned about there.
            if len(points) >= 2 and points[-1][0] != rule[1]:
                self.last_mismatch += 1
        if not points:
            return
        first = points[0][2]
        self.total.append(points[-1][2] - first)
        stages = self.stages
        previous = points[0]
        for point in points[1:]:
            pair = (previous[0], point[0])
            stage = stages.get(pair)
            if stage is None:
                stage = stages[pair] = Stage(*pair)
            t1 = previous[2]
            delta = point[2] - t1
            stage.ns.append(delta)
            stage.start.append(t1 - first)
            if delta < 0:
                stage.negative += 1
            previous = point

    def total_ms(self):
        return [v / 1e6 for v in self.total]

    def summary(self):
        rule = None
        if self.name in RULES:
            rule = {"first_key_mismatch": self.first_mismatch,
                    "last_key_mismatch": self.last_mismatch}
        return {
            "count": self.count,
            "rule": rule,
            "total_ms": describe(self.total_ms()),
            "stages": [dict(describe(s.ms, {"from": s.frm, "to": s.to, "negative": s.negative}))
                       for s in self.stages.values()],
        }


class Analysis:
    def __init__(self, exports=()):
        self.lines = 0
        self.reports = 0
        self.skipped = {}
        self.events = {}
        self.exports = list(exports)  # each has report(index, event, points, source)
        self.source = "-"

    def feed(self, stream):
        for raw in stream:
            self.lines += 1
            try:
                line = raw.decode("utf-8")
            except UnicodeDecodeError:
                self._skip("not UTF-8")
                continue
            try:
                reports, reasons = parse_line(line)
            except NotAReport as e:
                self._skip(e.args[0])
                continue
            for reason in reasons:  # beside a report on the same line
                self._skip(reason)
            for event, points in reports:
                self.reports += 1
                stats = self.events.get(event)
                if stats is None:
                    stats = self.events[event] = EventStats(event)
                stats.add(points)
                for export in self.exports:
                    export.report(self.reports, event, points, self.source)

    def _skip(self, reason):
        self.skipped[reason] = self.skipped.get(reason, 0) + 1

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


def read(paths, exports=()):
    analysis = Analysis(exports)
    for path in paths or ["-"]:
        analysis.source = path
        if path == "-":
            stdin = sys.stdin.buffer
            analysis.feed(gzip.open(stdin) if stdin.peek(2)[:2] == GZIP_MAGIC else stdin)
        else:
            with _open(path) as f:
                analysis.feed(f)
    return analysis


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


def _median(values):
    return percentile(sorted(values), 0.5) if values else 0.0


def _waterfall(ax, stats, title):
    # In the order the stages start (the summary keeps their order of first appearance).
    stages = sorted(stats.stages.values(), key=lambda s: _median(s.start))
    labels = [f"{s.frm} \u2192 {s.to}" for s in stages]
    starts = [_median(s.starts_ms()) for s in stages]
    ends = [_median(s.ends_ms()) for s in stages]
    p90 = [percentile(sorted(s.ends_ms()), 0.9) for s in stages]
    y = list(range(len(stages)))
    widths = [e - b for b, e in zip(starts, ends)]
    ax.barh(y, widths, left=starts, height=0.6, color="#4c78a8")
    ax.errorbar(ends, y, xerr=[[0] * len(y), [max(0.0, q - e) for q, e in zip(p90, ends)]],
                fmt="none", ecolor="#333333", capsize=3, linewidth=1)
    ax.set_yticks(y)
    ax.set_yticklabels(labels, fontsize=10)
    ax.invert_yaxis()
    ax.set_xlabel("ms since the event's first point (bar: medians, whisker: p90 of the end)")
    ax.set_title(title, fontsize=11)
    ax.grid(axis="x", alpha=0.3)


def _save(fig, directory, stem):
    import os
    os.makedirs(directory, exist_ok=True)
    paths = [os.path.join(directory, f"{stem}.{ext}") for ext in ("png", "svg")]
    for p in paths:
        fig.savefig(p, dpi=100, bbox_inches="tight")
    return paths


def _height(stats):
    return 1.2 + 0.45 * max(1, len(stats.stages))


def plot(analysis, directory):
    plt = _pyplot()
    written = []
    for name, stats in sorted(analysis.events.items()):
        if not stats.stages:
            continue
        fig, ax = plt.subplots(figsize=(10, _height(stats)))
        _waterfall(ax, stats, f"{name}: {stats.count} reports")
        written += _save(fig, directory, f"{name}-waterfall")
        plt.close(fig)

        totals = sorted(stats.total_ms())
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

class TraceExport:
    """Chrome trace-event JSON, which the Perfetto UI and chrome://tracing open: per report a
    slice for the whole event and one per stage inside it ("ph": "X"), on one track per event
    name; "ts" and "dur" in microseconds of the reports' own clock (CLOCK_BOOTTIME), the
    points' keys and values in "args". Written as the reports are read."""

    def __init__(self, f):
        self.f = f
        self.tracks = {}
        self.first = True
        f.write('{"displayTimeUnit":"ms","traceEvents":[\n')

    def _write(self, obj):
        if not self.first:
            self.f.write(",\n")
        self.first = False
        json.dump(obj, self.f, ensure_ascii=False, separators=(",", ":"))

    def _track(self, event):
        tid = self.tracks.get(event)
        if tid is None:
            tid = self.tracks[event] = len(self.tracks) + 1
            self._write({"ph": "M", "name": "thread_name", "pid": 1, "tid": tid,
                         "args": {"name": event}})
        return tid

    def report(self, index, event, points, source):
        if not points:
            return
        tid = self._track(event)
        first, last = points[0][2], points[-1][2]
        self._write({"ph": "X", "name": event, "cat": "event", "pid": 1, "tid": tid,
                     "ts": first / 1000, "dur": max(0, last - first) / 1000,
                     "args": {"report": index, "points": len(points), "file": source}})
        for (k1, v1, t1), (k2, v2, t2) in zip(points, points[1:]):
            args = {"report": index, "from": k1, "from_value": v1, "to": k2, "to_value": v2}
            if t2 < t1:
                args["negative_ms"] = (t2 - t1) / 1e6  # drawn as an empty slice
            self._write({"ph": "X", "name": f"{k1} \u2192 {k2}", "cat": "stage", "pid": 1,
                         "tid": tid, "ts": t1 / 1000, "dur": max(0, t2 - t1) / 1000,
                         "args": args})

    def close(self):
        self.f.write("\n]}\n")


class CsvExport:
    """One row per report and stage, for a notebook or a SQL engine: event, report (its index
    in the input), stage ("from -> to"), start_ms (from the event's first point), duration_ms,
    file."""

    def __init__(self, f):
        import csv
        self.rows = csv.writer(f, lineterminator="\n")
        self.rows.writerow(["event", "report", "stage", "start_ms", "duration_ms", "file"])

    def report(self, index, event, points, source):
        if not points:
            return
        first = points[0][2]
        for (k1, _, t1), (k2, _, t2) in zip(points, points[1:]):
            self.rows.writerow([event, index, f"{k1} -> {k2}", (t1 - first) / 1e6,
                                (t2 - t1) / 1e6, source])

    def close(self):
        pass


# ----- comparing two inputs ----------------------------------------------------------------

def compare(old, new, out=sys.stdout, directory=None):
    from scipy.stats import mannwhitneyu
    out.write(f"{'event / stage':<60} {'p50 old':>9} {'p50 new':>9} {'p90 old':>9}"
              f" {'p90 new':>9} {'d p50 ms':>9} {'d p50 %':>8}  sig\n")
    rows = []
    for name in sorted(set(old.events) & set(new.events)):
        a, b = old.events[name], new.events[name]
        pairs = [(f"{k[0]} -> {k[1]}", a.stages[k].ms, b.stages[k].ms)
                 for k in a.stages if k in b.stages]
        pairs.append(("whole event", a.total_ms(), b.total_ms()))
        for label, x, y in pairs:
            if not x or not y:
                continue
            sx, sy = sorted(x), sorted(y)
            p50a, p50b = percentile(sx, 0.5), percentile(sy, 0.5)
            p90a, p90b = percentile(sx, 0.9), percentile(sy, 0.9)
            pvalue = mannwhitneyu(sx, sy, alternative="two-sided").pvalue
            change = p50b - p50a
            pct = change / p50a * 100 if p50a else float("nan")
            significant = bool(pvalue < 0.01)
            rows.append((name, label, change, significant))
            out.write(f"{(name + ': ' + label)[:60]:<60} {p50a:>9.3f} {p50b:>9.3f} {p90a:>9.3f}"
                      f" {p90b:>9.3f} {change:>+9.3f} {pct:>+7.1f}%  {'*' if significant else ''}\n")
    out.write("* : the two distributions differ (Mann-Whitney U, p < 0.01)\n")
    if directory:
        plt = _pyplot()
        for name in sorted(set(old.events) & set(new.events)):
            a, b = old.events[name], new.events[name]
            if not a.stages or not b.stages:
                continue
            fig, axes = plt.subplots(1, 2, figsize=(16, max(_height(a), _height(b))), sharex=True)
            _waterfall(axes[0], a, f"{name} (old): {a.count} reports")
            _waterfall(axes[1], b, f"{name} (new): {b.count} reports")
            _save(fig, directory, f"{name}-compare")
            plt.close(fig)
    return rows


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("files", nargs="*", help="report lines or log captures; - or none: stdin")
    ap.add_argument("--json", action="store_true", help="print the summary as JSON")
    ap.add_argument("--plot", metavar="DIR", help="write waterfalls and durations into DIR")
    ap.add_argument("--compare", nargs=2, metavar=("OLD", "NEW"), help="compare two inputs")
    ap.add_argument("--trace", metavar="FILE", help="write a Chrome trace-event JSON file")
    ap.add_argument("--csv", metavar="FILE", help="write one CSV row per report and stage")
    args = ap.parse_args(argv)
    # Unusable arguments end the run before any work, in one line (argparse exits with 2).
    if args.compare and args.files:
        ap.error(f"--compare takes exactly two inputs; also given: {' '.join(args.files)}")
    if args.compare and args.json:
        ap.error("--compare has no --json form yet")
    if args.compare and (args.trace or args.csv):
        ap.error("--trace and --csv export one input, not a comparison")
    for option, path in (("--trace", args.trace), ("--csv", args.csv)):
        if path and (os.path.isdir(path) or not os.access(
                os.path.dirname(os.path.abspath(path)), os.W_OK)):
            ap.error(f"{option} {path}: cannot write there")
    for path in (args.compare or args.files):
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

    if args.compare:
        compare(read([args.compare[0]]), read([args.compare[1]]), directory=args.plot)
        return 0
    files, exports = [], []
    for path, kind in ((args.trace, TraceExport), (args.csv, CsvExport)):
        if path:
            files.append(open(path, "w", encoding="utf-8", newline=""))
            exports.append(kind(files[-1]))
    try:
        analysis = read(args.files, exports)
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
    except BrokenPipeError:  # the reader went away (| head): not an error of the input
        sys.stderr.close()
        sys.exit(1)
