"""The CSV export: its rows as pandas and SQL read them, and the README's query."""
import csv
import io
import json
import os
import re
import shutil
import math
import sqlite3
import subprocess
import sys
import tempfile

import pytest

from . import csvreport, results
from ._testing import MS, ROOT, figures_run, report, run_tool


def test_odd_values_and_names_come_back_as_they_were(tmp_path):
    # Strings that need quoting, an empty string, an int wider than int64, negative and equal
    # stamps, a report read whole beside ones read by their shape: csv and pandas read each
    # field back as written.
    odd = [("a,b", 'say "hi"', -5 * MS), ("line\nbreak", "", -5 * MS), ("c", 2 ** 64, 0),
           ("d", "é ü", 3)]
    lines = [report("bootInfo", [("openHalTime", 1, 0), ("addServiceTime", 2, 5 * MS)]),
             report("odd, event", odd),
             report("bootInfo", [("openHalTime", 3, 10), ("addServiceTime", 4, 20)])]
    inp = tmp_path / "in.txt"
    inp.write_text("\n".join(lines) + "\n")
    table = tmp_path / "t.csv"
    done = run_tool("--csv", table, inp)
    assert done.returncode == 0, done.stderr
    rows = list(csv.DictReader(open(table, newline="", encoding="utf-8")))
    assert [(r["event"], r["report"], r["stage"], r["from_value"], r["to_value"],
             r["start_ms"], r["duration_ms"]) for r in rows] == [
        ("bootInfo", "1", "openHalTime -> addServiceTime", "1", "2", "0.0", "5.0"),
        ("odd, event", "2", 'a,b -> line\nbreak', 'say "hi"', "", "0.0", "0.0"),
        ("odd, event", "2", "line\nbreak -> c", "", str(2 ** 64), "0.0", "5.0"),
        ("odd, event", "2", "c -> d", str(2 ** 64), "é ü", "5.0", "0.000003"),
        ("bootInfo", "3", "openHalTime -> addServiceTime", "3", "4", "0.0", "0.00001")]
    assert '"",' in open(table, encoding="utf-8").read()  # an empty string, not a NULL
    pandas = pytest.importorskip("pandas")
    frame = pandas.read_csv(table)
    assert list(frame.columns) == list(csvreport.COLUMNS)
    assert frame["report_start_ns"].tolist() == [0, -5 * MS, -5 * MS, -5 * MS, 10]


def test_rows_are_in_input_order_across_chunks_and_batches(monkeypatch):
    # Reports of several forms interleaved, cut into small chunks and small batches: every row
    # in input order, each equal to what the report's own JSON says.
    monkeypatch.setattr(csvreport.CsvExport, "BATCH", 256 * 5)
    monkeypatch.setattr(results.capture.Capture, "CHUNK", 16)
    lines = []
    for i in range(300):
        points = [("down", i, 1000 * i), ("match", ("success", "fail", 7)[i % 3], 1000 * i + 5)]
        points += [("exit", -i, 1000 * i + 9 + i)] * (i % 2)
        lines.append(report(("unlock", "boot")[i % 2 and i % 5 == 0], points))
    out = io.BytesIO()
    read = results.capture.Capture([csvreport.CsvExport(out)])
    read.feed([(line + "\n").encode() for line in lines], "in.txt")
    rows = list(csv.reader(io.StringIO(out.getvalue().decode())))[1:]
    expected = []
    for n, line in enumerate(lines, 1):
        r = json.loads(line)
        points = [(k, dict(p)["value"], dict(p)["ts"]) for k, p in _pairs(line)]
        for (k1, v1, t1), (k2, v2, t2) in zip(points, points[1:]):
            expected.append([r["event"], str(n), f"{k1} -> {k2}", str((t1 - points[0][2]) / 1e6),
                             str((t2 - t1) / 1e6), "in.txt", str(points[0][2]), str(t1), str(v1),
                             str(v2)])
    assert [[row[0], row[1], row[2], str(float(row[3])), str(float(row[4]))] + row[5:]
            for row in rows] == expected


