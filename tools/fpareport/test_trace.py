"""The trace export, as the viewers read it."""
import json
import os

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
            stage["ts"] + stage["dur"] <= parent["ts"] + parent["dur"]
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
            stage = e["name"].replace(" -> ", " -> ")
            from_trace.setdefault((tracks[e["tid"]], stage), []).append(ms)
    assert {k: (n, round(p50, 6), round(p90, 6)) for k, (n, p50, p90) in
            figures(from_trace).items()} == expected
    whole = [e for e in events if e["ph"] == "X" and e["cat"] == "event"]
    assert len(whole) == 41 and whole[0]["ts"] == 5000 * MS / 1000  # microseconds of boot time


def _expected_slices(reports_by_file):
    """The slices a trace holds, made one by one from the reports: the reference the batched
    writer is held to."""
    out, lanes, tid = [], {}, 0
    for pid, (source, reports) in enumerate(reports_by_file, 1):
        out.append({"ph": "M", "name": "process_name", "pid": pid,
                    "args": {"name": os.path.basename(source)}})
        for number, (event, points) in reports:
            if not points:
                continue
            stamps = [t for _, _, t in points]
            start, end = min(stamps) // 1000, max(stamps) // 1000 + 1  # microseconds
            free = [lane for lane in lanes.setdefault((pid, event), []) if lane[1] <= start]
            if free:
                free[0][1] = end
                lane = free[0][0]
            else:
                tid += 1
                lanes[(pid, event)].append([tid, end])
                count = len(lanes[(pid, event)])
                out.append({"ph": "M", "name": "thread_name", "pid": pid, "tid": tid,
                            "args": {"name": event if count == 1 else f"{event} ({count})"}})
                lane = tid
            out.append({"ph": "X", "name": event, "cat": "event", "pid": pid, "tid": lane,
                        "ts": start, "dur": end - start,
                        "args": {"report": number, "points": len(points), "file": source}})
            for (k1, v1, t1), (k2, v2, t2) in zip(points, points[1:]):
                args = {"report": number, "from_value": v1, "to_value": v2}
                if t2 < t1:
                    args["negative_ms"] = (t2 - t1) / 1e6
                out.append({"ph": "X", "name": f"{k1} -> {k2}", "cat": "stage", "pid": pid,
                            "tid": lane, "ts": t1 // 1000,
                            "dur": max(t2 // 1000 - t1 // 1000, 0),
                            "args": args})
    return out


def test_batched_slices_are_those_made_one_by_one(tmp_path, monkeypatch):
    # Two files; reports of one name that overlap; a negative stage; strings JSON must escape;
    # an int wider than int64 (read whole); a one-point report and one without points; cut into
    # small chunks and batches.
    from . import capture, cmdline, trace
    monkeypatch.setattr(capture.Capture, "CHUNK", 8)
    monkeypatch.setattr(trace.TraceExport, "BATCH", 256 * 7)
    odd = ['say "hi"\n', "é \\ ü", "", 2 ** 64, -5]
    files, number = [], 0
    for name in ("a.txt", "b.txt"):
        reports = []
        for i in range(40):
            base = 10 ** 9 * (1 + i // 3)
            points = [("down", odd[i % 5], base + 7 * i), ("match", i, base + 5_000_123)]
            points += [("exit", "ok", base + 4_000_000 + i)] * (i % 2)
            points = points[:[3, 1, 0, 3][i % 4]] if i % 7 == 0 else points
            reports.append(("unlock" if i % 3 else "boot", points))
        files.append((tmp_path / name, reports))
    for path, reports in files:
        path.write_text("".join(report(e, p) + "\n" for e, p in reports))
    trace_path = tmp_path / "t.json"
    assert cmdline.run(["--trace", str(trace_path)] + [str(p) for p, _ in files]) == 0
    numbered = []
    for path, reports in files:
        numbered.append((str(path), [(number + k + 1, r) for k, r in enumerate(reports)]))
        number += len(reports)
    got, expected = json.load(open(trace_path))["traceEvents"], _expected_slices(numbered)
    for ph in ("M", "X"):  # names come before the slices of their chunk: viewers take any order
        assert [e for e in got if e["ph"] == ph] == [e for e in expected if e["ph"] == ph]
