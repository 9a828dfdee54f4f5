"""The trace export: Chrome trace-event JSON, which the Perfetto UI and chrome://tracing open."""
import json
import os

import numpy as np

from .places import Places
from .textcolumns import Table, batches, cached, constant, decimals, integers, joined, values

# The texts that differ between an event's slice and a stage's, by kind (0: event, 1: stage).
_KIND = (b',"cat":"event","pid":', b',"cat":"stage","pid":')
_FIRST_ARG = (b',"points":', b',"from_value":')
_SECOND_ARG = (b',"file":', b',"to_value":')


def _json(value):
    return json.dumps(value, ensure_ascii=False).encode("utf-8")


# A string value in a slice's args is cut at this many characters, marked by a last "…": a
# viewer shows a few lines of it, and a value of 200 MB would take gigabytes to lay out. The
# CSV keeps every value whole.
ARG_CHARS = 1024


def _json_arg(value):
    if isinstance(value, str) and len(value) > ARG_CHARS:
        value = value[:ARG_CHARS] + "\u2026"
    return _json(value)


class TraceExport:
    """Chrome trace-event JSON: per report a slice for the whole event and one per stage inside
    it ("ph": "X"); "ts" and "dur" in whole microseconds of the reports' own clock
    (CLOCK_BOOTTIME, each stamp floored, so that slices nest exactly in a reader's doubles),
    the report's number and the values at both ends of a stage in "args" (its keys are in its
    name). One process per input file, named after it, and per event name one thread, or more
    where reports of that name overlap in time: the viewers draw only slices that nest, so a
    report goes on the first of its event's threads that is free by its start. An event's slice
    spans all of its points in time (the engine's point may come after the last key's) and one
    microsecond more, so that every stage, one of no length at its end too, lies inside it. Written as the reports are read, in their order; `events`,
    `window` (boot-time nanoseconds, from and to) and `limit` narrow what is written.

    The threads are chosen report by report; the slices' text is made a batch of rows at a
    time (textcolumns), as the CSV's is."""

    BATCH = 1 << 22  # the bytes of padded rows made at once, at most

    def __init__(self, f, events=None, window=None, limit=None):
        self.f = f
        self.events, self.window, self.limit = events, window, limit
        self.written = 0
        self.processes = {}  # source -> pid
        self.lanes = {}  # (source, event) -> [[tid, end of its last slice], ...]
        self.tids = 0
        self._text = cached(_json)
        self._arg = cached(_json_arg)
        self.first = True
        f.write(b'{"displayTimeUnit":"ms","traceEvents":[\n')

    def _write(self, text):
        self.f.write(text if self.first else b",\n" + text)
        self.first = False

    def _process(self, source):
        pid = self.processes.get(source)
        if pid is None:
            pid = self.processes[source] = len(self.processes) + 1
            name = "standard input" if source == "-" else os.path.basename(source)
            self._write(json.dumps({"ph": "M", "name": "process_name", "pid": pid,
                                    "args": {"name": name}}, ensure_ascii=False,
                                   separators=(",", ":")).encode())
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
        self._write(json.dumps({"ph": "M", "name": "thread_name", "pid": pid, "tid": self.tids,
                                "args": {"name": name}}, ensure_ascii=False,
                               separators=(",", ":")).encode())
        return self.tids

    def blocks(self, blocks):
        if self.limit is not None and self.written >= self.limit:
            return
        chosen = []  # (block, its stamps, the rows of its reports kept)
        for b in blocks:
            if not b.keys or (self.events is not None and b.event not in self.events):
                continue
            stamps = b.stamps()
            kept = np.arange(len(b))
            if self.window is not None:
                kept = np.flatnonzero((stamps.max(axis=1) >= self.window[0]) &
                                      (stamps.min(axis=1) <= self.window[1]))
            if len(kept):
                chosen.append((b, stamps, kept))
        if not chosen:
            return
        # The reports kept, in input order, and no more than the limit leaves.
        index = np.concatenate([b.index[kept] for b, _, kept in chosen])
        which = np.concatenate([np.full(len(kept), i) for i, (_, _, kept) in enumerate(chosen)])
        order = np.argsort(index, kind="stable")
        if self.limit is not None:
            order = order[:self.limit - self.written]
        self.written += len(order)
        # An event's slice in whole microseconds, [first point, last point + 1): the importers
        # take [ts, ts + dur) as a slice's extent, so a stage of no length at the event's last
        # point lies inside it only so.
        starts = np.concatenate([np.floor_divide(s[k].min(axis=1), 1000) for _, s, k in chosen])
        ends = np.concatenate([np.floor_divide(s[k].max(axis=1), 1000) + 1 for _, s, k in chosen])
        # Threads, report by report: each goes on the first of its event's that is free.
        pid = np.empty(len(order), dtype=np.int64)
        tid = np.empty(len(order), dtype=np.int64)
        for n, (i, start, end) in enumerate(zip(which[order].tolist(), starts[order].tolist(),
                                                 ends[order].tolist())):
            b = chosen[i][0]
            pid[n] = process = self._process(b.source)
            tid[n] = self._lane(process, b.source, b.event, start, end)
        rank = np.full(len(index), -1, dtype=np.int64)
        rank[order] = np.arange(len(order))
        self._slices(chosen, which, rank, pid, tid)

    def _slices(self, chosen, which, rank, pid, tid):
        """Writes the slices of the reports ranked (rank >= 0), in rank order: each report's
        event slice, then its stages'."""
        parts = []
        for i, (b, _, kept) in enumerate(chosen):
            taken = rank[which == i]
            if (taken >= 0).any():
                parts.append((b, kept[taken >= 0], taken[taken >= 0]))
        # One row per place: a report's event slice at its first point's, a stage's at the
        # place of its last point.
        places = Places(parts, self._arg, self._text, lambda k, n: f"{k} -> {n}")
        count = len(places.stamp)
        stage = places.stage >= 0
        kind = stage.astype(np.int8)
        name = np.where(stage, places.stage, places.event)
        # Whole microseconds, each stamp floored: a slice then ends exactly where the next
        # begins, and every stage lies inside its event, in any reader's doubles.
        micros = np.floor_divide(places.stamp, 1000)
        ts, dur, negative = (np.zeros(count, dtype=np.int64) for _ in range(3))
        at, ends = places.first, places.stages()
        ts[at] = np.minimum.reduceat(micros, at)
        dur[at] = np.maximum.reduceat(micros, at) + 1 - ts[at]
        ts[ends] = micros[ends - 1]
        dur[ends] = np.maximum(micros[ends] - micros[ends - 1], 0)
        negative[ends] = np.minimum(places.stamp[ends] - places.stamp[ends - 1], 0)
        pids, tids = np.repeat(pid, places.sizes), np.repeat(tid, places.sizes)
        # A stage's arguments are the values of its two points, at the place before its own
        # and at its own; an event's, its points and its file.
        texts = places.values
        files = np.zeros(count, dtype=np.int32)
        for (b, _, _), first_places in zip(parts, places.at):
            files[first_places] = texts.id(self._text(b.source))
        first = (places.is_int.copy(), places.ints.copy(), places.ids.copy())
        second = (places.is_int.copy(), places.ints.copy(), places.ids.copy())
        for column, values_of in zip(first, (places.is_int, places.ints, places.ids)):
            column[ends] = values_of[ends - 1]
        first[0][at], first[1][at] = True, places.sizes
        second[0][at], second[2][at] = False, files[at]
        report = places.report
        names = places.names
        kinds, firsts, seconds = Table(), Table(), Table()
        for text in _KIND:
            kinds.id(text)
        for text in _FIRST_ARG:
            firsts.id(text)
        for text in _SECOND_ARG:
            seconds.id(text)
        # A row's width: its texts', and at most 192 bytes of numbers and JSON around them.
        lengths = texts.lengths() if texts.texts else np.zeros(1, dtype=np.int64)
        widths = 192 + names.lengths()[name]
        for flags, _, table_ids in (first, second):
            widths += np.where(flags, 0, lengths[table_ids])
        for part in batches(widths, self.BATCH):
            n = part.stop - part.start
            # A negative stage is an empty slice with its length in "negative_ms".
            tail = np.concatenate([constant(b',"negative_ms":', n),
                                   decimals(negative[part], 6, 0xFF)], axis=1)
            tail[negative[part] == 0] = 0xFF
            text = joined([
                constant(b',\n{"ph":"X","name":', n), names.take(name[part]),
                kinds.take(kind[part]), integers(pids[part]), constant(b',"tid":', n),
                integers(tids[part]), constant(b',"ts":', n), integers(ts[part]),
                constant(b',"dur":', n), integers(dur[part]),
                constant(b',"args":{"report":', n), integers(report[part]),
                firsts.take(kind[part]),
                values(first[0][part], first[1][part], texts, first[2][part]),
                seconds.take(kind[part]),
                values(second[0][part], second[1][part], texts, second[2][part]), tail,
                constant(b"}}", n)])
            if self.first:
                text = text[2:]
            self.f.write(text)
            self.first = False

    def close(self):
        self.f.write(b"\n]}\n")
