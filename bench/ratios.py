#!/usr/bin/env python3
"""Reads Google Benchmark JSON output and prints medians and the goal ratios of one run."""
import json
import sys

runs = json.load(open(sys.argv[1]))
median = {}
allocs = {}
for b in runs["benchmarks"]:
    if b.get("aggregate_name", "median") != "median":
        continue
    name = b.get("run_name", b["name"])
    median[name] = b["real_time"]
    if "allocs" in b:
        allocs[name] = b["allocs"]

print("| benchmark | median ns | allocs/op |")
print("|---|---:|---:|")
for name, t in sorted(median.items()):
    a = allocs.get(name)
    print(f"| {name} | {t:.1f} | {'' if a is None else f'{a:.2f}'} |")

def ratio(label, num, den, goal, lower_is_better=True):
    r = median[num] / median[den]
    ok = r <= goal if lower_is_better else r >= goal
    print(f"| {label} | {r:.2f} | {'<=' if lower_is_better else '>='} {goal} | {'met' if ok else 'NOT met'} |")

print()
print("| ratio | value | goal | |")
print("|---|---:|---:|---|")
for i, w in enumerate(["a", "b", "c"]):
    ratio(f"toJson / RapidJSON ({w})", f"BM_ToJson/{i}", f"BM_RapidJson/{i}", 0.40 if i < 2 else 0.55)
for i, w in enumerate(["a", "b", "c"]):
    ratio(f"nlohmann / toJson ({w})", f"BM_Nlohmann/{i}", f"BM_ToJson/{i}", 8, lower_is_better=False)
floor = median["BM_FloorClock"] + median["BM_FloorPushBack"]
r = median["BM_AddInt"] / floor
print(f"| fp_analyse_add_int / (clock + push_back) | {r:.2f} | <= 1.5 | {'met' if r <= 1.5 else 'NOT met'} |")
ratio("deferred add / handle add", "BM_AddIntDeferred/real_time/threads:1", "BM_AddInt", 2.0)
ratio("handle event / its floor", "BM_HandleEvent", "BM_FloorHandleEvent", 0.9)
r = median["BM_AddData/1"] / median["BM_FloorPushBack"]
print(f"| addData at the bound / push_back | {r:.0f} | (erase floor: {median['BM_FloorEraseFront'] / median['BM_FloorPushBack']:.0f}) | |")
for i in range(3):
    print(f"| allocations per toJson ({'abc'[i]}) | {allocs[f'BM_ToJson/{i}']:.2f} | 1 | {'met' if round(allocs[f'BM_ToJson/{i}'], 2) == 1 else 'NOT met'} |")
