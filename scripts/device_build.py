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
    """What differs between the two device ABIs: the target, the instruction-set flags (Soong
    puts them before the global ones, so the global -O2 wins over thumb's -Os), the arch's own
    flags (after the global ones), its link flags, how its programs run here, and bionic's
    target and kernel headers for the compile against bionic."""

    def __init__(self, target, isa_cflags, cflags, ldflags, qemu, liblog_dir, bionic_target,
                 bionic_asm, bionic_cflags):
        self.target = target
        self.isa_cflags = isa_cflags
        self.cflags = cflags
        self.ldflags = ldflags
        self.qemu = qemu
        self.liblog_dir = liblog_dir
        self.bionic_target = bionic_target
        self.bionic_asm = bionic_asm
        self.bionic_cflags = bionic_cflags


# Debian's liblog stands in for the platform's: its header and its library for each arch (the
# arm one unpacked into the sysroot beside libc++, given with --liblog-dir).
LIBLOG_INCLUDE = "/usr/include/android"
ARCHES = {
    # arm64_device.go; position-independent code as for every shared library.
    "arm64": Arch("--target=aarch64-linux-gnu", [],
                  ["-Werror=implicit-function-declaration", "-march=armv8-a", "-fPIC"], [],
                  # Debian's arm64 loader and libc together (-L /): the cross toolchain's loader
                  # with Debian's arm64 libc hangs at the first pthread_create.
                  ["qemu-aarch64", "-L", "/"], "/usr/lib/aarch64-linux-gnu/android",
                  "--target=aarch64-linux-android36", "asm-arm64",
                  ["-Werror=implicit-function-declaration", "-march=armv8-a", "-fPIC"]),
    # arm_device.go, arch variant armv7-a-neon, generic CPU, thumb (the default instruction set).
    # Soong's -mfloat-abi=softfp is the Android calling convention; Debian's armhf libraries use
    # the hard-float one, which changes no instruction the code may use.
    "arm": Arch("--target=arm-linux-gnueabihf", ["-mthumb", "-Os"],
                ["-mfloat-abi=hard", "-march=armv7-a", "-mfpu=neon", "-fPIC"],
                ["-Wl,--hash-style=gnu", "-Wl,-m,armelf", "-Wl,--fix-cortex-a8"],
                # The cross toolchain's libc only: nothing else of armhf is installed.
                ["qemu-arm", "-L", "/usr/arm-linux-gnueabihf"], None,
                "--target=armv7a-linux-androideabi36", "asm-arm",
                ["-mfloat-abi=softfp", "-march=armv7-a", "-mfpu=neon", "-fPIC"]),
}

# What Soong adds to a cc_fuzz module's flags on each arch with the documented fuzzing build,
# SANITIZE_TARGET=hwaddress (docs/android.md): libFuzzer's coverage everywhere (cc/fuzz.go,
# the module's own fuzzer sanitizer), hwasan on arm64 only (cc/sanitize.go drops it elsewhere).
FUZZ_CFLAGS = {
    "arm64": ["-fsanitize=hwaddress", "-fsanitize=fuzzer-no-link"],
    "arm": ["-fsanitize=fuzzer-no-link"],
}

# AOSP's libgtest: RTTI on, exceptions off (Soong's default), its headers exported with -I.
GTEST_LOCAL_FLAGS = ["-std=c++17"]
# What cc_test adds to a device test's flags (cc/test.go).
GTEST_TEST_DEFINES = ["-DGTEST_HAS_STD_STRING", "-DGTEST_OS_LINUX_ANDROID"]


def usable_cpus():
    """The CPUs this process may run on (a container's or a taskset's share), not the machine's."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return os.cpu_count() or 2


def blueprint_string(flag):
    """A flag as the compiler sees it: Blueprint writes \\" for a quote inside a string."""
    return flag.replace('\\"', '"')


