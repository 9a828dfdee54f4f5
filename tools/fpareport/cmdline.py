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
                                             (FILE "-": standard output, the summary then
                                             goes to stderr)

Exit status: 0 success, 1 a change flagged (--compare only), 2 an input or output it cannot use
(an output that is also an input, a full disk, a closed or broken standard output), 130 when
interrupted (Ctrl-C), 143 when terminated (SIGTERM), 129 when its terminal hung up (SIGHUP). A
failed or interrupted run leaves no partial output file.

Percentiles are nearest-rank: the ceil(p*n)-th smallest value. They are exact, so memory grows
with the number of stage samples (about 15 bytes each at the peak, more with --plot), not with
the lines read.
"""
import argparse
import glob
import importlib
import math
import os
import signal
import sys

from . import __version__
from .errors import Unusable
from .outputs import Output, detach, detach_stdout, refuse_inputs
from .rules import RULES

# What each kind of run imports, with the Debian package that brings it. The modules that need
# them load only after this check, so that --help and a usage error need none of them.
_NEEDS = {"numpy": "python3-numpy", "scipy.stats": "python3-scipy",
          "matplotlib": "python3-matplotlib"}

EPILOG = """exit status:
  0    success (--compare: nothing flagged)
  1    --compare only: a change was flagged
  2    an input, output or option it cannot use (one line on stderr says which)
  129  its terminal hung up (SIGHUP); no output file is left half-written
  130  interrupted (Ctrl-C); likewise
  143  terminated (SIGTERM: timeout, a CI's cancel); likewise

example:
  adb logcat -d -s FingerprintAnalysis | fpa_report.py
  fpa_report.py --compare before/ after/ --plot out   # exit 1 when a change is flagged

the manual: tools/README.md"""


def _parse_min_change(text):
    """--min-change: milliseconds ("0.5") or a share of the old quantile ("2%"), at least 0."""
    percent = text.endswith("%")
    value = float(text[:-1] if percent else text)  # ValueError for anything else
    if not math.isfinite(value) or value < 0:
        raise ValueError(text)
    return ("percent" if percent else "ms", value)


def _parse_rate(text):
    """--fdr: a rate in (0, 1), or a percentage ("5%")."""
    rate = float(text[:-1]) / 100 if text.endswith("%") else float(text)
    if not 0 < rate < 1:
        raise ValueError(text)
    return rate



class _Parser(argparse.ArgumentParser):
    """Usage errors in one line, with a pointer to --help."""

    def error(self, message):
        self.exit(2, f"{self.prog}: error: {message} (see {self.prog} --help)\n")


def _require_modules(args):
    """Every module the run will need, imported now: a missing one ends the run before any
    work, naming the Debian packages to install."""
    names = ["numpy"] + (["scipy.stats"] if args.compare else []) + (
        ["matplotlib"] if args.plot else [])
    missing = []
    for name in names:
        try:
            importlib.import_module(name)
        except ImportError:
            missing.append(name)
    if missing:
        raise Unusable(f"needs the Python module{'s' if len(missing) > 1 else ''} "
                       f"{', '.join(m.split('.')[0] for m in missing)}: on Debian, apt-get "
                       f"install {' '.join(_NEEDS[m] for m in missing)}")


def read_reports(paths, exports=(), layout=False):
    """The Analysis of the inputs; an input without a single report is unusable (the wrong
    file, most likely), not an empty summary. `layout`: for the pictures."""
    from . import results
    analysis = results.analyse(paths, exports, layout)
    if analysis.reports == 0:
        names = ", ".join("standard input" if p == "-" else p for p in paths or ["-"])
        skipped = analysis.skipped
        why = "; ".join(f"{count:,} {reason}" for reason, count in
                        sorted(skipped.items(), key=lambda r: -r[1])[:3])
        raise Unusable(f"{names}: no report line in the input" + (f" ({why})" if why else ""))
    return analysis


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


def compare(old, new, out=None, directory=None, as_json=False, files=None, quiet=False,
            settings=None):
    """files: per side, (files read, {file skipped: why}), listed in the output; settings: the
    comparison's fdr and min_change where given."""
    from . import jsonreport, plot, textreport
    from .compare import comparison
    out = out or sys.stdout
    c = comparison(old, new, **(settings or {}))
    if files:
        c["files"] = {side: {"read": read, "skipped": skipped}
                      for side, (read, skipped) in zip(("old", "new"), files)}
    if as_json:
        jsonreport.write(c, out)
    else:
        textreport.print_comparison(c, out, quiet=quiet)
    if directory:
        plot.plot_comparison(old, new, directory, c)
    return c


def _side(ap, side):
    """A side of --compare as (files read, {file skipped: why}): a folder's capture files (text
    or gzip, by content; no subfolders), a glob's, or the one file; the files of a side are read
    as one capture."""
    from .capture import not_a_capture
    if os.path.isdir(side):
        found = sorted(os.path.join(side, f) for f in os.listdir(side))
    elif any(c in side for c in "*?["):
        found = sorted(glob.glob(side))
    else:
        return [side], {}
    skipped = {path: why for path in found if (why := not_a_capture(path)) is not None}
    files = [path for path in found if path not in skipped]
    if not files:
        why = "; ".join(f"{os.path.basename(p)}: {r}" for p, r in skipped.items())
        ap.error(f"--compare {side}: no capture files there" + (f" ({why})" if why else ""))
    return files, skipped


def main(argv=None):
    ap = _Parser(prog="fpa_report.py", description=__doc__.split("\n\n")[0], epilog=EPILOG,
                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    ap.add_argument("-q", "--quiet", action="store_true",
                    help="no progress lines on stderr (the files written, the terminal hint)")
    ap.add_argument("files", nargs="*", help="report lines or log captures; - or none: stdin")
    ap.add_argument("--json", action="store_true", help="print the summary as JSON")
    ap.add_argument("--plot", metavar="DIR", help="write waterfalls and durations into DIR")
    ap.add_argument("--compare", nargs=2, metavar=("OLD", "NEW"),
                    help="compare two inputs, each a file, a folder or a glob of files")
    ap.add_argument("--min-change", metavar="VALUE", action="append",
                    help="with --compare: a floor the change of a quantile must pass to be "
                         "flagged, in ms (0.5) or of the old value (2%%); once of each kind, "
                         "both must pass; default 1%% and 0.5 ms")
    ap.add_argument("--fdr", metavar="RATE",
                    help="with --compare: the false discovery rate of the flags (0.05 or 5%%); "
                         "default 1%%")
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
    for option, path in (("--csv", args.csv), ("--trace", args.trace), ("--plot", args.plot)):
        if path is not None and not path.strip():
            ap.error(f"{option}: an empty path (an unset variable?)")
    if args.compare and args.files:
        ap.error(f"--compare takes exactly two inputs; also given: {' '.join(args.files)}")
    # Every mode reads with numpy, a side's folder included: checked before anything is read.
    _require_modules(args)
    listed = [_side(ap, side) for side in args.compare] if args.compare else None
    sides = [read for read, _ in listed] if listed else None
    if args.compare and (args.trace or args.csv):
        ap.error("--trace and --csv export one input, not a comparison")
    if (args.min_change is not None or args.fdr is not None) and not args.compare:
        ap.error("--min-change and --fdr set what --compare flags")
    min_change = None
    if args.min_change is not None:
        floors = {}
        for text in args.min_change:
            try:
                kind, value = _parse_min_change(text)
            except ValueError:
                ap.error(f"--min-change {text}: milliseconds (0.5) or a percentage (2%), "
                         "at least 0")
            if kind in floors:
                ap.error(f"--min-change {text}: once in ms and once in %, not twice in "
                         f"{'%' if kind == 'percent' else 'ms'}")
            floors[kind] = value
        min_change = tuple(floors.items())
    try:
        fdr = _parse_rate(args.fdr) if args.fdr is not None else None
    except ValueError:
        ap.error(f"--fdr {args.fdr}: a rate between 0 and 1 (0.05) or a percentage (5%)")
    if (args.trace_events or args.trace_window or args.trace_limit is not None) and not args.trace:
        ap.error("--trace-events, --trace-window and --trace-limit narrow a --trace")
    if args.trace_window and not (all(map(math.isfinite, args.trace_window)) and
                                  args.trace_window[0] <= args.trace_window[1]):
        ap.error(f"--trace-window {args.trace_window[0]:g} {args.trace_window[1]:g}: FROM must "
                 "not be after TO")
    if args.trace_limit is not None and args.trace_limit < 1:
        ap.error(f"--trace-limit {args.trace_limit}: at least 1")
    if args.trace_events is not None:
        unknown = [n for n in args.trace_events.split(",") if n not in RULES]
        if unknown:
            ap.error(f"--trace-events: not an event the library reports: {', '.join(unknown)} "
                     f"(the events: {', '.join(RULES)})")
    for option, path in (("--trace", args.trace), ("--csv", args.csv)):
        if path and path != "-" and (os.path.isdir(path) or not os.access(
                os.path.dirname(os.path.abspath(path)), os.W_OK)):
            ap.error(f"{option} {path}: cannot write there")
    if args.trace == "-" and args.csv == "-":
        ap.error("--trace - and --csv -: only one output can go to standard output")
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

    from . import jsonreport, plot, textreport
    from .csvreport import CsvExport
    from .textcolumns import keep_freed_memory
    from .trace import TraceExport
    reads_stdin = not args.compare and (not args.files or "-" in args.files)
    if reads_stdin and not args.quiet and sys.stdin is not None and sys.stdin.isatty():
        print("fpa_report.py: reading report lines from the terminal; Ctrl-D ends them "
              "(--help for the usage)", file=sys.stderr)
    keep_freed_memory()
    if args.plot:
        _check_plot_directory(args.plot)
    if args.compare:
        layout = bool(args.plot)
        c = compare(read_reports(sides[0], layout=layout), read_reports(sides[1], layout=layout),
                    directory=args.plot,
                    as_json=args.json, files=listed, quiet=args.quiet,
                    settings={k: v for k, v in (("fdr", fdr), ("min_change", min_change))
                              if v is not None})
        return 1 if c["flagged"] else 0  # a pipeline can gate on it
    trace_options = {
        "events": set(args.trace_events.split(",")) if args.trace_events else None,
        "window": tuple(int(s * 1e9) for s in args.trace_window) if args.trace_window else None,
        "limit": args.trace_limit}
    outputs = [(option, path, kind) for option, path, kind in (
        ("--trace", args.trace, lambda f: TraceExport(f, **trace_options)),
        ("--csv", args.csv, CsvExport)) if path]
    refuse_inputs([(option, path) for option, path, _ in outputs], args.files)
    files = []
    try:
        for option, path, _ in outputs:
            files.append(Output(option, path))
        exports = [kind(f) for (_, _, kind), f in zip(outputs, files)]
        analysis = read_reports(args.files, exports, layout=bool(args.plot))
        for export in exports:
            export.close()
        for f in files:
            f.commit()
    except BaseException:
        for f in files:
            f.discard()
        raise
    summary = analysis.summary()
    # An export on standard output keeps it to itself.
    out = sys.stderr if "-" in (args.trace, args.csv) else sys.stdout
    if args.json:
        jsonreport.write(summary, out)
    else:
        textreport.print_text(summary, out)
    if args.plot:
        for path in plot.plot(analysis, args.plot):
            if not args.quiet:
                print(f"wrote {path}", file=sys.stderr)
    return 0


class Terminated(BaseException):
    """SIGTERM or SIGHUP, raised where the run is, like Ctrl-C's KeyboardInterrupt: what is
    being written is discarded on the way out."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def _terminate(signum, frame):
    # One signal is enough: a second during the clean-up must not cut it short.
    for s in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, signal.SIG_IGN)
    raise Terminated(signum)


def _say(line):
    """One line on stderr, where it can still be written: after a hang-up, or with stderr on a
    pipe whose reader left, it cannot, and nothing more is tried (no second failure, no other
    exit status at the interpreter's last flush)."""
    if sys.stderr is None:
        return
    try:
        print(f"fpa_report.py: {line}", file=sys.stderr, flush=True)
    except (OSError, ValueError):
        detach(sys.stderr)


def run(argv=None):
    """main, with what cannot be used as exit status 2 and one line on stderr, and an
    interruption as 130."""
    if sys.stdout is None:  # started with standard output closed
        _say("standard output is closed")
        return 2
    for s in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, _terminate)
    try:
        status = main(argv)
        sys.stdout.flush()
        return status
    except Unusable as e:
        _say(e)
        return 2
    except BrokenPipeError:  # the reader went away (| head)
        detach_stdout()
        _say("standard output: the reader went away (broken pipe)")
        return 2
    except OSError as e:  # standard output could not take the summary (/dev/full)
        detach_stdout()
        _say(f"standard output: cannot write ({e.strerror or e})")
        return 2
    except KeyboardInterrupt:
        _say("interrupted; no output file was left half-written")
        return 130
    except Terminated as t:
        detach_stdout()
        if t.signum == signal.SIGHUP:
            _say("the terminal hung up (SIGHUP); no output file was left half-written")
        else:
            _say("terminated (SIGTERM); no output file was left half-written")
        return 128 + t.signum
