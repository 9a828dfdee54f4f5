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


def _capture(tmp_path, lines=30):
    path = tmp_path / "in.txt"
    path.write_text("".join(report("bootInfo", [("openHalTime", 1, 0), ("addServiceTime", 1, i)])
                            + "\n" for i in range(lines)))
    return path


# An output that is an input, by any spelling or link, would empty it before it is read.
@pytest.mark.parametrize("spell", [
    lambda p: p,
    lambda p: p.parent / "." / p.name,
    lambda p: (p.parent / "hard").hardlink_to(p) or p.parent / "hard",
    lambda p: (p.parent / "soft").symlink_to(p) or p.parent / "soft",
], ids=["SamePath", "OtherSpelling", "HardLink", "SymbolicLink"])
@pytest.mark.parametrize("option", ["--csv", "--trace"])
def test_an_output_that_is_an_input_is_refused_and_the_input_kept(tmp_path, spell, option):
    path = _capture(tmp_path)
    before = path.read_bytes()
    done = run_tool(option, spell(path), path)
    assert done.returncode == 2 and "Traceback" not in done.stderr
    assert done.stderr.count("\n") == 1 and "is also the input" in done.stderr
    assert path.read_bytes() == before


# A failed run leaves an existing output as it was and makes no new one; nothing of the run's
# temporary files stays beside it.
@pytest.mark.parametrize("existing", [None, b"the last run's\n"], ids=["New", "Existing"])
def test_a_failed_run_leaves_no_partial_file(tmp_path, existing):
    import gzip
    good = _capture(tmp_path, 3000)
    cut = tmp_path / "cut.txt.gz"
    whole = gzip.compress(good.read_bytes())
    cut.write_bytes(whole[:len(whole) // 2])
    out = tmp_path / "out.csv"
    if existing:
        out.write_bytes(existing)
    done = run_tool("--csv", out, "--trace", tmp_path / "t.json.gz", cut)
    assert done.returncode == 2, done.stderr
    assert (out.read_bytes() if out.exists() else None) == existing
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        ["in.txt", "cut.txt.gz"] + (["out.csv"] if existing else []))


# Where the bytes cannot go: one line, exit 2, no traceback (a CI gate reads 1 as "flagged").
@pytest.mark.parametrize("args, stdout", [
    (["--csv", "/dev/full"], None),
    (["--trace", "/dev/full"], None),
    ([], "/dev/full"),
    (["--csv", "-"], "/dev/full"),
    ([], "closed"),
], ids=["CsvOnAFullDisk", "TraceOnAFullDisk", "SummaryOnAFullDisk", "CsvToAFullStdout",
        "ClosedStdout"])
def test_outputs_that_cannot_be_written_end_in_one_line(tmp_path, args, stdout):
    import os
    import subprocess
    import sys
    from ._testing import TOOL
    path = _capture(tmp_path)
    target = subprocess.DEVNULL
    if stdout == "/dev/full":
        target = open("/dev/full", "w")
    done = subprocess.run([sys.executable, TOOL, *args, str(path)], stdout=target,
                          stderr=subprocess.PIPE, text=True,
                          preexec_fn=(lambda: os.close(1)) if stdout == "closed" else None)
    assert done.returncode == 2, done.stderr
    assert done.stderr.count("\n") == 1 and "Traceback" not in done.stderr, done.stderr


def test_a_reader_that_goes_away_ends_the_run_in_one_line(tmp_path):
    import subprocess
    import sys
    from ._testing import TOOL
    path = _capture(tmp_path, 20000)  # a CSV well past a pipe's buffer
    tool = subprocess.Popen([sys.executable, TOOL, "--csv", "-", str(path)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    tool.stdout.read(10)
    tool.stdout.close()
    err = tool.stderr.read().decode()
    assert tool.wait(timeout=60) == 2
    assert err.count("\n") == 1 and "broken pipe" in err.lower(), err


def test_ctrl_c_exits_130_in_one_line_and_leaves_no_partial_file(tmp_path):
    import signal
    import subprocess
    import sys
    import time
    from ._testing import TOOL
    out = tmp_path / "out.csv"
    # Reads standard input that never ends, so the interruption finds it mid-run.
    tool = subprocess.Popen([sys.executable, TOOL, "--csv", str(out), "--trace",
                             str(tmp_path / "t.json.gz")], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    tool.stdin.write((report("bootInfo", [("openHalTime", 1, 0), ("addServiceTime", 1, 5)])
                      + "\n").encode() * 1000)
    tool.stdin.flush()
    deadline = time.monotonic() + 30
    while not any(p.suffix == ".part" for p in tmp_path.iterdir()):  # it is writing
        assert time.monotonic() < deadline
        time.sleep(0.05)
    tool.send_signal(signal.SIGINT)
    out_text, err = tool.communicate(timeout=60)
    assert tool.returncode == 130
    assert err.decode().count("\n") == 1 and "Traceback" not in err.decode()
    assert list(tmp_path.iterdir()) == []


# Options that would make an empty or meaningless trace: refused in one line that points at
# --help.
@pytest.mark.parametrize("args", [
    ["--trace-window", "5", "1"],
    ["--trace-window", "nan", "1"],
    ["--trace-limit", "-1"],
    ["--trace-limit", "0"],
    ["--trace-events", "noSuchEvent"],
    ["--trace-events", "bootInfo,"],
], ids=["WindowBackwards", "WindowNotANumber", "NegativeLimit", "ZeroLimit", "UnknownEvent",
        "EmptyEventName"])
def test_trace_options_that_narrow_to_nothing_are_refused(tmp_path, args):
    path = _capture(tmp_path)
    done = run_tool("--trace", tmp_path / "t.json", *args, path)
    assert done.returncode == 2 and done.stdout == ""
    assert done.stderr.count("\n") == 1 and "(see fpa_report.py --help)" in done.stderr
    assert not (tmp_path / "t.json").exists()


def _without(tmp_path, module):
    """An environment whose Python cannot import `module`."""
    import os
    shadow = tmp_path / "shadow" / module
    shadow.mkdir(parents=True)
    (shadow / "__init__.py").write_text(f"raise ImportError('no {module} here')\n")
    return dict(os.environ, PYTHONPATH=str(tmp_path / "shadow"))


@pytest.mark.parametrize("module, args, package", [
    ("numpy", [], "python3-numpy"),
    ("scipy", ["--compare", "{file}"], "python3-scipy"),
    ("matplotlib", ["--plot", "{dir}/plots"], "python3-matplotlib"),
], ids=["Numpy", "ScipyForCompare", "MatplotlibForPlot"])
def test_a_missing_module_is_named_before_any_work(tmp_path, module, args, package):
    import subprocess
    import sys
    from ._testing import TOOL
    path = _capture(tmp_path)
    env = _without(tmp_path, module)
    run = [sys.executable, TOOL, *[a.format(file=path, dir=tmp_path) for a in args], str(path)]
    done = subprocess.run(run, capture_output=True, text=True, env=env)
    assert done.returncode == 2 and done.stdout == "", done.stderr
    assert done.stderr.count("\n") == 1 and f"apt-get install {package}" in done.stderr
    assert not (tmp_path / "plots").exists()
    helped = subprocess.run([sys.executable, TOOL, "--help"], capture_output=True, text=True,
                            env=env)
    assert helped.returncode == 0 and "exit status:" in helped.stdout


def test_an_old_python_is_told_in_one_line():
    import subprocess
    import sys
    from ._testing import TOOL
    fake = ("import runpy, sys; sys.version_info = (3, 9, 2, 'final', 0); "
            f"runpy.run_path({TOOL!r}, run_name='__main__')")
    done = subprocess.run([sys.executable, "-c", fake], capture_output=True, text=True)
    assert done.returncode == 2 and done.stderr.count("\n") == 1
    assert "needs Python 3.11" in done.stderr


def test_version_module_form_and_quiet(tmp_path):
    import re
    import subprocess
    import sys
    from ._testing import ROOT
    with open(f"{ROOT}/CMakeLists.txt") as f:
        version = re.search(r"project\(FingerprintAnalysis VERSION (\S+)", f.read()).group(1)
    done = run_tool("--version")
    assert done.returncode == 0 and done.stdout.strip() == f"fpa_report.py {version}"
    path = _capture(tmp_path)
    as_module = subprocess.run([sys.executable, "-m", "fpareport", str(path)], cwd=f"{ROOT}/tools",
                               capture_output=True, text=True)
    assert as_module.returncode == 0 and as_module.stdout == run_tool(path).stdout
    loud = run_tool("--plot", tmp_path / "p", path)
    quiet = run_tool("--quiet", "--plot", tmp_path / "q", path)
    assert loud.returncode == quiet.returncode == 0
    assert "wrote" in loud.stderr and quiet.stderr == ""


def test_a_terminal_with_no_input_is_told_what_is_read():
    import os
    import pty
    import select
    import signal
    import sys
    import time
    from ._testing import TOOL
    pid, fd = pty.fork()
    if pid == 0:  # the tool, on a terminal
        os.execv(sys.executable, [sys.executable, TOOL])
    seen, sent, deadline = b"", False, time.monotonic() + 30  # never waits past it
    try:
        while time.monotonic() < deadline:
            if not select.select([fd], [], [], 0.2)[0]:
                continue
            try:
                chunk = os.read(fd, 1024)
            except OSError:  # the tool ended and closed the terminal
                break
            if not chunk:
                break
            seen += chunk
            if b"Ctrl-D" in seen and not sent:
                os.write(fd, b"\x04")  # one end of input ends it: no report, exit 2
                sent = True
    finally:
        if time.monotonic() >= deadline:
            os.kill(pid, signal.SIGKILL)
        _, status = os.waitpid(pid, 0)
    assert b"reading report lines from the terminal" in seen
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 2, seen


def test_an_input_of_skipped_lines_alone_says_why(tmp_path):
    path = tmp_path / "many.txt"
    path.write_text(report("bootInfo", [(f"k{i}", i, i) for i in range(20_001)]) + "\n")
    done = run_tool(path)
    assert done.returncode == 2 and done.stderr.count("\n") == 1
    assert "no report line in the input (1 more than 10,000 points)" in done.stderr


# Two outputs that name one file, however spelled, whether it exists yet or not: the second
# would be written over the first, so the run is refused before anything is written.
@pytest.mark.parametrize("exists", [False, True], ids=["New", "Existing"])
@pytest.mark.parametrize("spell", [
    lambda d: ("out", "./out"),
    lambda d: (str(d / "out"), str(d / "sub" / ".." / "out")),
    lambda d: ((d / "link").symlink_to(d / "out") or str(d / "link"), "out"),
], ids=["DotSlash", "DotDot", "SymbolicLink"])
def test_two_outputs_naming_one_file_are_refused(tmp_path, spell, exists):
    import subprocess
    import sys
    from ._testing import TOOL
    (tmp_path / "sub").mkdir()
    path = _capture(tmp_path)
    if exists:
        (tmp_path / "out").write_bytes(b"old\n")
    csv, trace = spell(tmp_path)
    done = subprocess.run([sys.executable, TOOL, "--csv", csv, "--trace", trace, str(path)],
                          capture_output=True, text=True, cwd=tmp_path)
    assert done.returncode == 2, done.stderr
    assert "is also the output of --" in done.stderr and done.stderr.count("\n") == 1
    assert (tmp_path / "out").exists() == exists


# SIGTERM (timeout, a CI's cancel) and SIGHUP (a closed terminal) end the run as Ctrl-C does:
# no part file, the old output as it was, 143 and 129, and no traceback.
@pytest.mark.parametrize("signum, status", [(15, 143), (1, 129)], ids=["SIGTERM", "SIGHUP"])
def test_a_terminated_run_leaves_no_part_file(tmp_path, signum, status):
    import subprocess
    import sys
    import time
    from ._testing import TOOL
    big = tmp_path / "big.txt"
    line = (report("bootInfo", [("openHalTime", 1, 0), ("addServiceTime", 1, 5)]) + "\n")
    big.write_text(line * 400000)
    out = tmp_path / "out.csv"
    out.write_bytes(b"the last run's\n")
    proc = subprocess.Popen([sys.executable, TOOL, "--csv", str(out), str(big)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # Until the part file is there: the run is writing.
    deadline = time.monotonic() + 20
    while not any(p.name.endswith(".part") for p in tmp_path.iterdir()):
        assert proc.poll() is None and time.monotonic() < deadline, "no part file appeared"
        time.sleep(0.01)
    proc.send_signal(signum)
    stdout, stderr = proc.communicate(timeout=30)
    assert proc.returncode == status, stderr
    assert b"Traceback" not in stderr and stderr.count(b"\n") == 1
    assert out.read_bytes() == b"the last run's\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["big.txt", "out.csv"]


# A Python without numpy: every mode says so in one line, exit 2 (a gate reads 1 as flagged).
@pytest.mark.parametrize("args", [
    [], ["--json"], ["--csv", "{dir}/o.csv"], ["--trace", "{dir}/t.json"], ["--plot", "{dir}/p"],
    ["--compare", "{dir}", "{file}"], ["--compare", "{file}", "{file}"],
], ids=["Summary", "Json", "Csv", "Trace", "Plot", "CompareFolder", "CompareFiles"])
def test_a_missing_module_is_one_line_in_every_mode(tmp_path, args):
    import os
    import subprocess
    import sys
    from ._testing import TOOL
    fake = tmp_path / "fake"
    (fake / "numpy").mkdir(parents=True)
    (fake / "numpy" / "__init__.py").write_text("raise ImportError('no numpy here')\n")
    path = _capture(tmp_path)
    env = dict(os.environ, PYTHONPATH=str(fake))
    done = subprocess.run([sys.executable, TOOL] + [a.format(dir=tmp_path, file=path)
                                                    for a in args] + ([] if "--compare" in args
                                                                      else [str(path)]),
                          capture_output=True, text=True, env=env)
    assert done.returncode == 2, done.stderr
    assert "Traceback" not in done.stderr and done.stderr.count("\n") == 1
    assert "numpy" in done.stderr and "apt-get install python3-numpy" in done.stderr


@pytest.mark.parametrize("args", [["--csv", ""], ["--csv="], ["--trace", ""], ["--plot", " "]],
                         ids=["Csv", "CsvEquals", "Trace", "Plot"])
def test_an_empty_output_path_is_a_usage_error(tmp_path, args):
    done = run_tool(*args, _capture(tmp_path))
    assert done.returncode == 2 and "an empty path" in done.stderr
    assert done.stdout == ""


# A picture that cannot be written (a full disk; here a file size limit) leaves no half-written
# file, and the line names the picture, not standard output.
def test_a_plot_that_cannot_be_written_names_its_file(tmp_path):
    import resource
    import signal
    import subprocess
    import sys
    from ._testing import TOOL

    def small_files():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (8000, 8000))
    pictures = tmp_path / "p"
    done = subprocess.run([sys.executable, TOOL, "--plot", str(pictures), str(_capture(tmp_path))],
                          capture_output=True, text=True, preexec_fn=small_files)
    assert done.returncode == 2, done.stderr
    last = done.stderr.strip().splitlines()[-1]
    assert "--plot " + str(pictures) in last and "standard output" not in last
    assert not [p for p in pictures.iterdir() if p.name.endswith(".part")]
    for picture in pictures.iterdir():  # whole, or not there
        assert picture.stat().st_size > 0 and picture.read_bytes()[-6:].strip().endswith(
            b"</svg>" if picture.suffix == ".svg" else b"\xaeB`\x82")


# stdout and stderr on one pipe whose reader left (... 2>&1 | head): exit 2, as documented.
@pytest.mark.parametrize("args", [[], ["--json"]], ids=["Summary", "Json"])
def test_a_shared_pipe_whose_reader_left_exits_2(tmp_path, args):
    import os
    import subprocess
    import sys
    from ._testing import TOOL
    read, write = os.pipe()
    os.close(read)
    done = subprocess.run([sys.executable, TOOL, *args, str(_capture(tmp_path))], stdout=write,
                          stderr=write)
    os.close(write)
    assert done.returncode == 2


# An output that is a symbolic link is written through it: the link stays, the file it names
# gets the new text and keeps its mode.
@pytest.mark.parametrize("option", ["--csv", "--trace"])
def test_an_output_link_is_written_through(tmp_path, option):
    import os
    target = tmp_path / "real.out"
    target.write_bytes(b"old\n")
    os.chmod(target, 0o640)
    link = tmp_path / "link.out"
    link.symlink_to(target)
    done = run_tool(option, link, _capture(tmp_path))
    assert done.returncode == 0, done.stderr
    assert link.is_symlink() and os.readlink(link) == str(target)
    assert target.read_bytes() != b"old\n" and (target.stat().st_mode & 0o777) == 0o640
    assert not [p for p in tmp_path.iterdir() if p.name.endswith(".part")]
