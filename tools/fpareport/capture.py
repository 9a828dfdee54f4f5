"""Reading captures: report lines, or log output that holds them, from files or standard input,
gzipped or not. Reports come out in blocks: the reports of one event, one sequence of keys and
one layout of their numbers within a chunk of lines, their numbers as one numpy matrix."""
import gzip
import json
import os
import re
import sys
import zlib
from array import array
from operator import itemgetter

import numpy as np

from .errors import Unusable

MARKER = '{"event":'
MARKER_BYTES = MARKER.encode()

# A JSON object comes back as a tuple of its (name, value) pairs, in order and duplicates kept;
# a JSON array stays a list, so the two are told apart (tuple is built in C: no Python call per
# object).
_Object = tuple
_DECODER = json.JSONDecoder(object_pairs_hook=tuple)

INT64_MIN, INT64_MAX = -2 ** 63, 2 ** 63 - 1

# The library keeps 200 points between reports and an engine merges a few more: a report with
# far more was not written by it, and parsing one whole (2 million points: 3 GB, a minute) is
# not worth it. Points are counted by their "ts" before anything is parsed.
MAX_POINTS = 10_000
# A point takes at least 21 characters ("":{"value":0,"ts":0}), so only a line this long can
# hold more; shorter ones are not counted.
_MANY_POINTS_LINE = 21 * MAX_POINTS


class NotAReport(Exception):
    """Text that holds no report; the argument is the reason counted in the summary."""


def _has_lone_surrogate(text):
    try:
        text.encode("utf-8")
        return False
    except UnicodeEncodeError:
        return True


def parse_line(line, byte_length=None):
    """Returns the reports in `line`, each (event, keys, values, timestamps), and the reasons
    why text that looked like a report was not one. Raises NotAReport when the line holds
    neither. `byte_length`: the line's length in bytes as read, where an unfinished character
    at its end was dropped to decode it."""
    reports, reasons = [], []
    at = line.find(MARKER)
    if at < 0:
        raise NotAReport("no report in line")
    while at >= 0:
        try:
            report, end = _parse_at(line, at, byte_length)
            reports.append(report)
            at = line.find(MARKER, end)
        except NotAReport as e:
            reasons.append(e.args[0])
            at = line.find(MARKER, at + 1)
    if not reports:
        raise NotAReport(reasons[0])
    return reports, reasons


def _parse_at(line, at, byte_length=None):
    following = line.find(MARKER, at + 1)
    if line.count('"ts":', at, following if following >= 0 else len(line)) > MAX_POINTS:
        raise NotAReport(f"more than {MAX_POINTS:,} points")
    # Python's C scanner reads the text strictly (JSON's grammar, every escape); the members
    # come back as pairs in order, so duplicate keys are all kept.
    try:
        obj, end = _DECODER.raw_decode(line, at)
    except json.JSONDecodeError as e:
        # Cut by a log's record limit: the text runs to the end of the line unfinished.
        if e.pos >= len(line.rstrip("\r\n")):
            length = byte_length if byte_length is not None else len(
                line.rstrip("\r\n").encode("utf-8"))
            raise NotAReport(_cut_reason(length - len(line[:at].encode("utf-8"))))
        if _after_leading_zero(line, e.pos):
            raise NotAReport("invalid number")
        raise NotAReport("invalid JSON")
    report = from_pairs(obj)
    # A lone surrogate can only come from a \u escape, which the library never writes.
    if ("\\ud" in line or "\\uD" in line) and (
            _has_lone_surrogate(report[0]) or any(map(_has_lone_surrogate, report[1])) or any(
                isinstance(v, str) and _has_lone_surrogate(v) for v in report[2])):
        raise NotAReport("lone surrogate escape")
    return report, end


# liblog cuts a message that a host logs: the print family formats into a 1,024-byte buffer
# (1,023 bytes of text), and logd takes at most LOGGER_ENTRY_MAX_PAYLOAD, 4,068 bytes, for the
# priority, the tag, the text and two NULs (so 4,065 bytes less the tag's length).
PRINT_LIMIT = 1023
PAYLOAD_LIMIT = 4068


