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
    ratio(f"toJson / RapidJSON ({w})", f"BM_ToJson/{i}", f"BM_RapidJson/{i}", 0.33)
ratio("toJson / validating RapidJSON (d)", "BM_ToJson/3", "BM_RapidJsonValidating/3", 0.5)
ratio("toJson d, 64 distinct / one repeated", "BM_ToJsonDistinctCjk", "BM_ToJson/3", 1.15)
for i, w in enumerate(["a", "b", "c"]):
    ratio(f"nlohmann / toJson ({w})", f"BM_Nlohmann/{i}", f"BM_ToJson/{i}", 8, lower_is_better=False)
floor = median["BM_FloorClock"] + median["BM_FloorPushBack"]
r = median["BM_AddInt"] / floor
print(f"| fp_analyse_add_int / (clock + push_back) | {r:.2f} | <= 1.5 | {'met' if r <= 1.5 else 'NOT met'} |")
ratio("deferred add / handle add", "BM_AddIntDeferred/real_time/threads:1", "BM_AddInt", 2.0)
ratio("handle event / its floor", "BM_HandleEvent", "BM_FloorHandleEvent", 0.9)
r = median["BM_AddData/1"] / median["BM_FloorPushBack"]
print(f"| addData at the bound / push_back | {r:.0f} | (erase floor: {median['BM_FloorEraseFront'] / median['BM_FloorPushBack']:.0f}) | |")
sized = {b["run_name"]: b for b in runs["benchmarks"]
         if b.get("aggregate_name") == "median" and b["run_name"].startswith("BM_ToJsonSized/")}
text_bytes = {int(n.split("/")[1]): int(b["label"].split()[0]) for n, b in sized.items()}
per_byte = {n: sized[f"BM_ToJsonSized/{n}"]["real_time"] / text_bytes[n] for n in text_bytes}
# The sizes next to the writer's scratch of 3,840 bytes, on either side of it.
below = [n for n in text_bytes if text_bytes[n] <= 3840]
above = [n for n in text_bytes if text_bytes[n] > 3840]
if below and above:
    step = per_byte[min(above)] / per_byte[max(below)]
    print(f"| time per byte just above / just below the scratch | {step:.2f} | <= 1.15 | {'met' if step <= 1.15 else 'NOT met'} |")
# A text in the scratch is one allocation; (b), 10 KB, also takes the heap block it goes on in.
for i in range(4):
    want = 2 if i == 1 else 1
    got = allocs[f'BM_ToJson/{i}']
    print(f"| allocations per toJson ({'abcd'[i]}) | {got:.2f} | {want} | {'met' if round(got, 2) == want else 'NOT met'} |")
