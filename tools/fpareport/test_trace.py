"""The trace export, as the viewers read it."""
import json

from ._testing import MS, figures_run, report, run_tool


def test_trace_slices_nest_per_file_and_event_and_narrow_as_asked(tmp_path):
    import gzip
    # The engine's point comes after the closing key, and two reports of one name overlap.
    first = tmp_path / "a.txt"
    first.write_text(report("bootInfo", [("openHalTime", 1, 10 * MS), ("addServiceTime", 1,
                                                                      20 * MS),
                                         ("engine", 1, 30 * MS)]) + "\n" +
                     report("bootInfo", [("openHalTime", 1, 15 * MS),
                                         ("addServiceTime", 1, 25 * MS)]) + "\n" +
                     report("errInfo", [("err_type", 1, 40 * MS), ("err_info", 1, 50 * MS)]) + "\n")
    second = tmp_path / "b.txt"
    second.write_text(report("bootInfo", [("openHalTime", 1, 12 * MS),
                                          ("addServiceTime", 1, 18 * MS)]) + "\n")
    trace = tmp_path / "t.json.gz"
    done = run_tool("--trace", str(trace), str(first), str(second))
    assert done.returncode == 0, done.stderr
    events = json.load(gzip.open(trace, "rt"))["traceEvents"]
    processes = {e["pid"]: e["args"]["name"] for e in events if e["name"] == "process_name"}
    assert sorted(processes.values()) == ["a.txt", "b.txt"]
    slices = [e for e in events if e["ph"] == "X"]
    for stage in (e for e in slices if e["cat"] == "stage"):
        parent = next(e for e in slices if e["cat"] == "event" and e["tid"] == stage["tid"]
                      and e["args"]["report"] == stage["args"]["report"])
        assert parent["ts"] <= stage["ts"] and \
            stage["ts"] + stage["dur"] <= parent["ts"] + parent["dur"] + 1e-9
    by_track = {}
    for e in (e for e in slices if e["cat"] == "event"):
        by_track.setdefault((e["pid"], e["tid"]), []).append((e["ts"], e["ts"] + e["dur"]))
    for spans in by_track.values():  # in order, and apart, on every track
        assert all(a[1] <= b[0] for a, b in zip(spans, spans[1:]))
    assert len({e["pid"] for e in slices}) == 2 and len(by_track) == 4

    narrow = tmp_path / "n.json"
    done = run_tool("--trace", str(narrow), "--trace-events", "bootInfo", "--trace-window",
                    "0.011", "0.016", "--trace-limit", "1", str(first))
    assert done.returncode == 0, done.stderr
    kept = [e for e in json.load(open(narrow))["traceEvents"] if e.get("cat") == "event"]
    assert [(e["name"], e["ts"]) for e in kept] == [("bootInfo", 10 * MS / 1000)]


def test_trace_holds_the_summarys_figures(tmp_path):
    trace = tmp_path / "t.json"
    figures, expected = figures_run(tmp_path, "--trace", trace)
    events = json.load(open(trace))["traceEvents"]
    tracks = {e["tid"]: e["args"]["name"] for e in events if e["name"] == "thread_name"}
    assert sorted(tracks.values()) == ["errInfo", "unlockSpeedOpticalScreenOn"]
    from_trace = {}
    for e in events:
        if e["ph"] == "X" and e["cat"] == "stage":
            a = e["args"]
            ms = a.get("negative_ms", e["dur"] / 1000)  # a negative stage is an empty slice
            stage = e["name"].replace(" \u2192 ", " -> ")
            from_trace.setdefault((tracks[e["tid"]], stage), []).append(ms)
    assert {k: (n, round(p50, 6), round(p90, 6)) for k, (n, p50, p90) in
            figures(from_trace).items()} == expected
    whole = [e for e in events if e["ph"] == "X" and e["cat"] == "event"]
    assert len(whole) == 41 and whole[0]["ts"] == 5000 * MS / 1000  # microseconds of boot time
