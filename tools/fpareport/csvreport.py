"""The CSV export: one row per report and stage, for a notebook or a SQL engine.

Rows are made a block of reports at a time with numpy: each field is a matrix of bytes, one row
per report, padded with 0xFF (a byte UTF-8 never holds), and the padding is dropped once the
fields stand side by side. Writing a million reports' rows one by one with Python's csv module
took 20 s."""
import ctypes

import numpy as np

COLUMNS = ("event", "report", "stage", "start_ms", "duration_ms", "file", "report_start_ns",
           "stage_start_ns", "from_value", "to_value")

_PAD = 0xFF
_MINUS, _DOT = 45, 46
_TENS = 10 ** np.arange(20, dtype=np.uint64)[::-1]  # 10^19 ... 10^0, as uint64 holds them


def field(value):
    """The CSV text of a string or an integer: quoted where it holds a comma, a quote or a
    line break, or is empty (so that SQL reads an empty string, not NULL)."""
    text = str(value)
    if not text or any(c in text for c in ',"\r\n'):
        text = '"' + text.replace('"', '""') + '"'
    return text.encode("utf-8")


def _constant(text, rows):
    return np.broadcast_to(np.frombuffer(text, dtype=np.uint8), (rows, len(text)))


def _magnitude(x):
    """|x| of int64 values as uint64 (so that -2^63 has one), and where x is negative."""
    negative = x < 0
    magnitude = x.astype(np.uint64)
    np.negative(magnitude, out=magnitude, where=negative)  # two's complement, as uint64
    return magnitude, negative


def _write_digits(out, end, magnitude, width):
    """Writes the `width` last decimal digits of uint64 magnitudes into rows end-width..end-1
    of `out` (one column per value). Digit by digit, 32 bits at a time (nine digits): numpy
    divides uint32 by a constant four times faster than uint64, and a row of contiguous bytes
    is written faster than a strided one."""
    rest = magnitude
    while width > 0:
        if width > 9 and rest.max(initial=0) >= 2 ** 32:
            high = rest // np.uint64(10 ** 9)
            part, count, rest = (rest - high * np.uint64(10 ** 9)).astype(np.uint32), 9, high
        else:
            part, count = rest.astype(np.uint32), width
        for _ in range(count):
            quotient = part // np.uint32(10)
            out[end - 1] = part - quotient * np.uint32(10)
            out[end - 1] += 48
            part, end, width = quotient, end - 1, width - 1


def _count_digits(magnitude, width, least=1):
    """How many digits each value has, at least `least`: one more per power of ten reached."""
    count = np.full(len(magnitude), least, dtype=np.int64)
    for power in range(least, width):
        count += magnitude >= np.uint64(10 ** power)
    return count


def _pad_before(out, begin, negative):
    """Pads each column of `out` above row `begin` and puts a "-" just above it where negative."""
    out[np.arange(out.shape[0])[:, None] < begin[None, :]] = _PAD
    if negative.any():
        out[begin[negative] - 1, np.flatnonzero(negative)] = _MINUS


def integers(x, after=None):
    """Decimal text of int64 values, each followed by the byte `after` if given: one row of
    bytes each, padded where shorter."""
    magnitude, negative = _magnitude(np.asarray(x, dtype=np.int64))
    width = len(str(int(magnitude.max()))) if len(x) else 1
    out = np.empty((width + 1 + (after is not None), len(x)), dtype=np.uint8)
    _write_digits(out, width + 1, magnitude, width)
    if after is not None:
        out[width + 1] = after
    _pad_before(out, width + 1 - _count_digits(magnitude, width), negative)
    return out.T


def milliseconds(ns, after):
    """Nanoseconds (int64) as milliseconds in decimal, exact (6.455023, -0.5, 12.0), each
    followed by the byte `after`."""
    magnitude, negative = _magnitude(np.asarray(ns, dtype=np.int64))
    whole = magnitude // np.uint64(1_000_000)
    part = (magnitude - whole * np.uint64(1_000_000)).astype(np.uint32)
    width = len(str(int(whole.max()))) if len(ns) else 1
    out = np.empty((width + 9, len(ns)), dtype=np.uint8)
    _write_digits(out, width + 1, whole, width)
    out[width + 1] = _DOT
    _write_digits(out, width + 8, part, 6)
    out[width + 8] = after
    _pad_before(out, width + 1 - _count_digits(whole, width), negative)
    # Trailing zeros of the fraction go, but its first digit stays: the separator moves up.
    kept = np.full(len(ns), 6, dtype=np.int64)
    for power in range(1, 6):
        kept -= part % np.uint32(10 ** power) == 0
    tail, rows = out[width + 2:], np.arange(7)[:, None]  # the six digits and the separator
    tail[rows == kept[None, :]] = after
    tail[rows > kept[None, :]] = _PAD
    return out.T


