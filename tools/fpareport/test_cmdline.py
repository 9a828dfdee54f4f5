"""The command line: what it refuses, and its exit status."""
import pytest

from ._testing import report, run_tool


@pytest.mark.parametrize("args", [
    ["missing.txt"],
    ["{dir}"],
    ["--compare", "{file}", "{file}", "{file}"],
    ["--compare", "{file}", "{file}", "--trace", "{dir}/t.json"],
    ["--plot", "{file}", "{file}"],
], ids=["MissingFile", "Directory", "CompareThree", "CompareTrace", "PlotIntoAFile"])
def test_unusable_arguments_fail_at_once_in_one_line(tmp_path, args):
    path = tmp_path / "in.txt"
    path.write_text(report("bootInfo", [("openHalTime", 1, 0)]) + "\n")
    done = run_tool(*[a.format(dir=tmp_path, file=path) for a in args])
    assert done.returncode == 2
    assert done.stdout == ""  # nothing was analysed
    lines = done.stderr.strip().splitlines()  # the usage, then one error line
    assert lines[-1].startswith("fpa_report.py: error: ") and done.stderr.count("error") == 1
    assert "Traceback" not in done.stderr


def _gzip_cut_short(path):
    import gzip
    whole = gzip.compress((report("bootInfo", [("openHalTime", 1, 0)]) + "\n").encode() * 200)
    path.write_bytes(whole[:len(whole) // 2])


# A CI gate reads 0 as a clean run and, for --compare, 1 as a change found: an input or output
# the run cannot use is neither, so it ends with 2 and one line naming it, never a traceback.
@pytest.mark.parametrize("make, args", [
    (_gzip_cut_short, ["{file}"]),
    (lambda p: p.write_bytes(b"\x1f\x8b" + b"not a gzip stream at all" * 10), ["{file}"]),
    (lambda p: p.write_bytes(b""), ["{file}"]),
    (lambda p: p.write_bytes(bytes(range(256)) * 40), ["{file}"]),
    (_gzip_cut_short, ["--compare", "{good}", "{file}"]),
    (lambda p: p.write_bytes(b""), ["--compare", "{file}", "{good}"]),
    (None, ["--trace", "{dir}/no/such/folder/t.json", "{good}"]),
    (None, ["--csv", "/proc/fpa_report_test.csv", "{good}"]),
    (None, ["--plot", "/proc/fpa_report_test", "{good}"]),
], ids=["TruncatedGzip", "CorruptGzip", "EmptyFile", "BinaryGarbage", "CompareTruncatedGzip",
        "CompareEmptySide", "TraceIntoAMissingFolder", "CsvIntoProc", "PlotIntoProc"])
def test_inputs_and_outputs_it_cannot_use_exit_2_with_one_line(tmp_path, make, args):
    good = tmp_path / "good.txt"
    good.write_text("".join(report("bootInfo", [("openHalTime", 1, 0), ("addServiceTime", 1, i)])
                            + "\n" for i in range(30)))
    bad = tmp_path / "bad.bin"
    if make:
        make(bad)
    done = run_tool(*[a.format(dir=tmp_path, file=bad, good=good) for a in args])
    assert done.returncode == 2, done.stderr
    assert "Traceback" not in done.stderr
    assert done.stdout == ""  # nothing was analysed, or nothing printed before the failure
    # One line names what is unusable (an unusable argument comes after argparse's usage).
    named = str(bad) if make else args[1].format(dir=tmp_path)
    assert named in done.stderr.strip().splitlines()[-1]
