"""The text reports: the summary of a capture and the comparison of two, as tables."""
import sys

from .compare import QUANTILES

def fmt(x):
    return "-" if x is None else f"{x:.3f}"


def print_text(summary, out=sys.stdout):
    i = summary["inputs"]
    out.write(f"{i['lines']} lines, {i['reports']} reports")
    if i["skipped"]:
        out.write(", skipped: " + ", ".join(f"{n} {r}" for r, n in i["skipped"].items()))
    out.write("\n")
    for name, e in summary["events"].items():
        rule = e["rule"]
        rule_text = ("not in the rule table" if rule is None else
                     f"first key mismatch {rule['first_key_mismatch']}, "
                     f"last key mismatch {rule['last_key_mismatch']}")
        t = e["total_ms"]
        out.write(f"\n{name}: {e['count']} reports; {rule_text}\n")
        out.write(f"  {'stage':<44} {'count':>7} {'neg':>5} {'p50':>9} {'p90':>9} {'p99':>9}"
                  f" {'max':>9}\n")
        rows = [(f"{s['from']} -> {s['to']}", s) for s in e["stages"]]
        rows.append(("whole event", dict(t, negative=0)))
        for label, s in rows:
            out.write(f"  {label:<44} {s['count']:>7} {s.get('negative', 0):>5}"
                      f" {fmt(s.get('p50')):>9} {fmt(s.get('p90')):>9} {fmt(s.get('p99')):>9}"
                      f" {fmt(s.get('max')):>9}\n")


def print_files(c, out):
    """The files each side read, and those it skipped with the reason."""
    for side, files in c.get("files", {}).items():
        out.write(f"{side} read {len(files['read'])} file{'s' * (len(files['read']) != 1)}: "
                  f"{', '.join(files['read'])}\n")
        if files["skipped"]:
            out.write(f"{side} skipped: " + ", ".join(
                f"{path} ({why})" for path, why in files["skipped"].items()) + "\n")


def print_comparison(c, out=sys.stdout, quiet=False):
    def cell(d):
        if d is None:
            return f"{'':>27}"
        mark = "*" if d["flag"] else " "
        return f"{d['delta']:>+8.2f} [{d['ci'][0]:>+7.2f},{d['ci'][1]:>+7.2f}]{mark}"

    v = c["verdict"]
    if v["gate"] == "fail":
        out.write(f"gate: FAIL, {v['rows_moved']} row{'s' * (v['rows_moved'] != 1)} moved "
                  f"(of {v['rows_compared']} compared; * below)\n")
    else:
        out.write(f"gate: pass, no row moved (of {v['rows_compared']} compared)\n")
    out.write(f"old: {c['old']['reports']} reports, new: {c['new']['reports']} reports\n")
    if not quiet:
        print_files(c, out)
    out.write(f"{'event / stage':<46} {'n old':>6} {'n new':>6}  {'d p50 ms [99% interval]':>27}"
              f"  {'d p90':>27}  {'d p99':>27}\n")
    for name, e in c["events"].items():
        r = e["reports"]
        out.write(f"\n{name}: {r['old']} -> {r['new']} reports{'  *' if r['flag'] else ''}\n")
        for field, row in e.get("rule", {}).items():
            out.write(f"  {field.replace('_', ' ')}: {row['old']:.1%} -> {row['new']:.1%}"
                      f"{'  *' if row['flag'] else ''}\n")
        for row in e["rows"]:
            head = f"  {row['stage'][:44]:<44} {row['old_n']:>6} {row['new_n']:>6}  "
            f = row.get("frequency")
            share = (f"  in {f['old']:.1%} -> {f['new']:.1%} of reports{'  *' if f['flag'] else ''}"
                     if f and (f["flag"] or f["old"] != f["new"]) else "")
            if row["status"] != "compared":
                out.write(head + row["status"] + share + "\n")
                continue
            moved = "".join(
                f"  {m['quantile']} {m['old']:.1f} -> {m['new']:.1f} ms, {m['delta']:+.2f} ms" +
                (f" ({m['relative']:+.1%})" if m["relative"] is not None else "")
                for m in row.get("moved", []))
            out.write(head + "  ".join(cell(row.get(f"p{round(q * 100)}")) for q in QUANTILES) +
                      share + (f"  moved:{moved}" if moved else "") + "\n")
    least_text = " and ".join(f"{least:g} ms" if kind == "ms" else f"{least:g}% of the old value"
                              for kind, least in c["min_change"].items())
    out.write(f"\n* : flagged, the change is a discovery at a false discovery rate of "
              f"{c['alpha'] * 100:g}% over every row compared (Benjamini-Hochberg on bootstrap "
              f"p-values) and, for a quantile, at least {least_text} (--min-change); intervals "
              f"are 99% bootstrap intervals, not corrected; rows with fewer than "
              f"{c['min_samples']} samples on a side are not compared\n")
