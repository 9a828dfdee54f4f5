"""Columns of numbers made text at once."""
import numpy as np
import pytest

from . import textcolumns


def _text(rows):
    return [bytes(r[r != textcolumns.PAD]).decode() for r in rows]


@pytest.mark.parametrize("value, as_integer, as_ms", [
    (0, "0", "0.0"),
    (7, "7", "0.000007"),
    (-7, "-7", "-0.000007"),
    (6_455_023, "6455023", "6.455023"),
    (-500_000, "-500000", "-0.5"),
    (12_000_000, "12000000", "12.0"),
    (10 ** 15 + 1, "1000000000000001", "1000000000.000001"),
    (2 ** 63 - 1, "9223372036854775807", "9223372036854.775807"),
    (-2 ** 63 + 1, "-9223372036854775807", "-9223372036854.775807"),
])
def test_numbers_are_written_exactly(value, as_integer, as_ms):
    # Among other widths in one column, as a block formats them: exact to the nanosecond,
    # which float() reads back as the nanoseconds divided by a million.
    column = np.array([value, 1, -123456789, 0], dtype=np.int64)
    assert _text(textcolumns.integers(column, 44))[0] == as_integer + ","
    assert _text(textcolumns.decimals(column, 6, 44))[0] == as_ms + ","
    assert float(as_ms) == value / 1e6
    assert _text(textcolumns.integers(np.array([-2 ** 63]), 10)) == ["-9223372036854775808\n"]


def test_microseconds_and_text_tables_side_by_side():
    # Three decimals (the trace's microseconds), and the tables' texts beside digits, padding
    # dropped only at the end.
    stamps = np.array([5_000_000_000, 6_455_023, -1, 1000], dtype=np.int64)
    assert _text(textcolumns.decimals(stamps, 3, 44)) == [
        "5000000.0,", "6455.023,", "-0.001,", "1.0,"]
    table = textcolumns.Table()
    ids = np.array([table.id(b'"a"'), table.id(b'"success"'), table.id(b'"a"'), 0])
    is_int = np.array([False, False, True, True])
    ints = np.array([0, 0, -42, 7], dtype=np.int64)
    rows = textcolumns.values(is_int, ints, table, ids)
    assert textcolumns.joined([rows, textcolumns.constant(b"\n", 4)]) == \
        b'"a"\n"success"\n-42\n7\n'