def _pairs(line):
    """A report's points in order, duplicates kept."""
    return json.loads(line, object_pairs_hook=lambda pairs: pairs)[1][1]


# ----- the README's query ------------------------------------------------------------------

def _readme_query():
    text = open(os.path.join(ROOT, "tools", "README.md"), encoding="utf-8").read()
    return re.search(r"```sql\n(.*?)```", text, re.S).group(1)


_TABLE = ("CREATE TABLE stages (event text, report bigint, stage text, start_ms double precision,"
          " duration_ms double precision, file text, report_start_ns bigint, stage_start_ns"
          " bigint, from_value text, to_value text)")


def _postgres(csv_path, query):
    """The query's rows from a private PostgreSQL server on a socket in a folder of its own,
    started for this test (as an unprivileged user when run as root), or None where no server
    can start."""
    bin_dir = next((os.path.join("/usr/lib/postgresql", v, "bin") for v in
                    sorted(os.listdir("/usr/lib/postgresql"), reverse=True)
                    if os.path.exists(os.path.join("/usr/lib/postgresql", v, "bin", "initdb"))),
                   None) if os.path.isdir("/usr/lib/postgresql") else None
    if bin_dir is None or not shutil.which("psql"):
        return None
    home = tempfile.mkdtemp(prefix="fpa-pg-")
    as_user = []
    if os.geteuid() == 0:  # initdb refuses root
        as_user = ["runuser", "-u", "nobody", "--"]
        os.chown(home, 65534, 65534)
    data, log = os.path.join(home, "data"), os.path.join(home, "log")
    csv_path = shutil.copy(csv_path, os.path.join(home, "stages.csv"))  # where psql may read it
    os.chmod(csv_path, 0o644)

    def run(*argv):
        return subprocess.run(as_user + list(argv), capture_output=True, text=True, timeout=120)

    try:
        if run(f"{bin_dir}/initdb", "-D", data, "-A", "trust", "-U", "fpa").returncode:
            return None
        started = run(f"{bin_dir}/pg_ctl", "-D", data, "-l", log, "-w", "-o",
                      f"-k {home} -c listen_addresses=''", "start")
        if started.returncode:
            return None
        try:
            script = (f"{_TABLE};\n\\copy stages FROM '{csv_path}' WITH (FORMAT csv, HEADER true)"
                      f"\n{query}")
            done = subprocess.run(
                as_user + ["psql", "-h", home, "-U", "fpa", "-d", "postgres", "-X", "-q", "-A",
                           "-t", "-F", "|", "-v", "ON_ERROR_STOP=1"],
                input=script, capture_output=True, text=True, timeout=120)
            assert done.returncode == 0, done.stderr
            return [line.split("|") for line in done.stdout.splitlines() if line]
        finally:
            run(f"{bin_dir}/pg_ctl", "-D", data, "-m", "immediate", "stop")
    finally:
        shutil.rmtree(home, ignore_errors=True)


class _PercentileDisc:
    """percentile_disc as PostgreSQL defines it: the first value, in order, whose position
    reaches the fraction."""

    def __init__(self):
        self.values, self.fraction = [], None

    def step(self, fraction, value):
        self.fraction = fraction
        self.values.append(value)

    def finalize(self):
        # PostgreSQL's own definition, written out here rather than the tool's function: the
        # value at position ceil(fraction * n) of the ordered values (the first if that is 0).
        ordered = sorted(self.values)
        position = max(math.ceil(self.fraction * len(ordered)), 1)
        return ordered[position - 1]


