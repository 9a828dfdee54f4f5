#!/usr/bin/python3
"""Builds this folder the way a device tree builds it, off-tree: clang for aarch64 or 32-bit arm,
libc++, lld, Soong's global device flags and the arch's in Soong's order, then each module's own
flags as Android.bp gives them. Builds the library, the device test (GoogleTest compiled from
Debian's sources as the platform's libgtest is) and the fuzz target's sources; runs the test and
replays the fuzz seeds under qemu; compares the library's ABI with its reference dump.

scripts/device-check.sh prepares the tools and a private libc++ sysroot per arch and calls this."""
import argparse
import concurrent.futures
import glob
import os
import re
import subprocess
import sys

from mini_soong.parser import soong

# Soong's flags for a vendor module (build/soong, android-16.0.0_r4): cc/config/global.go,
# cc/config/arm64_device.go, cc/config/arm_device.go, cc/compiler.go and cc/linker.go. Soong's
# clang is LLVM 21, so a warning that clang-19 lacks is passed over with
# -Wno-unknown-warning-option.
GLOBAL_CFLAGS = [
    # commonGlobalCflags
    "-O2", "-Wall", "-Wextra", "-Wpointer-arith", "-Wunguarded-availability",
    "-Werror=bool-operation", "-Werror=date-time", "-Werror=int-conversion",
    "-Werror=multichar", "-Werror=pragma-pack", "-Werror=pragma-pack-suspicious-include",
    "-Werror=sizeof-array-div", "-Werror=sizeof-pointer-memaccess", "-Werror=string-plus-int",
    "-Werror=unreachable-code-loop-increment", "-Wno-error=deprecated-declarations",
    "-Wno-error=unused-variable", "-Wno-c23-extensions", "-Wno-c99-designator",
    "-Wno-gnu-folding-constant", "-Wno-inconsistent-missing-override",
    "-Wno-error=reorder-init-list", "-Wno-reorder-init-list", "-Wno-sign-compare", "-Wno-unused",
    "-DANDROID", "-DNDEBUG", "-UDEBUG", "-D__compiler_offsetof=__builtin_offsetof",
    "-D__ANDROID_UNAVAILABLE_SYMBOLS_ARE_WEAK__", "-faddrsig", "-fdebug-default-version=5",
    "-ffp-contract=off", "-fno-exceptions", "-fno-strict-aliasing", "-fmessage-length=0",
    "-gsimple-template-names", "-no-canonical-prefixes", "-g",
    # deviceGlobalCflags
    "-ffunction-sections", "-fdata-sections", "-fno-short-enums", "-funwind-tables",
    "-fstack-protector-strong", "-Wa,--noexecstack", "-D_FORTIFY_SOURCE=3",
    "-Werror=non-virtual-dtor", "-Werror=address", "-Werror=sequence-point",
    "-Werror=format-security",
    # Device code is zero-initialised where it declares a variable without a value.
    "-ftrivial-auto-var-init=zero",
]
GLOBAL_CPPFLAGS = [
    "-Wimplicit-fallthrough", "-D_LIBCPP_ENABLE_THREAD_SAFETY_ANNOTATIONS",
    "-Wno-gnu-include-next", "-fvisibility-inlines-hidden",
]
NO_OVERRIDE_CFLAGS = [
    "-Werror=address-of-temporary", "-Werror=dangling", "-Werror=format-insufficient-args",
    "-Werror=fortify-source", "-Werror=incompatible-function-pointer-types",
    "-Werror=int-in-bool-context", "-Werror=int-to-pointer-cast", "-Werror=null-dereference",
    "-Werror=return-type", "-Werror=xor-used-as-pow", "-Wno-missing-field-initializers",
    "-Wno-packed-non-pod", "-Wno-error=tautological-constant-compare",
    "-Wno-implicit-int-float-conversion", "-Wno-tautological-overlap-compare",
    "-Wno-deprecated-copy", "-Wno-zero-as-null-pointer-constant",
    "-Wno-deprecated-anon-enum-enum-conversion", "-Wno-deprecated-enum-enum-conversion",
    "-Wno-error=pessimizing-move", "-Wno-non-c-typedef-for-linkage", "-Wno-align-mismatch",
    "-Wno-error=unused-but-set-parameter", "-Wno-error=deprecated", "-Wno-error=invalid-offsetof",
    "-Wno-nontrivial-memcall", "-Wno-invalid-specialization", "-Wno-vla-cxx-extension",
    "-Wno-cast-function-type-mismatch",
]
LDFLAGS = [
    "-fuse-ld=lld", "-Wl,--icf=safe", "-Wl,--no-demangle", "-Wl,-z,noexecstack", "-Wl,-z,relro",
    "-Wl,-z,now", "-Wl,--build-id=md5", "-Wl,--fatal-warnings", "-Wl,--no-undefined-version",
    "-Wl,--exclude-libs,libgcc.a", "-Wl,--exclude-libs,libunwind.a", "-Wl,-z,separate-code",
    "-Wl,-z,separate-loadable-segments",
]
SHARED_LDFLAGS = ["-shared", "-Wl,--no-undefined"]


