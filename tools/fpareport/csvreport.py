"""The CSV export: one row per report and stage, for a notebook or a SQL engine. Writing a
million reports' rows one by one with Python's csv module took 43 s; a chunk's columns are made
text at once instead (textcolumns)."""
import numpy as np

from .places import Places
from .textcolumns import batches, cached, constant, decimals, integers, joined, values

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
        places = Places([(b, np.arange(len(b)), b.index) for b in blocks], self._text,
                        self._text, lambda k, n: f"{k} -> {n}")
        # A row per stage, in input order: it runs from the place before its own.
        ends = places.stages()
        starts = ends - 1
        file = self._text(blocks[0].source) + b","
        # A row's width: its texts', and at most 128 bytes of numbers and commas.
        names, values = places.names, places.values
        text = np.where(places.is_int, 0, values.lengths()[places.ids] if values.texts else 0)
        widths = (128 + len(file) + names.lengths()[places.event[ends]] +
                  names.lengths()[places.stage[ends]] + text[starts] + text[ends])
        for part in batches(widths, self.BATCH):
            rows = (places, starts[part], ends[part], file)
            if part.stop - part.start == 1 and int(widths[part.start]) > self.BATCH:
                self._write_wide(*rows)
            else:
                self._write(*rows)

    def _write(self, places, starts, ends, file):
        n = len(ends)
        stamp, names = places.stamp, places.names
        first, at = stamp[places.head[ends]], stamp[starts]
        # A report's own fields are made once and repeated down its rows, and a point's value
        # once for the two rows that it ends and begins.
        reports = places.report[ends]
        change = np.flatnonzero(np.diff(reports)) + 1
        own = np.zeros(n, dtype=np.int64)
        own[change] = 1
        np.cumsum(own, out=own)
        heads = np.concatenate([[0], change])
        low, high = int(starts[0]), int(ends[-1]) + 1
        value = values(places.is_int[low:high], places.ints[low:high], places.values,
                       places.ids[low:high])
        self.f.write(joined([
            names.take(places.event[ends], b","), integers(reports[heads], 44)[own],
            names.take(places.stage[ends], b","), decimals(at - first, 6, 44),
            decimals(stamp[ends] - at, 6, 44), constant(file, n),
            integers(first[heads], 44)[own], integers(at, 44), value[starts - low],
            constant(b",", n), value[ends - low], constant(b"\n", n)]))

    def _write_wide(self, places, starts, ends, file):
        """One row wider than a batch (a value of megabytes), written field by field: no
        matrix is made of it, and its long text is not copied again."""
        start, end = int(starts[0]), int(ends[0])
        stamp, names = places.stamp, places.names

        def value(j):
            return (str(int(places.ints[j])).encode() if places.is_int[j]
                    else places.values.texts[places.ids[j]])

        first = stamp[places.head[end]]
        lengths = np.array([stamp[start] - first, stamp[end] - stamp[start]])
        for piece in (names.texts[places.event[end]], b",", str(int(places.report[end])).encode(),
                      b",", names.texts[places.stage[end]], b",",
                      joined([decimals(lengths[:1], 6, 44), decimals(lengths[1:], 6, 44)]),
                      file, str(int(first)).encode(), b",", str(int(stamp[start])).encode(), b",",
                      value(start), b",", value(end), b"\n"):
            self.f.write(piece)

    def close(self):
        pass