def _sqlite(csv_path, query):
    """The query's rows from SQLite, its `percentile_disc(p) WITHIN GROUP (ORDER BY x)` read as
    an aggregate percentile_disc(p, x)."""
    db = sqlite3.connect(":memory:")
    db.create_aggregate("percentile_disc", 2, _PercentileDisc)
    db.execute(_TABLE.replace("double precision", "real"))
    with open(csv_path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))[1:]
    db.executemany("INSERT INTO stages VALUES (?,?,?,?,?,?,?,?,?,?)",
                   [[r[0], int(r[1]), r[2], float(r[3]), float(r[4])] + r[5:] for r in rows])
    query = re.sub(r"percentile_disc\(([^)]*)\) WITHIN GROUP \(ORDER BY (\w+)\)",
                   r"percentile_disc(\1, \2)", query)
    return [[str(v) for v in row] for row in db.execute(query)]


@pytest.mark.parametrize("engine", [_postgres, _sqlite], ids=["PostgreSQL", "SQLite"])
def test_readmes_query_gives_the_summarys_percentiles(tmp_path, engine):
    lines = []
    for i in range(500):
        base = 10 ** 10 + i * 10 ** 9
        points = [("fingerprintWake", 1, base), ("fingerDown", 1, base + (3 + i * 7919 % 23) * MS)]
        if i % 4 == 0:
            points.append(("imageQuality", 70, points[-1][2] + (i * 104729 % 997) * 10 ** 4))
        points.append(("offSpeedExit", 0, points[-1][2] + (i * 31 % 17) * MS + i))
        lines.append(report("unlockSpeedOpticalScreenOff", points))
        lines.append(report("bootInfo", [("openHalTime", 1, base),
                                         ("addServiceTime", 1, base + (i * 37 % 101) * MS)]))
    inp, table = tmp_path / "in.txt", tmp_path / "stages.csv"
    inp.write_text("\n".join(lines) + "\n")
    done = run_tool("--json", "--csv", table, inp)
    assert done.returncode == 0, done.stderr
    summary = json.loads(done.stdout)
    expected = sorted([name, f"{s['from']} -> {s['to']}", s["count"], s["p50"], s["p90"],
                       s["p99"]] for name, e in summary["events"].items() for s in e["stages"])
    got = engine(str(table), _readme_query())
    if got is None:
        pytest.skip("no PostgreSQL server could start here (Debian's postgresql package)")
    assert sorted([r[0], r[1], int(r[2])] + [float(v) for v in r[3:]] for r in got) == expected
def test_csv_rows_carry_boot_time_and_both_ends_values(tmp_path):
    import csv
    inp = tmp_path / "in.txt"
    inp.write_text(report("unlockSpeedOpticalScreenOn",
                          [("down304", 1, 7000 * MS), ("matchResult", "success", 7010 * MS),
                           ("onSpeedExit", 0, 7014 * MS)]) + "\n")
    table = tmp_path / "t.csv"
    assert run_tool("--csv", str(table), str(inp)).returncode == 0
    rows = list(csv.DictReader(open(table)))
    assert [(r["stage"], int(r["report_start_ns"]), int(r["stage_start_ns"]), r["from_value"],
             r["to_value"]) for r in rows] == [
        ("down304 -> matchResult", 7000 * MS, 7000 * MS, "1", "success"),
        ("matchResult -> onSpeedExit", 7000 * MS, 7010 * MS, "success", "0")]


def test_csv_holds_the_summarys_figures(tmp_path):
    import csv
    table = tmp_path / "t.csv"
    figures, expected = figures_run(tmp_path, "--csv", table)
    from_csv = {}
    with open(table, newline="") as f:
        for row in csv.DictReader(f):
            from_csv.setdefault((row["event"], row["stage"]), []).append(
                float(row["duration_ms"]))
    assert figures(from_csv) == expected



