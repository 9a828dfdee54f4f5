"""The pictures: per event a waterfall of its stages and a histogram of its durations, and for a
comparison both sides overlaid in one waterfall."""
import os

import numpy as np

from .errors import Unusable
from .outputs import Output
from .results import MAX_OCCURRENCE, percentile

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
        ns = stage.ns.values()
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
    return np.flatnonzero(np.bincount(np.frombuffer(stage.nth, dtype=np.uint8))).tolist()


class _WholeEvent:
    """The bar of the whole event, first to last point, from the event's start."""
    label = "whole event"

    def __init__(self, stats):
        self.ms = np.sort(stats.total.values()) / 1e6
        self.start, self.reports, self.negative = 0.0, stats.count, 0


def _rows(stats, whole=False):
    rows = {}
    for stage in stats.stages.values():
        occurrences = _occurrences(stage)
        repeats = bool(occurrences) and occurrences[-1] > 0
        for nth in occurrences if repeats else [0]:
            row = _Row(stage, nth, repeats)
            rows[row.label] = row
    if whole and len(stats.total):
        rows[_WholeEvent.label] = _WholeEvent(stats)
    return rows


def _waterfall(ax, sides, title, flagged=None):
    """Each stage as a bar of its own median length placed at its median start, its value at
    its end, a whisker over its own p10 to p90 length, a dot at its p99, and the share of
    reports that hold it beside its label; a pair of keys that repeats in a report (enrolment)
    is drawn once per occurrence, #1, #2, ... `sides` is one EventStats or {label: EventStats}
    (old and new, overlaid, with a last row for the whole event); the rows of `flagged` ({stage
    label "a -> b": what moved}) are marked in red with a "*" and what moved."""
    if not isinstance(sides, dict):
        sides = {None: sides}
    flagged = flagged or {}
    rows = {label: _rows(stats, whole=len(sides) > 1) for label, stats in sides.items()}
    # Rows in the order they start (the first side's order, then any only in the others); the
    # whole event last.
    labels = []
    for side in rows.values():
        for label in sorted(side, key=lambda k: side[k].start):
            if label not in labels and label != _WholeEvent.label:
                labels.append(label)
    if any(_WholeEvent.label in side for side in rows.values()):
        labels.append(_WholeEvent.label)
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
        for at, start, width in zip(y, starts, widths):  # the median's value, by its bar
            ax.text(start + max(width, 0.0), at - height * 0.3, f" p50 {width:.1f}",
                    va="center", ha="left", fontsize=7, color="#333333")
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
        key = label.split(" #")[0]
        star = "* " if key in marked else ""
        moved = flagged.get(key.replace(" \u2192 ", " -> ")) if key in marked else None
        ticks.append(f"{star}{label}  ({' / '.join(parts)})" + (f"  {moved}" if moved else ""))
    ax.set_yticks(range(len(labels)))
    ax.set_yticklabels(ticks, fontsize=9)
    for tick, label in zip(ax.get_yticklabels(), labels):
        if label.split(" #")[0] in marked:
            tick.set_color("#d62728")
    ax.invert_yaxis()
    left, right = ax.get_xlim()
    ax.set_xlim(min(0.0, left), right + 0.07 * (right - left))  # room for the last value
    ax.set_xlabel("ms since the event's first point\nbar: median length at its median start "
                  "(its value, p50, at its end),\n"
                  "whisker: p10 to p90 of the length, dot: p99, red bar: negative median\n"
                  "(share of reports that hold the stage)" +
                  ("; * red: flagged by the comparison" if flagged else ""), fontsize=9)
    ax.set_title(title, fontsize=11)
    ax.grid(axis="x", alpha=0.3)
    if len(sides) > 1:
        ax.legend(fontsize=9, loc="upper left", bbox_to_anchor=(1.0, 1.0))


def _save(fig, directory, stem):
    """Each picture through a temporary beside it and a rename, as the other outputs are: a
    failed write leaves the old picture, or none, and names the file."""
    os.makedirs(directory, exist_ok=True)
    paths = [os.path.join(directory, f"{stem}.{ext}") for ext in ("png", "svg")]
    for p in paths:
        out = Output("--plot", p)
        try:
            fig.savefig(out.file, format=p.rsplit(".", 1)[1], dpi=100, bbox_inches="tight")
            out.commit()
        except OSError as e:
            out.discard()
            raise Unusable(f"--plot {p}: cannot write ({e.strerror or e})")
        except BaseException:
            out.discard()
            raise
    return paths


def _height(stats):
    bars = 0
    for stage in stats.stages.values():
        occurrences = _occurrences(stage)
        bars += len(occurrences) if occurrences and occurrences[-1] > 0 else 1
    return 1.6 + 0.4 * max(1, bars)


def plot(analysis, directory):
    analysis.settle()
    plt = _pyplot()
    written = []
    for name, stats in sorted(analysis.events.items()):
        if not stats.stages:
            continue
        fig, ax = plt.subplots(figsize=(10, _height(stats)))
        _waterfall(ax, stats, f"{name}: {stats.count} reports")
        written += _save(fig, directory, f"{name}-waterfall")
        plt.close(fig)

        totals = np.sort(stats.total.values()) / 1e6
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


def plot_comparison(old, new, directory, c=None):
    old.settle()
    new.settle()
    plt = _pyplot()
    written = []
    for name in sorted(set(old.events) & set(new.events)):
        a, b = old.events[name], new.events[name]
        if not a.stages or not b.stages:
            continue
        rows = c["events"][name]["rows"] if c else []
        # What moved, as the text says it: "p90 +5.01 ms (+16.2%)".
        flagged = {r["stage"]: ", ".join(
            f"{m['quantile']} {m['delta']:+.2f} ms" +
            (f" ({m['relative']:+.1%})" if m["relative"] is not None else "")
            for m in r.get("moved", [])) for r in rows if r["flag"]}
        tall = _height(a if len(a.stages) >= len(b.stages) else b) + 0.4  # the whole event
        fig, ax = plt.subplots(figsize=(11, tall))
        _waterfall(ax, {"old": a, "new": b}, f"{name}: {a.count} reports old, {b.count} new",
                   flagged)
        written += _save(fig, directory, f"{name}-compare")
        plt.close(fig)
    return written