class Arch:
    """What differs between the two device ABIs: the target, the arch's own flags (they follow
    the global ones), its link flags, and how its programs run here."""

    def __init__(self, target, cflags, ldflags, qemu, liblog_dir):
        self.target = target
        self.cflags = cflags
        self.ldflags = ldflags
        self.qemu = qemu
        self.liblog_dir = liblog_dir


# Debian's liblog stands in for the platform's: its header and its library for each arch (the
# arm one unpacked into the sysroot beside libc++, given with --liblog-dir).
LIBLOG_INCLUDE = "/usr/include/android"
ARCHES = {
    # arm64_device.go; position-independent code as for every shared library.
    "arm64": Arch("--target=aarch64-linux-gnu",
                  ["-Werror=implicit-function-declaration", "-march=armv8-a", "-fPIC"], [],
                  # Debian's arm64 loader and libc together (-L /): the cross toolchain's loader
                  # with Debian's arm64 libc hangs at the first pthread_create.
                  ["qemu-aarch64", "-L", "/"], "/usr/lib/aarch64-linux-gnu/android"),
    # arm_device.go, arch variant armv7-a-neon, generic CPU, thumb (the default instruction set).
    # Soong's -msoft-float and -mfloat-abi=softfp are the Android calling convention; Debian's
    # armhf libraries use the hard-float one, which changes no instruction the code may use.
    "arm": Arch("--target=arm-linux-gnueabihf",
                ["-mfloat-abi=hard", "-march=armv7-a", "-mfpu=neon", "-mthumb", "-Os", "-fPIC"],
                ["-Wl,--hash-style=gnu", "-Wl,-m,armelf", "-Wl,--fix-cortex-a8"],
                # The cross toolchain's libc only: nothing else of armhf is installed.
                ["qemu-arm", "-L", "/usr/arm-linux-gnueabihf"], None),
}

# AOSP's libgtest: RTTI on, exceptions off (Soong's default), its headers exported with -I.
GTEST_LOCAL_FLAGS = ["-std=c++17"]
# What cc_test adds to a device test's flags (cc/test.go).
GTEST_TEST_DEFINES = ["-DGTEST_HAS_STD_STRING", "-DGTEST_OS_LINUX_ANDROID"]


def blueprint_string(flag):
    """A flag as the compiler sees it: Blueprint writes \\" for a quote inside a string."""
    return flag.replace('\\"', '"')


class Module:
    """One module of Android.bp with its defaults applied, as far as compiling it needs."""

    def __init__(self, arguments, by_name, arch):
        self.name = arguments["name"]
        chain = [by_name[d] for d in arguments.get("defaults", [])] + [arguments]
        # Soong appends the properties of the arch's multilib group to the module's own.
        lib = "lib64" if arch == "arm64" else "lib32"
        chain = [part for a in chain for part in (a, a.get("multilib", {}).get(lib, {}))]
        self.cflags = [blueprint_string(f) for a in chain for f in a.get("cflags", [])]
        self.cppflags = [blueprint_string(f) for a in chain for f in a.get("cppflags", [])]
        self.conlyflags = [blueprint_string(f) for a in chain for f in a.get("conlyflags", [])]
        self.cpp_std = next((a["cpp_std"] for a in reversed(chain) if "cpp_std" in a), "c++17")
        self.c_std = next((a["c_std"] for a in reversed(chain) if "c_std" in a), "gnu11")
        self.rtti = any(a.get("rtti") for a in chain)
        self.srcs = arguments.get("srcs", [])
        self.shared_libs = [lib for a in chain for lib in a.get("shared_libs", [])]
        self.export_include_dirs = arguments.get("export_include_dirs", [])
        self.version_script = arguments.get("version_script")
        self.corpus = arguments.get("corpus", [])