def test_a_long_string_neither_widens_other_rows_nor_takes_the_memory(tmp_path):
    # Three values of 150 KB among 3,000 reports: rows are padded to the widest of their batch,
    # so without batches of their own they would pad thousands of rows to 150 KB (gigabytes).
    long = "x" * 150_000
    lines = [report("errInfo", [("err_type", i, 1000 * i), ("err_info", long if i % 1000 == 7
                                                              else "spi", 1000 * i + 5)])
             for i in range(3000)]
    inp = tmp_path / "in.txt"
    inp.write_text("\n".join(lines) + "\n")
    table, trace = tmp_path / "t.csv", tmp_path / "t.json"
    # The peak of this process's own memory (VmHWM): ru_maxrss would also count the peak of
    # the test process it was forked from, which a large test before this one may have made.
    run = ("import re, sys; sys.path.insert(0, sys.argv[1]); from fpareport import cmdline;"
           " code = cmdline.run(sys.argv[2:]);"
           " print(re.search(r'VmHWM:\\s+(\\d+)', open('/proc/self/status').read()).group(1));"
           " sys.exit(code)")
    done = subprocess.run([sys.executable, "-c", run, os.path.join(ROOT, "tools"), "--csv",
                           str(table), "--trace", str(trace), str(inp)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert int(done.stdout.split()[-1]) < 300 * 1024  # KiB
    csv.field_size_limit(1 << 20)
    rows = list(csv.DictReader(open(table, newline="")))
    assert [r["to_value"] for r in rows] == [long if i % 1000 == 7 else "spi"
                                             for i in range(3000)]
    slices = [e for e in json.load(open(trace))["traceEvents"] if e.get("cat") == "stage"]
    assert [e["args"]["to_value"] for e in slices] == [  # the trace cuts long values, marked
        v if len(v) <= 1024 else v[:1024] + "\u2026" for v in (r["to_value"] for r in rows)]


def test_rows_wider_than_a_batch_are_written_as_the_batches_write_them(tmp_path, monkeypatch):
    from . import cmdline, csvreport
    lines = [report("errInfo", [("err_type", i, 1000 * i), ("err_info", f'say "{i}",\n' * i,
                                                          1000 * i + 5), ("engine", -i, 1000 * i)])
             for i in range(40)]
    inp = tmp_path / "in.txt"
    inp.write_text("\n".join(lines) + "\n")
    assert cmdline.run(["--csv", str(tmp_path / "batched.csv"), str(inp)]) == 0
    monkeypatch.setattr(csvreport.CsvExport, "BATCH", 64)  # every row is wider
    assert cmdline.run(["--csv", str(tmp_path / "wide.csv"), str(inp)]) == 0
    assert (tmp_path / "wide.csv").read_bytes() == (tmp_path / "batched.csv").read_bytes()


@pytest.mark.parametrize("output", [[], ["--json"], ["--csv", "{dir}/t.csv"],
                                    ["--trace", "{dir}/t.json"]],
                         ids=["Summary", "Json", "Csv", "Trace"])
def test_a_value_of_200_mb_stays_under_1_gb(tmp_path, output):
    inp = tmp_path / "big.txt"
    with open(inp, "w") as f:
        f.write(report("errInfo", [("err_type", 1, 1000), ("err_info", "x" * 200_000_000, 2000)])
                + "\n" + report("errInfo", [("err_type", 1, 3000), ("err_info", "s", 4000)]) + "\n")
    run = ("import re, sys; sys.path.insert(0, sys.argv[1]); from fpareport import cmdline;"
           " code = cmdline.run(sys.argv[2:]);"
           " print(re.search(r'VmHWM:\\s+(\\d+)', open('/proc/self/status').read()).group(1),"
           " file=sys.stderr); sys.exit(code)")
    done = subprocess.run([sys.executable, "-c", run, os.path.join(ROOT, "tools"),
                           *[a.format(dir=tmp_path) for a in output], str(inp)],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    assert done.returncode == 0, done.stderr
    assert int(done.stderr.split()[-1]) < 1024 * 1024  # KiB
    if output and output[0] == "--trace":
        import json
        args = [e["args"] for e in json.load(open(tmp_path / "t.json"))["traceEvents"]
                if e.get("cat") == "stage"]
        assert args[0]["to_value"] == "x" * 1024 + "\u2026"  # cut, and marked