def _cut_reason(length):
    """Why a report that runs unfinished to its line's end was cut, by the bytes it has."""
    if length == PRINT_LIMIT:
        return f"cut at {PRINT_LIMIT:,} bytes (liblog's print limit)"
    if PAYLOAD_LIMIT - 100 <= length <= PAYLOAD_LIMIT - 3:
        return f"cut near {PAYLOAD_LIMIT:,} bytes (logd's payload limit)"
    return "cut short"


def _decode(raw):
    """(text, its length in bytes where that differs from the text's) of a line, or None when it
    is not UTF-8. A stray byte in what a log writes before the report costs only that prefix. A
    log's record limit may cut inside a character: the line then ends in the first bytes of one,
    which are dropped, so that the report reads as cut at that limit."""
    try:
        return raw.decode("utf-8"), None
    except UnicodeDecodeError:
        pass
    body = raw.rstrip(b"\r\n")
    ending = raw[len(body):]  # it stays: it marks the text as running unfinished to it
    byte_length = None
    try:
        body.decode("utf-8")
    except UnicodeDecodeError as e:
        if e.reason == "unexpected end of data" and e.start >= len(body) - 3:
            body, byte_length = body[:e.start], len(body)
    body += ending
    at = body.find(MARKER_BYTES)
    try:
        if byte_length is not None and at < 0:
            return body.decode("utf-8"), byte_length
        if at < 0:
            return None
        return body[:at].decode("utf-8", "replace") + body[at:].decode("utf-8"), byte_length
    except UnicodeDecodeError:
        return None


def _after_leading_zero(line, pos):
    """Whether a parse stopped at `pos` right after a number's leading zero (01, -007), which
    JSON does not allow."""
    if pos < 1 or not line[pos:pos + 1].isdigit() or line[pos - 1] != "0":
        return False
    before = line[:pos - 1].rstrip("-")
    return before.rstrip()[-1:] in (":", ",", "[")


_OBJECTS, _PAIRS, _VALUE, _TS = frozenset({_Object}), frozenset({2}), frozenset({"value"}), \
    frozenset({"ts"})
_INTS, _INTS_OR_STRINGS = frozenset({int}), frozenset({int, str})


def _columns(data, objects=_OBJECTS.issuperset, pairs=_PAIRS.issuperset,
             value=_VALUE.issuperset, ts=_TS.issuperset, ints=_INTS.issuperset,
             ints_or_strings=_INTS_OR_STRINGS.issuperset):
    """The keys, values and timestamps of points in the library's own form, each a tuple,
    taken apart by zip and checked by frozenset in C (no Python step per point); None for any
    other form. (The checks are bound once, as defaults: a line reads them eight times.)"""
    keys, members = zip(*data)
    if not (objects(map(type, members)) and pairs(map(len, members))):
        return None
    firsts, seconds = zip(*members)
    value_names, values = zip(*firsts)
    ts_names, stamps = zip(*seconds)
    # bool and float are not int here: type(), not isinstance().
    if not (value(value_names) and ts(ts_names) and ints(map(type, stamps))
            and ints_or_strings(map(type, values))):
        return None
    return keys, values, stamps


def from_pairs(obj):
    """A report as (event, keys, values, timestamps), the last three tuples of one length."""
    if not (type(obj) is _Object and len(obj) == 2 and obj[0][0] == "event"
            and obj[1][0] == "data" and type(obj[0][1]) is str
            and type(obj[1][1]) is _Object):
        raise NotAReport("not a report object")
    data = obj[1][1]
    if not data:
        return obj[0][1], (), (), ()
    columns = _columns(data)
    if columns is not None:
        _check_times(columns[2])
        return (obj[0][1],) + columns
    # Any other order of a point's two members, or a point that is not one.
    points = []
    for key, member in data:
        names = [name for name, _ in member] if type(member) is _Object else []
        if names.count("value") > 1 or names.count("ts") > 1:
            raise NotAReport("point with value or ts twice")
        if "value" not in names or "ts" not in names:
            raise NotAReport("point without value and ts")
        if len(names) != 2:
            raise NotAReport("point with members other than value and ts")
        fields = dict(member)
        points.append((key, fields["value"], fields["ts"]))
    if not all((type(value) is int or type(value) is str) and type(ts) is int
               for _, value, ts in points):
        raise NotAReport("point without value and ts")
    columns = tuple(zip(*points))
    _check_times(columns[2])
    return (obj[0][1],) + columns


