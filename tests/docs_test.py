"""What the README, docs/ and the headers restate, held to the code and files it comes from, so
that a change to one fails here until the other says the same."""
import glob
import os
import re
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
import doc_links  # noqa: E402


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def table(text, header):
    """The rows of the Markdown table that starts with `header`, as lists of cells."""
    rows = text[text.index(header):].split("\n\n")[0].splitlines()[2:]
    return [[cell.strip() for cell in row.strip("|").split(" | ")] for row in rows]


# --- the log lines ---------------------------------------------------------------------------

LOG_CALL = re.compile(r'FPA_LOG(D|W|E|_REFUSAL)\(\s*((?:"(?:[^"\\]|\\.)*"\s*)+)')
PRIORITY = {"D": "DEBUG", "W": "WARN", "E": "ERROR", "_REFUSAL": "ERROR"}
CONVERSION = re.compile(r"%(?:zu|s|d)")


def constants():
    """The library's named sizes, as the sources define them."""
    text = read("include/FingerprintAnalysis.h") + read("src/FingerprintAnalysis.cpp")
    return dict(re.findall(r"constexpr size_t (k\w+) = (\d+);", text))


def arguments(text, at):
    """The arguments after a format string that ends at `at`, split at the top-level commas."""
    depth, args, current = 0, [], ""
    for c in text[at:]:
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                break
            depth -= 1
        if c == "," and depth == 0:
            args.append(current.strip())
            current = ""
        else:
            current += c
    args.append(current.strip())
    return args[1:]  # what stands before the first comma is the format's own end


def logged_lines():
    """(priority, line) of every line the library can write, a named size in place of its %zu."""
    sizes = constants()
    lines = set()
    for path in sorted(glob.glob(os.path.join(ROOT, "src", "*.cpp"))):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for call in LOG_CALL.finditer(text):
            form = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', call.group(2)))
            args = iter(arguments(text, call.end()))

            def shown(conversion):
                name = next(args).split("::")[-1]
                text = conversion.group(0)
                return sizes[name] if text == "%zu" and name in sizes else text
            lines.add((PRIORITY[call.group(1)], CONVERSION.sub(shown, form)))
    return lines


def test_host_contract_lists_every_log_line_with_its_priority():
    documented = set()
    for priority, line in table(read("docs/host-contract.md"), "| Priority | Line |"):
        documented.add((priority, re.match(r"`([^`]+)`", line).group(1)))
    logged = logged_lines()
    assert len(logged) > 15, "the library's log calls were not found"
    assert documented - logged == set(), "documented, but the library writes no such line"
    assert logged - documented == set(), "written by the library, missing in host-contract.md"


# --- counts restated in prose ------------------------------------------------------------------

NUMBERS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
           "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen",
           "eighteen", "nineteen", "twenty"]
# "sixteen events", "sixteen known events", "not among the sixteen", "one of the sixteen"
EVENT_COUNT = re.compile(r"\b(" + "|".join(NUMBERS) + r"|\d+)(?= (?:known )?events\b)|"
                         r"\b(?:among|one of) the (" + "|".join(NUMBERS) + r")\b(?! [a-z])", re.I)
PROSE = ["README.md", "tools/README.md", "Android.bp"] + \
    sorted(os.path.relpath(p, ROOT) for pattern in ("docs/*.md", "include/*.h", "src/*.h",
                                                    "src/*.cpp", "tests/*.cpp", "fuzz/*.h",
                                                    "fuzz/*.cpp", "tools/fpareport/*.py")
           for p in glob.glob(os.path.join(ROOT, pattern)))


def test_event_count_is_the_rule_tables_wherever_it_is_restated():
    count = len(re.findall(r"^FPA_RULE\(", read("src/rules.def"), re.M))
    assert count == 16  # a change here is a change of the interface: CHANGELOG.md
    macro = re.search(r"#define FP_ANALYSE_EVENT_COUNT (\d+)", read("include/fp_analyse_events.h"))
    assert int(macro.group(1)) == count
    said = []
    for path in PROSE:
        for match in EVENT_COUNT.finditer(read(path)):
            word = (match.group(1) or match.group(2)).lower()
            said.append((path, word))
    assert len(said) >= 5
    assert [s for s in said if s[1] not in (NUMBERS[count], str(count))] == []


