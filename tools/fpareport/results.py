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


class Samples:
    """int64 values, appended a block at a time into pieces that are never reallocated: each
    piece is filled and kept, the next one twice as large up to PIECE values, so that growing
    copies nothing and leaves nothing behind. values() joins them, once, into the one array
    that stays. Exact: every value is kept."""
    FIRST, PIECE = 1 << 10, 1 << 16
    __slots__ = ("pieces", "tail", "used")

    def __init__(self, values=()):
        self.pieces = []
        self.tail = np.empty(self.FIRST, dtype=np.int64)
        self.used = 0
        if len(values):
            self.extend(np.asarray(values, dtype=np.int64))

    def extend(self, values):
        """Appends an int64 numpy array's values."""
        at = 0
        while at < len(values):
            room = len(self.tail) - self.used
            if room == 0:
                self.pieces.append(self.tail)
                self.tail = np.empty(min(2 * len(self.tail), self.PIECE), dtype=np.int64)
                self.used, room = 0, len(self.tail)
            take = min(room, len(values) - at)
            self.tail[self.used:self.used + take] = values[at:at + take]
            self.used += take
            at += take

    def __len__(self):
        return sum(len(p) for p in self.pieces) + self.used

    def values(self):
        """All the values as one int64 numpy array of their own (sorting it in place sorts
        them)."""
        if not self.pieces:
            if self.used < len(self.tail):
                self.tail = self.tail[:self.used].copy()  # the unused room goes
            return self.tail
        # Each piece goes as soon as it is copied: the join needs little more than itself.
        pieces = self.pieces[::-1] if not self.used else [self.tail[:self.used]] + \
            self.pieces[::-1]
        self.pieces, self.tail, self.used = [], None, 0
        joined = np.empty(sum(len(p) for p in pieces), dtype=np.int64)
        at = 0
        while pieces:
            piece = pieces.pop()
            joined[at:at + len(piece)] = piece
            at += len(piece)
            del piece
        self.tail, self.used = joined, len(joined)
        return joined


def describe(ns, extra=None, in_place=False):
    """Count, p50, p90, p99 and max of nanoseconds (Samples) in milliseconds, taken as
    integers by numpy (dividing by 1e6 afterwards keeps the order). Only those four ranks are
    put in place (np.partition), which costs a third of a sort; `in_place`: in the samples' own
    memory, whose order no one needs any more, not in a copy."""
    n = len(ns)
    out = {"count": n}
    if extra:
        out.update(extra)
    if n:
        ranks = [_rank(n, 0.5), _rank(n, 0.9), _rank(n, 0.99), n - 1]
        s = ns.values()
        if in_place:
            s.partition(ranks)
        else:
            s = np.partition(s, ranks)
        out.update({key: int(s[r]) / 1e6 for key, r in zip(("p50", "p90", "p99", "max"), ranks)})
    return out


