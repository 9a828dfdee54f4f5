#!/usr/bin/python3
"""Reads a folder of fpa_bench_large's JSON outputs (one process a writer and cell, every
repetition; `*.baseline.json` from an older library's toJson) and prints, per content and size,
each writer's ns per text byte (median of the repetitions), toJson's ratios to the best peer, to
the checked-copy floor and to the older library, and the goals each cell misses."""
import glob
import json
import os
import statistics
import sys

PEERS = ["RapidJson", "RapidJsonPooled", "YyjsonPooled"]
CONTENTS = ["ascii", "escaped_5pct", "cjk", "cyrillic", "emoji", "ill_formed_1pct"]
LABELS = {"ascii": "ASCII", "escaped_5pct": "escapes 5%", "cjk": "CJK", "cyrillic": "Cyrillic",
          "emoji": "emoji", "ill_formed_1pct": "ill-formed 1%"}


def read(folder):
    times = {}  # (writer, content, size, mode) -> [ns per text byte of each repetition]
    for path in sorted(glob.glob(os.path.join(folder, "*.json"))):
        baseline = path.endswith(".baseline.json")
        for b in json.load(open(path))["benchmarks"]:
            if b.get("run_type") != "iteration" or b.get("error_occurred"):
                continue
            writer, content, size, mode = b["run_name"].split("/")
            if baseline:
                writer = "Baseline"
            times.setdefault((writer, content, int(size), mode), []).append(
                b["real_time"] / b["text_bytes"])
    return times


def main():
    times = read(sys.argv[1])
    med = {k: statistics.median(v) for k, v in times.items()}
    sizes = sorted({k[2] for k in times})
    peers = [p for p in PEERS if any(k[0] == p for k in times)]
    floor = any(k[0] == "CheckedCopy" for k in times)
    baseline = any(k[0] == "Baseline" for k in times)
    fresh = any(k[0] == "CheckedCopyFresh" for k in times)
    repeated = any(k[0] == "ToJson" and k[3] == "repeated" for k in times)
    cols = (["toJson"] + (["toJson repeated*"] if repeated else []) + peers
            + (["checked copy"] if floor else []) + (["checked copy, new string"] if fresh else []))
    ratios = ((["/ best peer"] if peers else []) + (["/ floor"] if floor else [])
              + (["/ older"] if baseline else []))
    print("| content | bytes | " + " | ".join(cols + ratios) + " |")
    print("|---|---:|" + "---:|" * (len(cols) + len(ratios)))
    missed = []
    for content in CONTENTS:
        for size in sizes:
            ours = med.get(("ToJson", content, size, "distinct"))
            if ours is None:
                continue
            row = [f"{ours:.3f}"]
            if repeated:
                row.append(f"{med.get(('ToJson', content, size, 'repeated'), float('nan')):.3f}")
            row += [f"{med[(p, content, size, 'distinct')]:.3f}" for p in peers]
            best = min(med[(p, content, size, "distinct")] for p in peers) if peers else None
            cells = []
            if best is not None:
                r = ours / best
                cells.append(f"{r:.2f}")
                goal = 0.80 if content == "ill_formed_1pct" else 1.0
                if r > goal:
                    missed.append(f"{LABELS[content]} {size:,}: {r:.2f} of the best peer (goal {goal})")
            if floor:
                f = med[("CheckedCopy", content, size, "distinct")]
                row.append(f"{f:.3f}")
                cells.append(f"{ours / f:.1f}")
                if content == "escaped_5pct" and ours / f > 6:
                    missed.append(f"{LABELS[content]} {size:,}: {ours / f:.1f}x the floor (goal 6)")
            if fresh:
                row.append(f"{med[('CheckedCopyFresh', content, size, 'distinct')]:.3f}")
            if baseline and ("Baseline", content, size, "distinct") in med:
                o = ours / med[("Baseline", content, size, "distinct")]
                cells.append(f"{o:.2f}")
                if o > 1.0:
                    missed.append(f"{LABELS[content]} {size:,}: {o:.2f} of the older library")
            print(f"| {LABELS[content]} | {size:,} | " + " | ".join(row + cells) + " |")
    if repeated:
        print("\n* one event written over and over, for comparison; every other column writes "
              "distinct events.", end="")
    runs = max(len(v) for v in times.values()) // 5
    print("\nns per text byte, medians of five repetitions" +
          (f" in each of {runs} processes" if runs > 1 else "") +
          ", each writer and cell in processes of its own.")
    print("\ngoals missed: " + ("none" if not missed else ""))
    for m in missed:
        print(f"- {m}")


if __name__ == "__main__":
    main()