class _Table:
    """Texts numbered as they are first met, and their bytes as one matrix, padded: a column of
    numbers becomes a column of texts in one step."""

    def __init__(self):
        self.ids, self.texts = {}, []

    def id(self, text):
        number = self.ids.get(text)
        if number is None:
            number = self.ids[text] = len(self.texts)
            self.texts.append(text)
        return number

    def take(self, ids, after=b""):
        """The texts of `ids`, each followed by `after`, one row of bytes each."""
        texts = [t + after for t in self.texts]
        width = max(map(len, texts))
        table = np.frombuffer(b"".join(t.ljust(width, b"\xff") for t in texts),
                              dtype=np.uint8).reshape(len(texts), width)
        return table[ids]


def _widened(rows, width):
    """Rows of bytes padded on the right to `width`."""
    if rows.shape[1] == width:
        return rows
    out = np.full((len(rows), width), _PAD, dtype=np.uint8)
    out[:, :rows.shape[1]] = rows
    return out


def _keep_freed_memory():
    """Asks glibc's malloc to keep what is freed: a batch's arrays (megabytes) are freed and
    taken again hundreds of times, and giving them back to the kernel each time made page
    faults a quarter of the CSV's time."""
    try:
        libc = ctypes.CDLL(None)
        libc.mallopt(-1, 1 << 30)  # M_TRIM_THRESHOLD
        libc.mallopt(-3, 1 << 25)  # M_MMAP_THRESHOLD: a batch's arrays come from the heap
    except (OSError, AttributeError):  # not glibc: its malloc, its ways
        pass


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
        _keep_freed_memory()
        self.f = f
        self.known = {}  # value -> its CSV text; names and values repeat
        f.write(",".join(COLUMNS).encode() + b"\n")

    def _text(self, value):
        text = self.known.get(value)
        if text is None:
            text = self.known[value] = field(value)
        return text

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
        events, stages, strings = _Table(), _Table(), _Table()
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
        step = max(1, self.BATCH // 256)
        for begin in range(0, count, step):
            part = slice(begin, min(count, begin + step))
            self._write(part, events, event_ids, report, stages, names, first, at, length,
                        file, start, (is_int, ints, strings, ids))

    def _write(self, part, events, event_ids, report, stages, names, first, at, length, file,
               start, values):
        n = part.stop - part.start
        # A report's own fields are made once and repeated down its rows, and a point's value
        # once for the two rows that it ends and begins.
        reports = report[part]
        change = np.flatnonzero(np.diff(reports)) + 1
        own = np.zeros(n, dtype=np.int64)
        own[change] = 1
        np.cumsum(own, out=own)
        heads = np.concatenate([[0], change])
        is_int, ints, strings, ids = values
        starts = start[part]
        low, high = int(starts[0]), int(starts[-1]) + 2
        value = integers(ints[low:high])
        choose = is_int[low:high]
        if not choose.all():
            texts = strings.take(ids[low:high])
            width = max(value.shape[1], texts.shape[1])
            value = np.where(choose[:, None], _widened(value, width), _widened(texts, width))
        starts = starts - low
        out = np.concatenate([
            events.take(event_ids[part], b","), integers(reports[heads], 44)[own],
            stages.take(names[part], b","), milliseconds(at[part] - first[part], 44),
            milliseconds(length[part], 44), _constant(file, n),
            integers(first[part][heads], 44)[own], integers(at[part], 44), value[starts],
            _constant(b",", n), value[starts + 1], _constant(b"\n", n)], axis=1)
        out = out.ravel()
        self.f.write(out[out != _PAD].tobytes())

    def close(self):
        pass
