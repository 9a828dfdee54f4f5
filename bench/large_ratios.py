#!/usr/bin/env python3
"""Reads fpa_bench_large's JSON output (every repetition): per content and size, each writer's
time per text byte, min and median over the repetitions, and toJson's ratio to the best peer by
each."""
import json
import statistics
import sys

runs = json.load(open(sys.argv[1]))
times = {}  # (writer, content, size) -> [ns per text byte of each repetition]
for b in runs["benchmarks"]:
    if b.get("run_type") != "iteration":
        continue
    writer, content, size = b["run_name"].split("/")
    key = (writer[len("BM_Text"):], int(content), int(size))
    times.setdefault(key, []).append(b["real_time"] / b["text_bytes"])

contents = ["ascii", "escaped 5%", "CJK", "ill-formed 1%"]
writers = sorted({k[0] for k in times} - {"ToJson"})
sizes = sorted({k[2] for k in times})
header = " | ".join(f"{w} min / median" for w in writers)
print(f"| content | input bytes | toJson ns/B min / median | {header} | toJson / best peer, min / median |")
print("|---|---:|---:|" + "---:|" * len(writers) + "---:|")
worst = [0.0, 0.0]
for c, name in enumerate(contents):
    for size in sizes:
        if ("ToJson", c, size) not in times:
            continue
        ours = times[("ToJson", c, size)]
        cells, best = [], [float("inf"), float("inf")]
        for w in writers:
            t = times[(w, c, size)]
            cells.append(f"{min(t):.3f} / {statistics.median(t):.3f}")
            best = [min(best[0], min(t)), min(best[1], statistics.median(t))]
        r = [min(ours) / best[0], statistics.median(ours) / best[1]]
        worst = [max(worst[0], r[0]), max(worst[1], r[1])]
        print(f"| {name} | {size:,} | {min(ours):.3f} / {statistics.median(ours):.3f} | "
              + " | ".join(cells) + f" | {r[0]:.2f} / {r[1]:.2f} |")
print(f"\nworst toJson / best peer: {worst[0]:.2f} by min, {worst[1]:.2f} by median (goal: below 1)")