class Module:
    """One module of Android.bp with its defaults applied, as far as compiling it needs."""

    def __init__(self, kind, arguments, by_name, arch):
        self.kind = kind
        self.name = arguments["name"]
        chain = [by_name[d] for d in arguments.get("defaults", [])] + [arguments]
        # Soong appends the properties of the arch's multilib group and of the arch itself to
        # the module's own.
        lib = "lib64" if arch == "arm64" else "lib32"
        chain = [part for a in chain
                 for part in (a, a.get("multilib", {}).get(lib, {}), a.get("arch", {}).get(arch, {}))]
        self.cflags = [blueprint_string(f) for a in chain for f in a.get("cflags", [])]
        self.cppflags = [blueprint_string(f) for a in chain for f in a.get("cppflags", [])]
        self.conlyflags = [blueprint_string(f) for a in chain for f in a.get("conlyflags", [])]
        self.cpp_std = next((a["cpp_std"] for a in reversed(chain) if "cpp_std" in a), "c++17")
        self.c_std = next((a["c_std"] for a in reversed(chain) if "c_std" in a), "gnu11")
        self.rtti = any(a.get("rtti") for a in chain)
        self.srcs = arguments.get("srcs", [])
        self.shared_libs = [lib for a in chain for lib in a.get("shared_libs", [])]
        self.export_include_dirs = arguments.get("export_include_dirs", [])
        self.local_include_dirs = [d for a in chain for d in a.get("local_include_dirs", [])]
        self.version_script = arguments.get("version_script")
        self.corpus = arguments.get("corpus", [])


class Build:
    def __init__(self, args, modules):
        self.args = args
        self.arch = ARCHES[args.arch]
        self.liblog_dir = args.liblog_dir or self.arch.liblog_dir
        self.liblog_include = LIBLOG_INCLUDE
        self.target, self.arch_cflags = self.arch.target, self.arch.cflags
        if args.bionic:
            self.liblog_include = os.path.join(args.bionic, "system", "logging", "liblog",
                                               "include")
            self.target, self.arch_cflags = self.arch.bionic_target, self.arch.bionic_cflags
        self.modules = modules
        self.libcxx_include = os.path.join(args.libcxx, "include", "c++", "v1")
        self.libcxx_lib = os.path.join(args.libcxx, "lib")
        self.objects = os.path.join(args.out, "obj")
        os.makedirs(self.objects, exist_ok=True)

    def system_flags(self, cxx):
        """The C library's and the C++ library's headers: glibc's as the compiler finds them,
        or bionic's folders alone (with the compiler's own) when --bionic names a tree."""
        flags = ["-nostdinc++", "-isystem", self.libcxx_include] if cxx else []
        if not self.args.bionic:
            return flags
        libc = os.path.join(self.args.bionic, "bionic", "libc")
        resource = subprocess.run([self.args.cc, "-print-resource-dir"], capture_output=True,
                                  text=True, check=True).stdout.strip()
        flags += ["-nostdinc", "-isystem", os.path.join(resource, "include")]
        for folder in ("include", "kernel/uapi", "kernel/uapi/" + self.arch.bionic_asm,
                       "kernel/android/uapi"):
            flags += ["-isystem", os.path.join(libc, folder)]
        return flags

    def include_flags(self, module):
        # Soong puts the module's folder and its exported folders on its own include path.
        flags = ["-I" + self.args.root]
        flags += ["-I" + os.path.join(self.args.root, d)
                  for d in module.local_include_dirs + module.export_include_dirs]
        for lib in module.shared_libs:
            if lib in self.modules:
                flags += ["-I" + os.path.join(self.args.root, d)
                          for d in self.modules[lib].export_include_dirs]
            elif lib == "liblog":
                flags += ["-isystem", self.liblog_include]
        return flags

    def command(self, source, module, extra):
        """Soong's order: global, global C++, the module's cflags then cppflags, -std, -fno-rtti,
        system includes, and the flags no module can override."""
        cxx = not source.endswith(".c")
        flags = [self.args.cxx if cxx else self.args.cc, self.target,
                 "-Wno-unknown-warning-option"]
        flags += self.arch.isa_cflags + GLOBAL_CFLAGS + self.arch_cflags
        flags += GLOBAL_CPPFLAGS if cxx else []
        # Sanitizer runtimes are not at hand here: the fuzzers' flags go only into the compile
        # against bionic, which links nothing.
        if self.args.bionic and module and module.kind == "cc_fuzz":
            flags += FUZZ_CFLAGS[self.args.arch]
        flags += module.cflags if module else []
        if cxx:
            flags += (module.cppflags + ["-std=" + module.cpp_std]) if module else []
            # Only GoogleTest is built without a module here, and AOSP's libgtest has RTTI on.
            flags += [] if (module.rtti if module else True) else ["-fno-rtti"]
        elif module:
            flags += module.conlyflags + ["-std=" + module.c_std]
        flags += self.system_flags(cxx)
        flags += extra + (self.include_flags(module) if module else [])
        return flags + NO_OVERRIDE_CFLAGS

    def compile_all(self, groups):
        """groups: {name: [(source path, module or None, extra flags)]}. Returns {name: objects},
        each group's objects in the order of its sources."""
        def one(named):
            group, (source, module, extra) = named
            obj = os.path.join(self.objects, group + "_" +
                               os.path.relpath(source, "/").replace("/", "_") + ".o")
            cmd = self.command(source, module, extra) + ["-c", source, "-o", obj]
            done = subprocess.run(cmd, capture_output=True, text=True)
            return obj, done, cmd

        failed = []
        objects = {name: [] for name in groups}
        jobs = [(name, job) for name, group in groups.items() for job in group]
        with concurrent.futures.ThreadPoolExecutor(usable_cpus()) as pool:
            for (name, _), (obj, done, cmd) in zip(jobs, pool.map(one, jobs)):
                if done.returncode != 0:
                    if not failed:
                        print(" ".join(cmd), file=sys.stderr)  # the first in full
                    failed.append(cmd[-3])
                    print(done.stdout + done.stderr, file=sys.stderr)
                objects[name].append(obj)
        if failed:
            sys.exit("device build: compilation failed: " + " ".join(failed))
        return objects

    def link(self, output, objects, flags):
        cmd = [self.args.cxx, self.target, "-stdlib=libc++", "-L" + self.libcxx_lib]
        cmd += LDFLAGS + self.arch.ldflags + flags
        cmd += objects + ["-L" + self.liblog_dir, "-llog", "-lpthread", "-o", output]
        if subprocess.run(cmd).returncode != 0:
            sys.exit("device build: link failed: " + " ".join(cmd))

    def sources(self, module):
        return [(os.path.join(self.args.root, s), module, []) for s in module.srcs]