class Build:
    def __init__(self, args, modules):
        self.args = args
        self.arch = ARCHES[args.arch]
        self.liblog_dir = args.liblog_dir or self.arch.liblog_dir
        self.modules = modules
        self.libcxx_include = os.path.join(args.libcxx, "include", "c++", "v1")
        self.libcxx_lib = os.path.join(args.libcxx, "lib")
        self.objects = os.path.join(args.out, "obj")
        os.makedirs(self.objects, exist_ok=True)

    def include_flags(self, module):
        # Soong puts the module's folder and its exported folders on its own include path.
        flags = ["-I" + self.args.root]
        flags += ["-I" + os.path.join(self.args.root, d) for d in module.export_include_dirs]
        for lib in module.shared_libs:
            if lib in self.modules:
                flags += ["-I" + os.path.join(self.args.root, d)
                          for d in self.modules[lib].export_include_dirs]
            elif lib == "liblog":
                flags += ["-isystem", LIBLOG_INCLUDE]
        return flags

    def command(self, source, module, extra):
        """Soong's order: global, global C++, the module's cflags then cppflags, -std, -fno-rtti,
        system includes, and the flags no module can override."""
        cxx = not source.endswith(".c")
        flags = [self.args.cxx if cxx else self.args.cc, self.arch.target,
                 "-Wno-unknown-warning-option"]
        flags += GLOBAL_CFLAGS + self.arch.cflags + (GLOBAL_CPPFLAGS if cxx else [])
        flags += module.cflags if module else []
        if cxx:
            flags += (module.cppflags + ["-std=" + module.cpp_std]) if module else []
            # Only GoogleTest is built without a module here, and AOSP's libgtest has RTTI on.
            flags += [] if (module.rtti if module else True) else ["-fno-rtti"]
            flags += ["-nostdinc++", "-isystem", self.libcxx_include]
        elif module:
            flags += module.conlyflags + ["-std=" + module.c_std]
        flags += extra + (self.include_flags(module) if module else [])
        return flags + NO_OVERRIDE_CFLAGS

    def compile_all(self, jobs):
        """jobs: (source path, module or None, extra flags). Returns the objects in order."""
        def one(job):
            source, module, extra = job
            obj = os.path.join(self.objects, (module.name if module else "extra") + "_" +
                               os.path.relpath(source, "/").replace("/", "_") + ".o")
            cmd = self.command(source, module, extra) + ["-c", source, "-o", obj]
            done = subprocess.run(cmd, capture_output=True, text=True)
            return obj, done, cmd

        failed = []
        objects = []
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
            for obj, done, cmd in pool.map(one, jobs):
                if done.returncode != 0:
                    if not failed:
                        print(" ".join(cmd), file=sys.stderr)  # the first in full
                    failed.append(cmd[-3])
                    print(done.stdout + done.stderr, file=sys.stderr)
                objects.append(obj)
        if failed:
            sys.exit("device build: compilation failed: " + " ".join(failed))
        return objects

    def link(self, output, objects, flags):
        cmd = [self.args.cxx, self.arch.target, "-stdlib=libc++", "-L" + self.libcxx_lib]
        cmd += LDFLAGS + self.arch.ldflags + flags
        cmd += objects + ["-L" + self.liblog_dir, "-llog", "-lpthread", "-o", output]
        if subprocess.run(cmd).returncode != 0:
            sys.exit("device build: link failed: " + " ".join(cmd))

    def sources(self, module):
        return [(os.path.join(self.args.root, s), module, []) for s in module.srcs]


def cmake_list(root, name):
    """A list that tests/CMakeLists.txt sets, such as FPA_HOST_ONLY_TESTS."""
    with open(os.path.join(root, "tests", "CMakeLists.txt")) as f:
        listed = re.search(r"set\(" + name + r"\s+([^)]*)\)", f.read())
    return listed.group(1).split()


def host_only_tests(root):
    """The suites the device test leaves out."""
    return cmake_list(root, "FPA_HOST_ONLY_TESTS")


def suite_names(root, sources):
    """gtest filters for every test suite the sources define (TEST, TEST_F, TEST_P)."""
    names = set()
    for source in sources:
        with open(os.path.join(root, "tests", source)) as f:
            text = f.read()
        names.update(re.findall(r"^TEST(?:_F)?\((\w+),", text, re.M))
        names.update("*" + n + "*" for n in re.findall(r"^TEST_P\((\w+),", text, re.M))
    return sorted(n if n.startswith("*") else n + ".*" for n in names)


