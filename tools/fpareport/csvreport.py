"""The CSV export: one row per report and stage, for a notebook or a SQL engine. Writing a
million reports' rows one by one with Python's csv module took 43 s; a chunk's columns are made
text at once instead (textcolumns)."""
import numpy as np

from .textcolumns import Table, batches, cached, constant, decimals, integers, joined, values

COLUMNS = ("event", "report", "stage", "start_ms", "duration_ms", "file", "report_start_ns",
           "stage_start_ns", "from_value", "to_value")


def field(value):
    """The CSV text of a string or an integer: quoted where it holds a comma, a quote or a
    line break, or is empty (so that SQL reads an empty string, not NULL)."""
    text = str(value)
    if not text or any(c in text for c in ',"\r\n'):
        text = '"' + text.replace('"', '""') + '"'
    return text.encode("utf-8")


class CsvExport:
    """One row per report and stage: event, report (its number in the input), stage ("from ->
    to"), start_ms (from the report's first point), duration_ms, file; then the boot-time
    nanoseconds of the report's first point and of the stage's start, and the values of the
    points at both ends of the stage (to split by outcome, time window or device).

    A chunk's rows are laid out in input order as columns of numbers (a text column as numbers
    into a table of its texts), and each column becomes bytes at once."""

    # The bytes of padded rows made at once, at most.
    BATCH = 1 << 22

    def __init__(self, f):
        self.f = f
        self._text = cached(field)
        f.write(",".join(COLUMNS).encode() + b"\n")

    def blocks(self, blocks):
        blocks = [b for b in blocks if len(b.keys) >= 2]
        if not blocks:
            return
        low = min(int(b.index[0]) for b in blocks)
        high = max(int(b.index[-1]) for b in blocks) + 1
        # Where each report's rows and points begin, in input order.
        rows_at = np.zeros(high - low + 1, dtype=np.int64)
        points_at = np.zeros(high - low + 1, dtype=np.int64)
        for b in blocks:
            rows_at[b.index - low + 1] = len(b.keys) - 1
            points_at[b.index - low + 1] = len(b.keys)
        np.cumsum(rows_at, out=rows_at)
        np.cumsum(points_at, out=points_at)
        count, points = int(rows_at[-1]), int(points_at[-1])
        # Per row: its report, the report's first time, the stage's start and length, the
        # event's and the stage's texts (numbers into tables) and its first point.
        report, first, at, length, start = (np.empty(count, dtype=np.int64) for _ in range(5))
        event_ids, names = np.empty(count, dtype=np.int32), np.empty(count, dtype=np.int32)
        # Per point, its value: an int64, or a text in a table.
        is_int = np.zeros(points, dtype=bool)
        ints, ids = np.zeros(points, dtype=np.int64), np.zeros(points, dtype=np.int32)
        events, stages, strings = Table(), Table(), Table()
        for b in blocks:
            stamps, steps = b.stamps(), len(b.keys) - 1
            rows = ((rows_at[b.index - low])[:, None] + np.arange(steps)).ravel()
            starts = points_at[b.index - low]
            report[rows] = np.repeat(b.index, steps)
            first[rows] = np.repeat(stamps[:, 0], steps)
            at[rows] = stamps[:, :-1].ravel()
            length[rows] = np.diff(stamps, axis=1).ravel()
            start[rows] = (starts[:, None] + np.arange(steps)).ravel()
            event_ids[rows] = events.id(self._text(b.event))
            names[rows] = np.tile([stages.id(self._text(f"{k} -> {n}"))
                                   for k, n in zip(b.keys, b.keys[1:])], len(b))
            for j, c in enumerate(b.value_columns()):
                place = starts + j
                if type(c) is list:  # most often one string all down (a shape's own)
                    ids[place] = (strings.id(self._text(c[0])) if c.count(c[0]) == len(c)
                                  else [strings.id(self._text(v)) for v in c])
                else:
                    is_int[place] = True
                    ints[place] = c
        file = self._text(blocks[0].source) + b","
        # A row's width: its texts', and at most 128 bytes of numbers and commas.
        text = np.where(is_int, 0, strings.lengths()[ids] if strings.texts else 0)
        widths = (128 + len(file) + events.lengths()[event_ids] + stages.lengths()[names] +
                  text[start] + text[start + 1])
        for part in batches(widths, self.BATCH):
            if part.stop - part.start == 1 and int(widths[part.start]) > self.BATCH:
                self._write_wide(part.start, events, event_ids, report, stages, names, first,
                                 at, length, file, start, (is_int, ints, strings, ids))
                continue
            self._write(part, events, event_ids, report, stages, names, first, at, length,
                        file, start, (is_int, ints, strings, ids))

    def _write_wide(self, i, events, event_ids, report, stages, names, first, at, length, file,
                    start, point_values):
        """One row wider than a batch (a value of megabytes), written field by field: no
        matrix is made of it, and its long text is not copied again."""
        is_int, ints, strings, ids = point_values

        def value(j):
            return str(int(ints[j])).encode() if is_int[j] else strings.texts[ids[j]]

        one = slice(i, i + 1)
        head = joined([decimals(at[one] - first[one], 6, 44), decimals(length[one], 6, 44)])
        for piece in (events.texts[event_ids[i]], b",", str(int(report[i])).encode(), b",",
                      stages.texts[names[i]], b",", head, file, str(int(first[i])).encode(),
                      b",", str(int(at[i])).encode(), b",", value(start[i]), b",",
                      value(start[i] + 1), b"\n"):
            self.f.write(piece)

    def _write(self, part, events, event_ids, report, stages, names, first, at, length, file,
               start, point_values):
        n = part.stop - part.start
        # A report's own fields are made once and repeated down its rows, and a point's value
        # once for the two rows that it ends and begins.
        reports = report[part]
        change = np.flatnonzero(np.diff(reports)) + 1
        own = np.zeros(n, dtype=np.int64)
        own[change] = 1
        np.cumsum(own, out=own)
        heads = np.concatenate([[0], change])
        is_int, ints, strings, ids = point_values
        starts = start[part]
        low, high = int(starts[0]), int(starts[-1]) + 2
        value = values(is_int[low:high], ints[low:high], strings, ids[low:high])
        starts = starts - low
        self.f.write(joined([
            events.take(event_ids[part], b","), integers(reports[heads], 44)[own],
            stages.take(names[part], b","), decimals(at[part] - first[part], 6, 44),
            decimals(length[part], 6, 44), constant(file, n),
            integers(first[part][heads], 44)[own], integers(at[part], 44), value[starts],
            constant(b",", n), value[starts + 1], constant(b"\n", n)]))

    def close(self):
        pass