def _check_times(stamps):
    # The library writes int64_t nanoseconds; anything wider cannot be kept with the rest, and
    # neither can two that lie further apart than int64 reaches (their stage's length).
    low, high = min(stamps), max(stamps)
    if low < INT64_MIN or high > INT64_MAX or high - low > INT64_MAX:
        raise NotAReport("timestamp out of range")


# ----- the usual line, read by its shape ---------------------------------------------------
# Reading a report with Python's JSON scanner costs 12 µs a line of the simulated fleet, three
# times all the rest; a line whose shape (its text with every digit written as 0) was seen
# before is read by cutting its numbers out at the shape's offsets, which keeps the million
# lines of the summary within seconds. A shape is trusted only as `_shape_of` says.

# A report's integers, each after a colon, split out of its text.
_NUMBER = re.compile(rb":(-?(?:0|[1-9][0-9]*))")
_PROBE = 10 ** 17  # the k-th number of a probe is _PROBE + k
_ZEROS = bytes.maketrans(b"123456789", b"000000000")


def _taker(items):
    """A function that takes the given items (indices or slices) of a sequence, as a tuple."""
    if len(items) >= 2:
        return itemgetter(*items)
    if items:
        return lambda seq, item=items[0]: (seq[item],)
    return lambda seq: ()


class Shape:
    """How every report of one shape is read: its event, keys and layout, where its numbers
    stand, where its numbers of two digits or more begin (a leading zero there is not JSON),
    the digits outside its numbers (in a key, say), which a report of this shape must repeat,
    and the string values of its points, which are part of the shape."""

    def __init__(self, text, event, keys, layout, numbers, firsts, fixed, strings):
        self.event, self.keys, self.layout, self.strings = event, keys, layout, strings
        self.numbers, self.firsts = _taker(numbers), _taker(firsts)
        self.fixed = _taker(fixed)
        self.fixed_digits = self.fixed(text)
        self.form = (event, keys, layout)


def _shape_of(text):
    """The Shape of `text` (bytes from a report's start to the end of its line), or None when
    the text is not one report whose numbers are all points' values and times, each of at most
    18 digits (so that any number of the shape fits int64).

    The text is read once, as a probe: the same text with distinct numbers in place of its
    own. When every probe number comes back as a point's value or time, no number lies inside a
    string, so a text of the same shape and the same digits outside the numbers differs from
    this one only in the digits of those numbers. Without a leading zero it is just as valid,
    with the same event and keys."""
    parts = _NUMBER.split(text)
    try:
        texts = [t.decode("utf-8") for t in parts[0::2]]
    except UnicodeDecodeError:
        return None
    numbers = parts[1::2]
    if any(len(n) - n.startswith(b"-") > 18 for n in numbers):
        return None
    probe = "".join(t + ":" + str(_PROBE + k) for k, t in enumerate(texts[:-1])) + texts[-1]
    if "\\u" in probe:  # may be a lone surrogate: parse_line's to judge
        return None
    try:
        obj, end = _DECODER.raw_decode(probe, 0)
        event, keys, values, stamps = from_pairs(obj)
    except (ValueError, NotAReport):
        return None
    if probe.find(MARKER, end) >= 0:
        return None
    found = sorted([v for v in values if type(v) is int] + list(stamps))
    if found != list(range(_PROBE, _PROBE + len(numbers))):
        return None
    layout = (tuple(t - _PROBE for t in stamps),
              tuple(v - _PROBE if type(v) is int else None for v in values))
    strings = tuple(v for v in values if type(v) is str)
    spans, at = [], 0  # the byte offsets of each number in the text
    for text_part, number in zip(parts[0::2], numbers):
        at += len(text_part) + 1  # and the colon
        spans.append(slice(at, at + len(number)))
        at += len(number)
    firsts, in_numbers = [], set()
    for span, number in zip(spans, numbers):
        begin = span.start + number.startswith(b"-")
        if span.stop - begin >= 2:
            firsts.append(begin)
        in_numbers.update(range(begin, span.stop))
    fixed = [i for i, byte in enumerate(text) if 48 <= byte <= 57 and i not in in_numbers]
    return Shape(text, event, keys, layout, spans, firsts, fixed, strings)


