"""Columns of numbers made text at once with numpy, for the exports that write millions of
rows: each field is a matrix of bytes, one row per value, padded with 0xFF (a byte UTF-8 never
holds); fields stand side by side and the padding is dropped once, at the end (`joined`)."""
import ctypes
import functools

import numpy as np

PAD = 0xFF
_MINUS, _DOT = 45, 46


def constant(text, rows):
    """The same bytes on every row."""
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


def _count_digits(magnitude, width):
    """How many digits each value has: one, and one more per power of ten it reaches."""
    count = np.ones(len(magnitude), dtype=np.int64)
    for power in range(1, width):
        count += magnitude >= np.uint64(10 ** power)
    return count


def _pad_where(out, where):
    """Writes PAD where `where` (bools shaped as `out`) holds, as an OR: numpy does that a
    whole matrix at once, where a masked store goes byte by byte."""
    out |= where.view(np.uint8) * np.uint8(PAD)


def _pad_before(out, begin, negative):
    """Pads each column of `out` above row `begin` and puts a "-" just above it where negative."""
    _pad_where(out, np.arange(out.shape[0])[:, None] < begin[None, :])
    if negative.any():
        out[begin[negative] - 1, np.flatnonzero(negative)] = _MINUS


def integers(x, after=None):
    """Decimal text of int64 values, each followed by the byte `after` if given."""
    magnitude, negative = _magnitude(np.asarray(x, dtype=np.int64))
    width = len(str(int(magnitude.max()))) if len(x) else 1
    out = np.empty((width + 1 + (after is not None), len(x)), dtype=np.uint8)
    _write_digits(out, width + 1, magnitude, width)
    if after is not None:
        out[width + 1] = after
    _pad_before(out, width + 1 - _count_digits(magnitude, width), negative)
    return out.T


def decimals(x, places, after):
    """int64 values divided by 10^places, in decimal and exact (6.455023, -0.5, 12.0 for six
    places), each followed by the byte `after`: the shortest text a double reads back as the
    quotient, for quotients of up to 15 digits (Python's repr of the quotient, but never in
    exponent form)."""
    magnitude, negative = _magnitude(np.asarray(x, dtype=np.int64))
    unit = 10 ** places
    whole = magnitude // np.uint64(unit)
    part = (magnitude - whole * np.uint64(unit)).astype(np.uint32)
    width = len(str(int(whole.max()))) if len(x) else 1
    out = np.empty((width + places + 3, len(x)), dtype=np.uint8)
    _write_digits(out, width + 1, whole, width)
    out[width + 1] = _DOT
    _write_digits(out, width + 2 + places, part, places)
    out[width + 2 + places] = after
    _pad_before(out, width + 1 - _count_digits(whole, width), negative)
    # Trailing zeros of the fraction go, but its first digit stays: the separator moves up.
    kept = np.full(len(x), places, dtype=np.int64)
    for power in range(1, places):
        kept -= part % np.uint32(10 ** power) == 0
    tail, rows = out[width + 2:], np.arange(places + 1)[:, None]  # the digits, the separator
    tail[rows == kept[None, :]] = after
    _pad_where(tail, rows > kept[None, :])
    return out.T


def cached(make):
    """`make`, each value's text made once (names and values repeat), for the last 100,000
    values: a capture of ever new strings does not grow the memory."""
    return functools.lru_cache(maxsize=100_000)(make)


class Table:
    """Texts numbered as they are first met: a column of numbers becomes a column of texts in
    one step."""

    def __init__(self):
        self.ids, self.texts = {}, []
        self.made = {}  # (after, width) -> the texts as a matrix of that width
        self.known_lengths = None

    def id(self, text):
        number = self.ids.get(text)
        if number is None:
            number = self.ids[text] = len(self.texts)
            self.texts.append(text)
            self.made, self.known_lengths = {}, None
        return number

    def lengths(self):
        """The length of each text, by id."""
        if self.known_lengths is None:
            self.known_lengths = np.fromiter(map(len, self.texts), dtype=np.int64,
                                             count=len(self.texts))
        return self.known_lengths

    def take(self, ids, after=b""):
        """The texts of `ids`, each followed by `after`, one row of bytes each, as wide as the
        widest of them (a long text elsewhere in the table widens no other batch)."""
        width = (int(self.lengths()[ids].max()) if len(ids) and self.texts else 0) + len(after)
        table = self.made.get((after, width))
        if table is None:
            # Cut first: a long text that this batch does not take is not copied whole.
            texts = [(t[:width] + after)[:width].ljust(width, b"\xff")
                     for t in self.texts] or [after]
            table = self.made[(after, width)] = np.frombuffer(
                b"".join(texts), dtype=np.uint8).reshape(len(texts), width)
        return table[ids]


def batches(widths, most):
    """Slices of rows, in order, each of rows that take about `most` bytes at most when padded
    to the widest of them (or of one row): a few rows of a long text are made apart, so that
    they neither widen the rest nor take the memory."""
    out = []

    def split(begin, end):
        if end - begin > 1 and int(widths[begin:end].max()) * (end - begin) > most:
            split(begin, (begin + end) // 2)
            split((begin + end) // 2, end)
        else:
            out.append(slice(begin, end))

    step = max(1, most // 256)
    for begin in range(0, len(widths), step):
        split(begin, min(len(widths), begin + step))
    return out


def widened(rows, width):
    """Rows of bytes padded on the right to `width`."""
    if rows.shape[1] == width:
        return rows
    out = np.full((len(rows), width), PAD, dtype=np.uint8)
    out[:, :rows.shape[1]] = rows
    return out


def values(is_int, ints, table, ids):
    """Values that are int64 (where `is_int`) or texts of `table`, one row of bytes each."""
    digits = integers(ints)
    if is_int.all():
        return digits
    texts = table.take(ids)
    width = max(digits.shape[1], texts.shape[1])
    return np.where(is_int[:, None], widened(digits, width), widened(texts, width))


def joined(fields):
    """The rows of the fields side by side, without their padding, as bytes."""
    out = np.concatenate(fields, axis=1).ravel()
    return out[out != PAD].tobytes()


def keep_freed_memory():
    """Asks glibc's malloc to keep what is freed: the exports' batches of arrays (megabytes)
    are freed and taken again hundreds of times, and giving them back to the kernel each time
    made page faults a quarter of the CSV's time."""
    try:
        libc = ctypes.CDLL(None)
        libc.mallopt(-1, 1 << 30)  # M_TRIM_THRESHOLD
        libc.mallopt(-3, 1 << 25)  # M_MMAP_THRESHOLD: a batch's arrays come from the heap
    except (OSError, AttributeError):  # not glibc: its malloc, its ways
        pass
