#!/usr/bin/env python3
"""Reads fpa_bench_large's JSON output: time per text byte of each writer, the writer's ratio
to its best peer, and its step in time per byte across each path change."""
import json
import sys

runs = json.load(open(sys.argv[1]))
per_byte = {}  # (writer, content, size) -> median ns per text byte
for b in runs["benchmarks"]:
    if b.get("aggregate_name", "median") != "median":
        continue
    writer, content, size = b["run_name"].split("/")
    per_byte[(writer[len("BM_Text"):], int(content), int(size))] = b["real_time"] / b["text_bytes"]

contents = ["ascii", "escaped 5%", "CJK", "ill-formed 1%"]
sizes = sorted({k[2] for k in per_byte})
print("| content | input bytes | toJson ns/B | RapidJSON ns/B | reused ns/B | toJson / best peer |")
print("|---|---:|---:|---:|---:|---:|")
worst = 0.0
for c, name in enumerate(contents):
    for size in sizes:
        ours = per_byte[("ToJson", c, size)]
        fresh = per_byte[("RapidJson", c, size)]
        reused = per_byte[("RapidJsonReused", c, size)]
        r = ours / min(fresh, reused)
        worst = max(worst, r)
        print(f"| {name} | {size:,} | {ours:.3f} | {fresh:.3f} | {reused:.3f} | {r:.2f} |")
print(f"\nworst toJson / best peer: {worst:.2f} (goal: below 1)")
print("\n| content | step | per byte above / below | goal |")
print("|---|---|---:|---:|")
for c, name in enumerate(contents):
    for low, high, label in ((2000, 2100, "a point's bound reaches the scratch"),
                             (12000, 12500, "text reaches the scratch")):
        r = per_byte[("ToJson", c, high)] / per_byte[("ToJson", c, low)]
        print(f"| {name} | {label} | {r:.2f} | <= 1.15 |")