def _is_utf8(data):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:  # the reason is found by the whole read
        return False


def _library_layout(values):
    """The layout of a report read whole: its numbers in the library's order, each point's
    value when it is an int64, then its time."""
    stamps, columns, n = [], [], 0
    for value in values:
        if type(value) is int and INT64_MIN <= value <= INT64_MAX:
            columns.append(n)
            n += 1
        else:
            columns.append(None)
        stamps.append(n)
        n += 1
    return (tuple(stamps), tuple(columns))


class Block:
    """Reports of one form (event, keys, layout) from one source, in input order: `index`,
    their numbers in the whole input (from 1), and `numbers`, one row of int64 per report.
    The layout gives, per point, the column of its time and the column of its value (None for
    a value that is not an int64: a string, found in `objects`)."""

    __slots__ = ("event", "keys", "layout", "source", "index", "numbers", "objects")

    def __init__(self, form, source, index, numbers, objects):
        self.event, self.keys, self.layout = form
        self.source, self.index, self.numbers = source, index, numbers
        self.objects = objects  # per report, the values that are not int64, in point order

    def __len__(self):
        return len(self.index)

    def stamps(self):
        """The points' times, one row per report."""
        return self.numbers[:, list(self.layout[0])]

    def value_columns(self):
        """Per point, its values down the reports: an int64 numpy column, or a list."""
        out, k = [], 0
        objects = list(zip(*self.objects)) if self.objects and self.objects[0] else []
        for column in self.layout[1]:
            if column is None:
                out.append(list(objects[k]))
                k += 1
            else:
                out.append(np.ascontiguousarray(self.numbers[:, column]))
        return out


