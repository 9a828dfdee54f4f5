#!/usr/bin/env python3
"""Prints instructions per operation of fpa_instruction_counts and the goal ratios.
  instruction_ratios.py CALLGRIND_OUT        callgrind's inclusive counts (x86_64)
  instruction_ratios.py --per-op FILE        lines "operation instructions-per-run" (AArch64)"""
import re
import subprocess
import sys

per_op = {}
if sys.argv[1] == "--per-op":
    for line in open(sys.argv[2]):
        name, n = line.split()
        per_op[name] = float(n)
else:
    out = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", sys.argv[1]],
                         capture_output=True, text=True, check=True).stdout
    runs = 1000
    for line in out.splitlines():
        m = re.match(r"\s*([\d,]+) .*:count_(\w+) ", line)
        if m:
            per_op[m.group(2)] = int(m.group(1).replace(",", "")) / runs
# Events are counted per event (100 adds each), not per add.
for name in ("handle_event", "handle_event_floor"):
    per_op[name] *= 100

print("| operation | instructions |")
print("|---|---:|")
for name, n in per_op.items():
    print(f"| {name} | {n:,.0f} |")

print()
print("| ratio (instructions) | value | goal |")
print("|---|---:|---:|")
def show(label, value, goal):
    print(f"| {label} | {value:.2f} | {goal} |")
for w in "abc":
    show(f"toJson / RapidJSON ({w})", per_op[f"toJson_{w}"] / per_op[f"rapidjson_{w}"], "<= 0.33")
show("toJson / validating RapidJSON (d)",
     per_op["toJson_d"] / per_op["rapidjson_validating_d"], "<= 0.5")
# The floor: one allocation and copy of the finished text, and its numbers by std::to_chars.
for w, goal in zip("abcd", ("<= 1.7", "<= 1.35", "<= 4", "<= 6")):
    show(f"toJson / its floor ({w})", per_op[f"toJson_{w}"] / per_op[f"floor_{w}"], goal)
for w in "abc":
    show(f"nlohmann / toJson ({w})", per_op[f"nlohmann_{w}"] / per_op[f"toJson_{w}"], ">= 8")
# Under valgrind the clock is a system call whose kernel time is not counted, so the add's
# ratio to its clock floor is a wall-clock figure only (scripts/bench.sh without --instructions).
show("deferred add / handle add", per_op["add_int_deferred"] / per_op["add_int"], "<= 2")
show("handle event / its floor", per_op["handle_event"] / per_op["handle_event_floor"], "<= 0.9")
# The vector scan (SSE2 or NEON) against the portable word scan, the same pass over the same
# texts: below 1 the target is right to use its vector scan.
for w in "abcd":
    show(f"vector scan / word scan ({w})", per_op[f"scan_vector_{w}"] / per_op[f"scan_word_{w}"],
         "< 1")
