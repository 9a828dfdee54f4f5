#!/usr/bin/python3
"""Parses Android.bp with mini-soong's Blueprint parser and checks that its lists of sources are
CMake's: the library, the device test (CMake's suite less the host-only suites), the entry and
unload tests, and the filegroup of host-only suites; and that every module named as a
dependency exists in a platform tree: defined in this Android.bp or by AOSP itself. Blueprint
fails the whole tree's analysis on a dependency nobody defines. scripts/device_build.py reads
its lists from Android.bp alone.

Each list argument is BASE:SRC;SRC;... with sources relative to BASE (or absolute)."""
import argparse
import os
import sys

from mini_soong.parser import soong


# The platform modules this folder may depend on, with the AOSP Android.bp (android-16) that
# defines each. Add a module here only after finding it in the platform manifest.
PLATFORM_MODULES = {
    "liblog": "system/logging/liblog/Android.bp",
    "libc++": "external/libcxx/Android.bp",
    "libbase": "system/libbase/Android.bp",
    "libcutils": "system/core/libcutils/Android.bp",
    "libutils": "system/core/libutils/Android.bp",
    "libgtest": "external/googletest/googletest/Android.bp",
    "libgmock": "external/googletest/googlemock/Android.bp",
}

DEPENDENCY_LISTS = ("shared_libs", "static_libs", "header_libs", "whole_static_libs")


def dependencies(arguments):
    """(list name, module) for every dependency, also in nested blocks (target: {...})."""
    for key, value in arguments.items():
        if key in DEPENDENCY_LISTS:
            for module in value:
                yield key, module
        elif isinstance(value, dict):
            yield from dependencies(value)


def sources(listing, root):
    base, _, names = listing.partition(":")
    return {os.path.relpath(os.path.join(base, n), root) for n in names.split(";") if n}


def main():
    ap = argparse.ArgumentParser()
    for name in ("--bp", "--root", "--library", "--tests", "--host-only", "--entry", "--unload"):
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
    for module in modules:
        for key, dep in dependencies(module.arguments):
            if dep not in by_name and dep not in PLATFORM_MODULES:
                failed = True
                print(f"{module.arguments.get('name')}: {key} names {dep}, which neither this "
                      "Android.bp nor AOSP defines (see PLATFORM_MODULES)")
    expected = {
        "libFingerprintAnalysis": sources(args.library, args.root),
        "libFingerprintAnalysis_test": sources(args.tests, args.root)
        - sources(args.host_only, args.root),
        "libFingerprintAnalysis_entry_test": sources(args.entry, args.root),
        "libFingerprintAnalysis_unload_test": sources(args.unload, args.root),
        "libFingerprintAnalysis_host_only_tests": sources(args.host_only, args.root),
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
        print(f"{args.bp}: {len(modules)} modules parsed; every list of srcs matches CMake's; "
              "every dependency is defined")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
