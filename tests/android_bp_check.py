#!/usr/bin/python3
"""Parses Android.bp with mini-soong's Blueprint parser and checks that the library and the
device test build what CMake builds for them (the device test less the host-only suites).

Each list argument is BASE:SRC;SRC;... with sources relative to BASE (or absolute)."""
import argparse
import os
import sys

from mini_soong.parser import soong


def sources(spec, root):
    base, _, names = spec.partition(":")
    return {os.path.relpath(os.path.join(base, n), root) for n in names.split(";") if n}


def main():
    ap = argparse.ArgumentParser()
    for name in ("--bp", "--root", "--library", "--tests", "--host-only"):
        ap.add_argument(name, required=True)
    args = ap.parse_args()

    with open(args.bp) as f:
        text = f.read()
    try:
        modules = soong.parseString(text, parseAll=True)
    except Exception as e:  # pyparsing's ParseException, or anything the grammar raises
        print(f"{args.bp} does not parse: {e}")
        return 1
    by_name = {m.arguments.get("name"): m for m in modules}

    failed = False
    expected = {
        "libFingerprintAnalysis": sources(args.library, args.root),
        "libFingerprintAnalysis_test": sources(args.tests, args.root)
        - sources(args.host_only, args.root),
    }
    for name, want in expected.items():
        module = by_name.get(name)
        if module is None:
            print(f"{args.bp}: no module {name}")
            failed = True
            continue
        have = set(module.arguments.get("srcs", []))
        if have != want:
            failed = True
            print(f"{name}: srcs differ from the CMake build")
            for path in sorted(want - have):
                print(f"  missing in Android.bp: {path}")
            for path in sorted(have - want):
                print(f"  only in Android.bp:    {path}")
    if not failed:
        print(f"{args.bp}: {len(modules)} modules parsed; srcs match the CMake build")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