class Stage:
    """One key pair's samples, in nanoseconds: its length and, where the pictures need them,
    where it starts in the event and which occurrence of the pair it is."""
    __slots__ = ("frm", "to", "ns", "start", "nth", "negative", "reports", "holding")

    def __init__(self, frm, to, layout):
        self.frm, self.to = frm, to
        self.ns = Samples()
        # Kept for the pictures only: 9 of the 17 bytes a sample would take.
        self.start = array("q") if layout else None
        self.nth = array("B") if layout else None  # the pair's occurrence, from 0 (capped)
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

    # Reports of one sequence of keys wait in batches of about this many before their figures
    # are taken, so that a capture spread over many small files costs what one file does.
    BATCH_ROWS = 8192

    def __init__(self, name, layout=True):
        self.name = name
        self.layout = layout  # whether the pictures' start and occurrence are kept
        self.count = 0
        self.first_mismatch = 0
        self.last_mismatch = 0
        self.total = Samples()  # nanoseconds, first to last point
        self.stages = {}  # (from, to) -> Stage, in order of first appearance
        self.plans = {}  # keys of a report -> (steps, first key mismatch, last key mismatch)
        self.waiting = {}  # keys -> stamps' blocks not yet added
        self.waiting_rows = 0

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
                stage = self.stages[pair] = Stage(*pair, self.layout)
            nth = seen.get(pair, -1) + 1
            seen[pair] = nth
            # (stage, its occurrence drawn, whether this step is the first of that occurrence)
            steps.append((stage, min(nth, MAX_OCCURRENCE), nth <= MAX_OCCURRENCE))
        plan = (steps, first_wrong, last_wrong)
        if len(self.plans) < self.MAX_PLANS:
            self.plans[keys] = plan
        return plan

    def add(self, keys, stamps):
        """Adds reports of one sequence of keys: `stamps`, one row of int64 per report. Small
        blocks wait to be added together (settle() adds what waits)."""
        rows = len(stamps)
        self.count += rows
        if rows >= self.BATCH_ROWS:
            self._add(keys, stamps)
            return
        self.waiting.setdefault(keys, []).append(stamps)
        self.waiting_rows += rows
        if self.waiting_rows >= self.BATCH_ROWS:
            self.settle()

    def settle(self):
        """Adds the reports that wait."""
        waiting, self.waiting, self.waiting_rows = self.waiting, {}, 0
        for keys, blocks in waiting.items():
            self._add(keys, blocks[0] if len(blocks) == 1 else np.concatenate(blocks))

    def _add(self, keys, stamps):
        rows = len(stamps)
        if not keys or not rows:
            return
        steps, first_wrong, last_wrong = self._plan(keys)
        self.first_mismatch += first_wrong * rows
        self.last_mismatch += last_wrong * rows
        m = np.asarray(stamps, dtype=np.int64)
        first = m[:, 0]
        self.total.extend(m[:, -1] - first)
        for j, (stage, nth, new) in enumerate(steps):
            delta = m[:, j + 1] - m[:, j]
            stage.ns.extend(delta)
            if self.layout:
                stage.start.frombytes((m[:, j] - first).tobytes())
                stage.nth.frombytes(bytes([nth]) * rows)
            stage.negative += int((delta < 0).sum())
            if new:
                stage.holding[nth] = stage.holding.get(nth, 0) + rows
                if nth == 0:
                    stage.reports += rows

    def summary(self):
        self.settle()
        in_place = not self.layout  # no picture needs the samples' order
        rule = None
        if self.name in RULES:
            rule = {"first_key_mismatch": self.first_mismatch,
                    "last_key_mismatch": self.last_mismatch}
        return {
            "count": self.count,
            "rule": rule,
            "total_ms": describe(self.total, in_place=in_place),
            "stages": [describe(s.ns, {"from": s.frm, "to": s.to, "negative": s.negative},
                                in_place) for s in self.stages.values()],
        }


class Analysis:
    """A capture's figures per event; `lines`, `reports` and `skipped` are the capture's.
    `layout`: keep what the pictures need besides the figures (each sample's start and
    occurrence)."""

    def __init__(self, layout=True):
        self.layout = layout
        self.events = {}
        self.lines = self.reports = 0
        self.skipped = {}

    def settle(self):
        """Every event's figures taken, nothing waiting: before anyone reads them."""
        for stats in self.events.values():
            stats.settle()

    def blocks(self, blocks):
        for block in blocks:
            stats = self.events.get(block.event)
            if stats is None:
                stats = self.events[block.event] = EventStats(block.event, self.layout)
            stats.add(block.keys, block.stamps())

    def counted(self, read):
        """Takes the capture's counts once it is read, and settles every event's figures."""
        self.lines, self.reports, self.skipped = read.lines, read.reports, read.skipped
        self.settle()
        return self

    def summary(self):
        return {"inputs": {"lines": self.lines, "reports": self.reports,
                           "skipped": dict(sorted(self.skipped.items()))},
                "events": {name: s.summary() for name, s in sorted(self.events.items())}}


def analyse(paths, exports=(), layout=True):
    """Reads the inputs as one capture into an Analysis, handing the reports to the exports
    too; `layout` for the pictures."""
    analysis = Analysis(layout)
    return analysis.counted(capture.read(paths, [analysis, *exports]))


def feed(lines, layout=True):
    """The Analysis of some lines (bytes each) read as one capture."""
    analysis = Analysis(layout)
    read = capture.Capture([analysis])
    read.feed(lines)
    return analysis.counted(read)