class Capture:
    """Reads captures line by line and hands their reports, in blocks of at most CHUNK lines'
    worth, to each consumer's `blocks(list)`; counts the lines, the reports and the text that
    held no report, by reason."""

    CHUNK = 1 << 15
    # Shapes kept at most, and the longest report read by its shape, so that odd input cannot
    # grow the memory (16 MiB of shapes at most); longer reports are read whole.
    MAX_SHAPES = 4096
    MAX_SHAPE_LENGTH = 4096

    def __init__(self, consumers=()):
        self.consumers = list(consumers)
        self.lines = 0
        self.reports = 0
        self.skipped = {}
        self.shapes = {}  # a report's shape -> its Shape, or None
        # The forms of the reports read by their shape, each with its string values (so that a
        # line adds only its numbers): (event, keys, layout, strings) -> slot, and per slot the
        # form and its reports' numbers as decimal text, which numpy reads in bulk.
        self.slots, self.forms, self.texts = {}, [], []
        # The forms of reports read whole -> their numbers, string values and places in order.
        self.whole = {}
        self.order = array("l")  # the slot of each report since the last flush; -1: read whole
        self.source = "-"

    def _new_shape(self, text):
        """The Shape of a text not seen before, kept while there is room, or None."""
        if len(self.shapes) >= self.MAX_SHAPES:
            return None
        shape = self.shapes[text.translate(_ZEROS)] = _shape_of(text)
        if shape is not None:
            form = shape.form + (shape.strings,)
            slot = self.slots.get(form)
            if slot is None:
                slot = self.slots[form] = len(self.forms)
                self.forms.append(form)
                self.texts.append([])
            shape.slot, shape.keep = slot, self.texts[slot].append
        return shape

    def feed(self, stream, source="-"):
        """Reads the lines of `stream` (bytes each) as coming from `source`."""
        self.source = source
        shapes, order, zeros, marker = self.shapes, self.order, _ZEROS, MARKER_BYTES
        longest, chunk = self.MAX_SHAPE_LENGTH, self.CHUNK - 1
        lines = self.lines
        try:
            for raw in stream:
                if lines & chunk == 0 and lines:
                    self.lines = lines
                    self.flush()
                lines += 1
                # The usual line, a report whose shape has been seen, is read by its numbers
                # alone. Its bytes are those of a line already decoded, but for their digits,
                # so only what stands before the report is decoded here.
                at = raw.find(marker)
                if 0 <= at and len(raw) - at <= longest:
                    text = raw[at:] if at else raw
                    shape = shapes.get(text.translate(zeros), False)
                    if shape is False:
                        shape = self._new_shape(text)
                    if (shape is not None and 48 not in shape.firsts(text)  # 48: "0"
                            and shape.fixed(text) == shape.fixed_digits
                            and (not at or _is_utf8(raw[:at]))):
                        order.append(shape.slot)
                        shape.keep(b",".join(shape.numbers(text)))
                        continue
                self._read_whole(raw)
        finally:
            self.lines = lines
        self.flush()

    def _read_whole(self, raw):
        """Reads a line by Python's JSON scanner: any line but the usual."""
        decoded = _decode(raw)
        if decoded is None:
            self._skip("not UTF-8")
            return
        line, byte_length = decoded
        at = line.find(MARKER)
        # Else one report is read without parse_line's bookkeeping; anything else (an error, a
        # second report, a \u escape that may be a lone surrogate) is read again by
        # parse_line, which gives the reasons.
        if at >= 0 and "\\u" not in line and len(line) < _MANY_POINTS_LINE:
            try:
                obj, end = _DECODER.raw_decode(line, at)
                report = from_pairs(obj)
            except (ValueError, NotAReport):
                report = None
            if report is not None and line.find(MARKER, end) < 0:
                self._add(report)
                return
        try:
            found, reasons = parse_line(line, byte_length)
        except NotAReport as e:
            self._skip(e.args[0])
            return
        for reason in reasons:  # beside a report on the same line
            self._skip(reason)
        for report in found:
            self._add(report)

    def _add(self, report):
        """Keeps a report read whole."""
        event, keys, values, stamps = report
        layout = _library_layout(values)
        form = (event, keys, layout)
        pending = self.whole.get(form)
        if pending is None:
            pending = self.whole[form] = (array("q"), [], array("l"))
        numbers, strings = [], []
        for value, stamp, column in zip(values, stamps, layout[1]):
            if column is None:
                strings.append(value)
            else:
                numbers.append(value)
            numbers.append(stamp)
        pending[0].extend(numbers)
        pending[1].append(tuple(strings))
        pending[2].append(len(self.order))
        self.order.append(-1)

    def _skip(self, reason):
        self.skipped[reason] = self.skipped.get(reason, 0) + 1

    def flush(self):
        """Hands the reports read since the last flush to the consumers, in blocks."""
        if not self.order:
            return
        order = np.frombuffer(self.order, dtype=np.int_).copy()  # the array is cleared below
        first = self.reports + 1
        blocks = []
        by_slot = np.argsort(order, kind="stable")  # each slot's reports together, in order
        slots, starts = np.unique(order[by_slot], return_index=True)
        ends = starts[1:].tolist() + [len(order)]
        for slot, start, end in zip(slots.tolist(), starts.tolist(), ends):
            if slot < 0:
                continue
            event, keys, layout, strings = self.forms[slot]
            index = by_slot[start:end] + first
            if layout[0]:
                numbers = np.fromstring(b",".join(self.texts[slot]), dtype=np.int64, sep=",")
            else:  # reports without a point
                numbers = np.empty((len(index), 0), dtype=np.int64)
            blocks.append(Block((event, keys, layout), self.source, index,
                                numbers.reshape(len(index), -1), [strings] * len(index)))
            self.texts[slot].clear()  # in place: its shapes keep appending to it
        for form, (numbers, strings, at) in self.whole.items():
            index = np.frombuffer(at, dtype=np.int_) + first
            numbers = np.frombuffer(numbers, dtype=np.int64)
            blocks.append(Block(form, self.source, index, numbers.reshape(len(index), -1),
                                strings))
        self.reports += len(order)
        del self.order[:]  # in place, as feed holds it
        self.whole = {}
        for consumer in self.consumers:
            consumer.blocks(blocks)