def test_heap_peak_is_stated_one_way_and_the_tests_hold_it():
    # The policy is written in the host contract; elsewhere it is linked, or said the same way.
    wording = "three times its text plus 64 KiB"
    for path in PROSE + ["bench/README.md", "docs/performance.md"]:
        for match in re.finditer(r"three times its text[^.]*", re.sub(r"\s+", " ", read(path))):
            assert match.group(0).startswith(wording), (path, match.group(0))
    assert wording in re.sub(r"\s+", " ", read("docs/host-contract.md"))
    held = read("tests/memory_test.cpp") + read("tests/json_writer_test.cpp")
    assert re.search(r"3 \* [^;]*text\.size\(\)\) \+ 64 \* 1024", held)


# --- the misuse table --------------------------------------------------------------------------

TEST_SOURCES = sorted(glob.glob(os.path.join(ROOT, "tests", "*.cpp")))
SCRIPT_TESTS = sorted(glob.glob(os.path.join(ROOT, "**", "CMakeLists.txt"), recursive=True))


def defines_test(name):
    """Whether `Suite.Name` (or `Suite.Name/Case` of a table) is a test of the suite."""
    suite, _, rest = name.partition(".")
    test, _, case = rest.partition("/")
    gtest = re.compile(r"TEST(?:_F|_P)?\(\s*%s,\s*%s\)" % (re.escape(suite), re.escape(test)))
    for path in TEST_SOURCES:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if gtest.search(text):
            return not case or re.search(r'\b%s\b' % re.escape(case), text) is not None
    for path in SCRIPT_TESTS:
        if "/build" in path or "devtools" in path:
            continue
        with open(path, encoding="utf-8") as f:
            if re.search(r"(add_test\(NAME|fpa_add_script_test\()\s*%s\b" % re.escape(name),
                         f.read()):
                return True
    return False


def test_every_misuse_row_names_a_loss_count_and_tests_that_exist():
    rows = table(read("README.md"), "| misuse | what happens | counts | shown by |")
    assert len(rows) >= 15
    reasons = set(re.findall(r"#define FP_ANALYSE_LOSS_(\w+) \d+", read("include/fp_analyse_c.h")))
    for misuse, happens, counts, shown in rows:
        for reason in re.findall(r"`(\w+)`", counts):
            assert reason in reasons, f"{reason} (for: {misuse}) is no loss reason"
        if shown.startswith("none: "):  # what is undefined has no test to show it
            assert shown[6:] in happens, misuse
            continue
        names = re.findall(r"`([\w.]+(?:/\w+)?)`", shown)
        assert names, f"no test named for: {misuse}"
        for name in names:
            assert defines_test(name), f"{name} (for: {misuse}) is no test here"


# --- the version ---------------------------------------------------------------------------------

def header_version():
    text = read("include/fp_analyse_version.h")
    return ".".join(re.search(r"#define FP_ANALYSE_VERSION_%s (\d+)" % part, text).group(1)
                    for part in ("MAJOR", "MINOR", "PATCH"))


def test_version_is_one_in_the_header_cmake_the_analyser_and_the_changelog():
    version = header_version()
    assert re.search(r"project\(FingerprintAnalysis VERSION %s " % re.escape(version),
                     read("CMakeLists.txt"))
    analyser = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "fpa_report.py"),
                               "--version"], capture_output=True, text=True, check=True)
    assert analyser.stdout.split() == ["fpa_report.py", version]
    released = re.findall(r"^## (\d+\.\d+\.\d+)\b", read("CHANGELOG.md"), re.M)
    assert released and released[0] == version


# --- links -------------------------------------------------------------------------------------

def test_no_link_of_the_source_trees_docs_dangles():
    pages = [os.path.join(ROOT, p) for p in ("README.md", "CHANGELOG.md", "tools/README.md",
                                             "bench/README.md")]
    pages += sorted(glob.glob(os.path.join(ROOT, "docs", "*.md")))
    assert doc_links.dangling(ROOT, pages) == []


@pytest.mark.parametrize("heading, expected", [
    ("### One sink per process", "one-sink-per-process"),
    ("## `fp_analyse_version.h` and the ABI", "fp_analyse_versionh-and-the-abi"),
])
def test_anchors_are_made_as_markdown_readers_make_them(heading, expected):
    assert doc_links.anchor(heading.lstrip("# ")) == expected


def test_loss_reasons_are_listed_once_each_with_their_values_fixed():
    defined = re.findall(r"#define FP_ANALYSE_LOSS_(\w+) (\d+)", read("include/fp_analyse_c.h"))
    values = {name: int(value) for name, value in defined}
    assert values.pop("REASONS") == len(values) == len(set(values.values()))
    assert sorted(values.values()) == list(range(len(values)))
    listed = [r[0].strip("`") for r in table(read("README.md"), "| reason | counts | unit |")]
    assert listed == ["FP_ANALYSE_LOSS_" + n for n in sorted(values, key=values.get)]