def qemu(args, build, program, *arguments):
    library_path = ":".join([os.path.join(args.out, "lib"), build.libcxx_lib, build.liblog_dir])
    cmd = build.arch.qemu + ["-E", "LD_LIBRARY_PATH=" + library_path, program]
    return subprocess.run(cmd + list(arguments)).returncode


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--root", required=True, help="this folder")
    ap.add_argument("--out", required=True, help="build folder")
    ap.add_argument("--arch", choices=sorted(ARCHES), default="arm64", help="the device ABI")
    ap.add_argument("--libcxx", required=True,
                    help="the arch's libc++: folder with include/ and lib/")
    ap.add_argument("--liblog-dir", help="the arch's liblog, where it is not installed")
    ap.add_argument("--gtest", default="/usr/src/googletest", help="GoogleTest sources")
    ap.add_argument("--cxx", default="clang++-19")
    ap.add_argument("--cc", default="clang-19")
    ap.add_argument("--abi-dump", help="the reference dump to compare with")
    ap.add_argument("--write-abi-dump", help="write the library's ABI dump here instead")
    ap.add_argument("--no-run", action="store_true", help="build only")
    args = ap.parse_args()
    args.root = os.path.abspath(args.root)
    args.out = os.path.abspath(args.out)
    args.libcxx = os.path.abspath(args.libcxx)

    with open(os.path.join(args.root, "Android.bp")) as f:
        parsed = soong.parseString(f.read(), parseAll=True)
    by_name = {m.arguments["name"]: m.arguments for m in parsed if "name" in m.arguments}
    modules = {name: Module(a, by_name, args.arch) for name, a in by_name.items()}
    library = modules["libFingerprintAnalysis"]
    test = modules["libFingerprintAnalysis_test"]
    fuzzers = [modules["libFingerprintAnalysis_fuzzer"], modules["libFingerprintAnalysis_deep_fuzzer"]]
    build = Build(args, modules)
    lib_dir = os.path.join(args.out, "lib")
    os.makedirs(lib_dir, exist_ok=True)
    shared_object = os.path.join(lib_dir, "libFingerprintAnalysis.so")

    gtest = os.path.join(args.gtest, "googletest")
    # GoogleTest for Android reads the API level from bionic's <android/api-level.h>, which
    # glibc lacks: a stand-in names the device's.
    stand_in = os.path.join(args.out, "stand-in")
    os.makedirs(os.path.join(stand_in, "android"), exist_ok=True)
    with open(os.path.join(stand_in, "android", "api-level.h"), "w") as f:
        f.write("#pragma once\n#define __ANDROID_API__ 36\n")
    gtest_include = ["-I" + os.path.join(gtest, "include"), "-isystem", stand_in]
    gtest_flags = GTEST_LOCAL_FLAGS + GTEST_TEST_DEFINES + gtest_include + ["-I" + gtest]
    # The device test names the library's installed path; here it is the one just built.
    test_path = GTEST_TEST_DEFINES + ["-UFPA_LIBRARY_PATH",
                                      f'-DFPA_LIBRARY_PATH="{shared_object}"'] + gtest_include
    gtest_sources = [os.path.join(gtest, "src", s) for s in ("gtest-all.cc", "gtest_main.cc")]
    jobs = build.sources(library)
    jobs += [(s, module, test_path) for s, module, _ in build.sources(test)]
    jobs += [(s, None, gtest_flags) for s in gtest_sources]
    # The suites the device test leaves out read reports back with RapidJSON, a header-only
    # host package; built here with the test's flags, they check the writer's scans (NEON on
    # both arms) byte by byte.
    rapidjson = os.path.join(args.out, "rapidjson-include")
    os.makedirs(rapidjson, exist_ok=True)
    if not os.path.exists(os.path.join(rapidjson, "rapidjson")):
        os.symlink("/usr/include/rapidjson", os.path.join(rapidjson, "rapidjson"))
    # RapidJSON 1.1.0 assigns to a const member in a template that is never instantiated,
    # which clang 19 refuses while it parses the template; parsed at instantiation, it builds.
    host_flags = test_path + ["-I" + os.path.join(args.root, "src"), "-isystem", rapidjson,
                              "-fdelayed-template-parsing"]
    host_only = [(os.path.join(args.root, "tests", s), test, host_flags)
                 for s in host_only_tests(args.root)]
    jobs += host_only
    # The suites on liblog's real path to a host's logger, and the one that loads and unloads
    # the library itself (it does not link it), with the test's flags.
    def suite(name, extra):
        return [(os.path.join(args.root, "tests", s), test, test_path + extra)
                for s in cmake_list(args.root, name)]
    entry = suite("FPA_ENTRY_TEST_SOURCES", [])
    unload = suite("FPA_UNLOAD_TEST_SOURCES", [])
    jobs += entry + unload
    fuzz_counts = []
    for fuzzer in fuzzers:
        fuzz_jobs = build.sources(fuzzer)
        fuzz_jobs += [(os.path.join(args.root, "fuzz", "replay_main.cpp"), fuzzer, [])]
        jobs += fuzz_jobs
        fuzz_counts.append(len(fuzz_jobs))
    objects = build.compile_all(jobs)
    counts = [len(library.srcs), len(test.srcs), len(gtest_sources), len(host_only), len(entry),
              len(unload)]
    parts = []
    for n in counts:
        start = sum(len(p) for p in parts)
        parts.append(objects[start:start + n])
    lib_objects, test_objects, gtest_objects, host_only_objects, entry_objects, unload_objects = parts
    test_objects += gtest_objects
    fuzz_objects = []
    start = sum(counts)
    for n in fuzz_counts:
        fuzz_objects.append(objects[start:start + n])
        start += n

    version_script = os.path.join(args.root, library.version_script)
    build.link(shared_object, lib_objects, SHARED_LDFLAGS + [
        "-Wl,-soname,libFingerprintAnalysis.so", "-Wl,--version-script," + version_script])
    test_binary = os.path.join(args.out, "libFingerprintAnalysis_test")
    build.link(test_binary, test_objects, ["-L" + lib_dir, "-lFingerprintAnalysis"])
    whole_suite = os.path.join(args.out, "libFingerprintAnalysis_host_suites")
    build.link(whole_suite, test_objects + host_only_objects,
               ["-L" + lib_dir, "-lFingerprintAnalysis"])
    entry_suite = os.path.join(args.out, "libFingerprintAnalysis_entry_tests")
    build.link(entry_suite, entry_objects + gtest_objects, ["-L" + lib_dir, "-lFingerprintAnalysis"])
    unload_suite = os.path.join(args.out, "libFingerprintAnalysis_unload_tests")
    build.link(unload_suite, unload_objects + gtest_objects, ["-ldl"])
    replays = []
    for fuzzer, fuzzer_objects in zip(fuzzers, fuzz_objects):
        replay = os.path.join(args.out, fuzzer.name + "_replay")
        build.link(replay, fuzzer_objects, ["-L" + lib_dir, "-lFingerprintAnalysis"])
        replays.append((fuzzer, replay))
    print(f"device build: {shared_object}, {test_binary}, "
          + ", ".join(replay for _, replay in replays))

    if args.write_abi_dump:
        os.makedirs(os.path.dirname(os.path.abspath(args.write_abi_dump)), exist_ok=True)
        subprocess.run(["abidw", "--no-corpus-path", "--no-comp-dir-path", "--headers-dir",
                        os.path.join(args.root, "include"), "--out-file", args.write_abi_dump,
                        shared_object], check=True)
        print(args.write_abi_dump)
    if args.no_run:
        return 0
    failed = []
    if args.abi_dump:
        check = subprocess.run(["cmake", "-DABIDIFF=abidiff", "-DLIBRARY=" + shared_object,
                                "-DDUMP=" + args.abi_dump,
                                "-DHEADERS=" + os.path.join(args.root, "include"), "-P",
                                os.path.join(args.root, "tests", "abi_check.cmake")])
        if check.returncode != 0:
            failed.append("the ABI check")
    if qemu(args, build, test_binary, "--gtest_brief=1") != 0:
        failed.append("the device test")
    host_filter = "--gtest_filter=" + ":".join(suite_names(args.root, host_only_tests(args.root)))
    if qemu(args, build, whole_suite, "--gtest_brief=1", host_filter) != 0:
        failed.append("the host-only suites")
    for name, binary in (("the entry suites", entry_suite), ("the unload suite", unload_suite)):
        if qemu(args, build, binary, "--gtest_brief=1") != 0:
            failed.append(name)
    for fuzzer, replay in replays:
        seeds = sorted(p for pattern in fuzzer.corpus
                       for p in glob.glob(os.path.join(args.root, pattern)))
        if not seeds or qemu(args, build, replay, *seeds) != 0:
            failed.append(f"the seeds of {fuzzer.name}")
    if failed:
        print("device build: failed: " + ", ".join(failed), file=sys.stderr)
        return 1
    checked = ["the device test", "the host-only, entry and unload suites", "the fuzz seeds"]
    checked += ["the ABI check"] if args.abi_dump else []
    print(f"device build ({args.arch}): {', '.join(checked[:-1])} and {checked[-1]} passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