GZIP_MAGIC = b"\x1f\x8b"


# Compressed formats a capture may come in that are not read through, by their magic bytes:
# each named with the command that unpacks it.
COMPRESSED = ((b"\xfd7zXZ\x00", "xz", "xz -dc"), (b"BZh", "bzip2", "bzip2 -dc"),
              (b"\x28\xb5\x2f\xfd", "zstd", "zstd -dc"))

# The tool's own outputs, by how each begins: a folder that holds last run's exports beside the
# captures skips them.
OWN_OUTPUTS = ((b"\x89PNG\r\n\x1a\n", "a picture (PNG)"), (b"<?xml", "a picture (SVG)"),
               (b"<svg", "a picture (SVG)"),
               (b'{"displayTimeUnit":', "fpa_report.py's trace (--trace)"),
               (b"event,report,stage,", "fpa_report.py's CSV (--csv)"),
               (b'{"inputs":', "fpa_report.py's summary (--json)"),
               (b'{"verdict":', "fpa_report.py's comparison (--json)"))


def compressed(head):
    """(format, the command that unpacks it) of a file that starts with `head`, or None."""
    for magic, name, command in COMPRESSED:
        if head.startswith(magic):
            return name, command
    return None


def not_a_capture(path):
    """Why a file found in a folder or by a glob is not read as a capture (None: it is one):
    a capture is text or gzip, told by its content, as any input is."""
    if os.path.islink(path) and not os.path.exists(path):
        return "a dangling link"
    if os.path.isdir(path):
        return "a folder (its files are not read)"
    if not os.path.isfile(path):
        return "not a regular file"
    try:
        with open(path, "rb") as f:
            head = f.read(4096)
    except OSError as e:
        return f"cannot read it ({e.strerror or e})"
    if not head:
        return "empty"
    packed = compressed(head)
    if packed:
        return f"{packed[0]}-compressed: unpack it first ({packed[1]} FILE > FILE.txt)"
    for begin, what in OWN_OUTPUTS:
        if head.startswith(begin):
            return what
    if head[:2] != GZIP_MAGIC and b"\0" in head:
        return "binary, not text or gzip"
    return None


def _open(path):
    """The file's lines as bytes; a gzipped file (told by its magic bytes) is read through. A
    capture packed in another format is refused in one line that says how to unpack it."""
    f = open(path, "rb")
    head = f.peek(8)[:8]
    if head[:2] == GZIP_MAGIC:
        return gzip.open(f)
    packed = compressed(head)
    if packed:
        f.close()
        raise Unusable(f"{path}: {packed[0]}-compressed, which is not read through: "
                       f"{packed[1]} {path} | fpa_report.py (or unpack it first)")
    return f


def read(paths, consumers=()):
    """Reads the files (or standard input: "-" or none) as one capture; raises Unusable for an
    input it cannot read through."""
    capture = Capture(consumers)
    for path in paths or ["-"]:
        name = "standard input" if path == "-" else path
        try:
            if path == "-":
                stdin = sys.stdin.buffer
                # A terminal's end of input (Ctrl-D) ends one read only: no peek for gzip there.
                head = b"" if stdin.isatty() else stdin.peek(8)[:8]
                packed = compressed(head)
                if packed:
                    raise Unusable(f"standard input: {packed[0]}-compressed, which is not read "
                                   f"through: pipe it through {packed[1]} first")
                capture.feed(gzip.open(stdin) if head[:2] == GZIP_MAGIC else stdin, path)
            else:
                with _open(path) as f:
                    capture.feed(f, path)
        except (EOFError, gzip.BadGzipFile, zlib.error) as e:
            raise Unusable(f"{name}: a truncated or corrupt gzip file ({e or 'cut short'})")
        except OSError as e:
            raise Unusable(f"{name}: cannot read it ({e.strerror or e})")
    return capture
