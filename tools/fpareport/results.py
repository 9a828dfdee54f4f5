"""The figures of a capture: per event, its reports, how many broke their rule's first or last
key, and the stages between consecutive points, exact nearest-rank percentiles of each."""
import math
from array import array

import numpy as np

from . import capture
from .rules import RULES  # noqa: F401 (the figures' rule table, for their users too)

def percentile(sorted_values, p):
    """Nearest rank: the ceil(p*n)-th smallest value."""
    return sorted_values[_rank(len(sorted_values), p)]


def _rank(n, p):
    """The 0-based index of the nearest-rank p-quantile of n sorted values."""
    return max(1, math.ceil(p * n)) - 1


def describe(ns, extra=None):
    """Count, p50, p90, p99 and max of nanoseconds (an array('q')) in milliseconds, taken as
    integers by numpy (dividing by 1e6 afterwards keeps the order). Only those four ranks are
    put in place (np.partition), which costs a third of a sort."""
    n = len(ns)
    out = {"count": n}
    if extra:
        out.update(extra)
    if n:
        ranks = [_rank(n, 0.5), _rank(n, 0.9), _rank(n, 0.99), n - 1]
        s = np.partition(np.frombuffer(ns, dtype=np.int64), ranks)
        out.update({key: int(s[r]) / 1e6 for key, r in zip(("p50", "p90", "p99", "max"), ranks)})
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


class EventStats:
    # Reports of one event mostly share a few sequences of keys; each sequence's plan (which
    # stage each step feeds, which occurrence it is, whether the rule's keys hold) is worked
    # out once. At most this many are kept, so that odd input cannot grow the memory.
    MAX_PLANS = 1024

    def __init__(self, name):
        self.name = name
        self.count = 0
        self.first_mismatch = 0
        self.last_mismatch = 0
        self.total = array("q")  # nanoseconds, first to last point
        self.stages = {}  # (from, to) -> Stage, in order of first appearance
        self.plans = {}  # keys of a report -> (steps, first key mismatch, last key mismatch)

    def _plan(self, keys):
        plan = self.plans.get(keys)
        if plan is not None:
            return plan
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
        plan = (steps, first_wrong, last_wrong)
        if len(self.plans) < self.MAX_PLANS:
            self.plans[keys] = plan
        return plan

    def add(self, keys, stamps):
        """Adds reports of one sequence of keys: `stamps`, one row of int64 per report."""
        rows = len(stamps)
        self.count += rows
        if not keys or not rows:
            return
        steps, first_wrong, last_wrong = self._plan(keys)
        self.first_mismatch += first_wrong * rows
        self.last_mismatch += last_wrong * rows
        m = np.asarray(stamps, dtype=np.int64)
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

    def summary(self):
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


class Analysis:
    """A capture's figures per event; `lines`, `reports` and `skipped` are the capture's."""

    def __init__(self):
        self.events = {}
        self.lines = self.reports = 0
        self.skipped = {}

    def blocks(self, blocks):
        for block in blocks:
            stats = self.events.get(block.event)
            if stats is None:
                stats = self.events[block.event] = EventStats(block.event)
            stats.add(block.keys, block.stamps())

    def counted(self, read):
        self.lines, self.reports, self.skipped = read.lines, read.reports, read.skipped
        return self

    def summary(self):
        return {"inputs": {"lines": self.lines, "reports": self.reports,
                           "skipped": dict(sorted(self.skipped.items()))},
                "events": {name: s.summary() for name, s in sorted(self.events.items())}}


def analyse(paths, exports=()):
    """Reads the inputs as one capture into an Analysis, handing the reports to the exports
    too."""
    analysis = Analysis()
    return analysis.counted(capture.read(paths, [analysis, *exports]))


def feed(lines):
    """The Analysis of some lines (bytes each) read as one capture."""
    analysis = Analysis()
    read = capture.Capture([analysis])
    read.feed(lines)
    return analysis.counted(read)