def suite_names(root, sources):
    """gtest filters for every test suite the sources define (TEST, TEST_F, TEST_P)."""
    names = set()
    for source in sources:
        with open(os.path.join(root, source)) as f:
            text = f.read()
        names.update(re.findall(r"^TEST(?:_F)?\((\w+),", text, re.M))
        names.update("*" + n + "*" for n in re.findall(r"^TEST_P\((\w+),", text, re.M))
    return sorted(n if n.startswith("*") else n + ".*" for n in names)


def qemu(args, build, program, *arguments, lib="lib", env=()):
    library_path = ":".join([os.path.join(args.out, lib), build.libcxx_lib, build.liblog_dir])
    cmd = build.arch.qemu + ["-E", "LD_LIBRARY_PATH=" + library_path]
    for setting in env:
        cmd += ["-E", setting]
    cmd.append(program)
    return subprocess.run(cmd + list(arguments)).returncode


def bionic_compile(args, build, modules):
    """Every source that Android.bp lists, compiled (not linked) against bionic's headers and
    AOSP liblog's with the same flags: what glibc's headers hide (fortify checks among them)."""
    listed = [m for m in modules.values() if m.kind in ("cc_library_shared", "cc_test", "cc_fuzz")]
    gtest_include = ["-I" + os.path.join(args.gtest, "googletest", "include")]
    groups = {m.name: [(s, m, gtest_include + GTEST_TEST_DEFINES if m.kind == "cc_test" else [])
                       for s, m, _ in build.sources(m)] for m in listed}
    build.compile_all(groups)
    count = sum(len(g) for g in groups.values())
    print(f"bionic headers ({args.arch}, {build.target[len('--target='):]}): {count} sources of "
          f"{len(listed)} modules ({', '.join(m.name for m in listed)}) compiled clean")
    return 0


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
    ap.add_argument("--bionic", help="only compile every source against bionic's headers: a "
                    "folder laid out as an AOSP tree, with bionic/ and system/logging/")
    args = ap.parse_args()
    args.root = os.path.abspath(args.root)
    args.out = os.path.abspath(args.out)
    args.libcxx = os.path.abspath(args.libcxx)
    args.bionic = args.bionic and os.path.abspath(args.bionic)

    # Every list of sources comes from Android.bp: the modules, and the filegroup of the suites
    # that only hosts build.
    with open(os.path.join(args.root, "Android.bp")) as f:
        parsed = soong.parseString(f.read(), parseAll=True)
    by_name = {m.arguments["name"]: m.arguments for m in parsed if "name" in m.arguments}
    modules = {m.arguments["name"]: Module(m.name, m.arguments, by_name, args.arch)
               for m in parsed if "name" in m.arguments}
    build = Build(args, modules)
    if args.bionic:
        return bionic_compile(args, build, modules)
    library = modules["libFingerprintAnalysis"]
    test = modules["libFingerprintAnalysis_test"]
    entry = modules["libFingerprintAnalysis_entry_test"]
    unload = modules["libFingerprintAnalysis_unload_test"]
    host_only = modules["libFingerprintAnalysis_host_only_tests"]
    fuzzers = [modules["libFingerprintAnalysis_fuzzer"], modules["libFingerprintAnalysis_deep_fuzzer"],
               modules["libFingerprintAnalysis_writer_fuzzer"]]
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
    # The device tests name the library's installed path; here it is the one just built.
    test_path = GTEST_TEST_DEFINES + ["-UFPA_LIBRARY_PATH",
                                      f'-DFPA_LIBRARY_PATH="{shared_object}"'] + gtest_include

    def with_flags(module, extra):
        return [(s, module, extra) for s, module, _ in build.sources(module)]

    # The suites that only hosts build read reports back with RapidJSON, a header-only host
    # package; built here with the test's flags, they check the writer's scans (NEON on both
    # arms) byte by byte.
    rapidjson = os.path.join(args.out, "rapidjson-include")
    os.makedirs(rapidjson, exist_ok=True)
    if not os.path.exists(os.path.join(rapidjson, "rapidjson")):
        os.symlink("/usr/include/rapidjson", os.path.join(rapidjson, "rapidjson"))
    # RapidJSON 1.1.0 assigns to a const member in a template that is never instantiated,
    # which clang 19 refuses while it parses the template; parsed at instantiation, it builds.
    host_flags = test_path + ["-I" + os.path.join(args.root, "src"), "-isystem", rapidjson,
                              "-fdelayed-template-parsing"]
    groups = {
        "library": build.sources(library),
        "test": with_flags(test, test_path),
        "gtest": [(os.path.join(gtest, "src", s), None, gtest_flags)
                  for s in ("gtest-all.cc", "gtest_main.cc")],
        "host_only": [(os.path.join(args.root, s), test, host_flags) for s in host_only.srcs],
        "entry": with_flags(entry, test_path),
        "unload": with_flags(unload, test_path),
    }
    for fuzzer in fuzzers:
        groups[fuzzer.name] = build.sources(fuzzer) + [
            (os.path.join(args.root, "fuzz", "replay_main.cpp"), fuzzer, [])]
    # The library's bionic branch, whose thread end does not unwind: bionic's order of
    # pthread_exit emulated on glibc by the entry test's tests/thread_end_host.cpp, with the
    # deep fuzz seeds replayed on it. No unwinding, so libc++ runs every thread-end case here.
    emulate = ["-DFPA_EMULATE_BIONIC_THREAD_END"]
    deep = modules["libFingerprintAnalysis_deep_fuzzer"]
    groups["library_bionic_end"] = [(s, m, emulate) for s, m, _ in build.sources(library)]
    groups["entry_bionic_end"] = with_flags(entry, test_path + emulate)
    groups["deep_bionic_end"] = [(s, deep, emulate + ["-I" + os.path.join(args.root, "src")])
                                 for s, _, _ in groups[deep.name]] + [
        (os.path.join(args.root, "tests", "thread_end_host.cpp"), entry, test_path + emulate)]
    objects = build.compile_all(groups)

    version_script = os.path.join(args.root, library.version_script)
    build.link(shared_object, objects["library"], SHARED_LDFLAGS + [
        "-Wl,-soname,libFingerprintAnalysis.so", "-Wl,--version-script," + version_script])
    linked = ["-L" + lib_dir, "-lFingerprintAnalysis"]
    binaries = {}
    for name, parts, flags in (
            ("libFingerprintAnalysis_test", ["test", "gtest"], linked),
            ("libFingerprintAnalysis_host_suites", ["test", "gtest", "host_only"], linked),
            ("libFingerprintAnalysis_entry_test", ["entry", "gtest"], linked),
            # It loads and unloads the library itself, so it does not link it.
            ("libFingerprintAnalysis_unload_test", ["unload", "gtest"], ["-ldl"])):
        binaries[name] = os.path.join(args.out, name)
        build.link(binaries[name], [o for part in parts for o in objects[part]], flags)
    replays = []
    for fuzzer in fuzzers:
        replay = os.path.join(args.out, fuzzer.name + "_replay")
        build.link(replay, objects[fuzzer.name], linked)
        replays.append((fuzzer, replay))
    # The executables provide bionic's cleanup functions to that library: no --no-undefined.
    bionic_end_dir = os.path.join(args.out, "lib-bionic-end")
    os.makedirs(bionic_end_dir, exist_ok=True)
    build.link(os.path.join(bionic_end_dir, "libFingerprintAnalysis.so"),
               objects["library_bionic_end"], ["-shared", "-Wl,-soname,libFingerprintAnalysis.so",
                                               "-Wl,--version-script," + version_script])
    bionic_end_linked = ["-L" + bionic_end_dir, "-lFingerprintAnalysis"]
    binaries["bionic_end_entry_test"] = os.path.join(args.out, "bionic_end_entry_test")
    build.link(binaries["bionic_end_entry_test"],
               objects["entry_bionic_end"] + objects["gtest"], bionic_end_linked)
    bionic_end_replay = os.path.join(args.out, "bionic_end_deep_fuzzer_replay")
    build.link(bionic_end_replay, objects["deep_bionic_end"], bionic_end_linked)
    print(f"device build: {shared_object}, " + ", ".join(binaries.values()) + ", "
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
    host_filter = "--gtest_filter=" + ":".join(suite_names(args.root, host_only.srcs))
    for name, arguments in (("libFingerprintAnalysis_test", []),
                            ("libFingerprintAnalysis_host_suites", [host_filter]),
                            ("libFingerprintAnalysis_entry_test", []),
                            ("libFingerprintAnalysis_unload_test", [])):
        if qemu(args, build, binaries[name], "--gtest_brief=1", *arguments) != 0:
            failed.append(name)
    # glibc's per-thread malloc cache off, as ctest runs that suite (ThreadEndLeakTest).
    if qemu(args, build, binaries["bionic_end_entry_test"], "--gtest_brief=1",
            lib="lib-bionic-end", env=["GLIBC_TUNABLES=glibc.malloc.tcache_count=0"]) != 0:
        failed.append("the entry test on the bionic branch")

    def seeds(fuzzer):
        return sorted(p for pattern in fuzzer.corpus
                      for p in glob.glob(os.path.join(args.root, pattern)))
    for fuzzer, replay in replays:
        if not seeds(fuzzer) or qemu(args, build, replay, *seeds(fuzzer)) != 0:
            failed.append(f"the seeds of {fuzzer.name}")
    if qemu(args, build, bionic_end_replay, *seeds(deep), lib="lib-bionic-end") != 0:
        failed.append(f"the seeds of {deep.name} on the bionic branch")
    if failed:
        print("device build: failed: " + ", ".join(failed), file=sys.stderr)
        return 1
    checked = ["the device tests", "the host-only suites", "the bionic branch's thread end",
               "the fuzz seeds"]
    checked += ["the ABI check"] if args.abi_dump else []
    print(f"device build ({args.arch}): {', '.join(checked[:-1])} and {checked[-1]} passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
