"""The trace export: Chrome trace-event JSON, which the Perfetto UI and chrome://tracing open."""
import io
import json
import os

from . import capture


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
    values at both ends of a stage in "args" (its keys are in its name). One process per input
    file, named after it, and per event name one thread, or more
    where reports of that name overlap in time: the viewers draw only slices that nest, so a
    report goes on the first of its event's threads that is free by its start. An event's slice
    spans all of its points in time (the engine's point may come after the last key's), so that
    every stage lies inside it. Written as the reports are read; `events`, `window` (boot-time
    nanoseconds, from and to) and `limit` narrow what is written."""

    def __init__(self, f, events=None, window=None, limit=None):
        self.f = io.TextIOWrapper(f, encoding="utf-8", newline="")
        f = self.f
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

    def blocks(self, blocks):
        if self.limit is not None and self.written >= self.limit:
            return
        if self.events is not None:
            blocks = [b for b in blocks if b.event in self.events]
        for index, source, event, keys, values, stamps in capture.reports(blocks):
            if keys:
                self.report(index, source, event, list(zip(keys, values, stamps)))

    def report(self, index, source, event, points):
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
        self.f.detach()  # the file stays open: its owner closes it
