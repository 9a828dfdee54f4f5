"""Comparing two captures: per event and stage, the change of p50, p90 and p99 with a 99%
bootstrap interval, how often each stage happens, the reports' counts and the rule's rates; the
flags control the false discovery rate over every row compared (Benjamini-Hochberg at 1%), so
that comparing many stages does not cry wolf."""
import math

import numpy as np

from .results import RULES, percentile

ALPHA = 0.01  # the default false discovery rate (--fdr)
# The default floors a quantile's change must pass, every one of them, to be flagged
# (--min-change): 1% of the old value and 0.5 ms. At fleet size the test finds ever smaller
# shifts (0.02 ms of a 1 ms stage, at a million reports a side) that no one acts on; an unlock's
# stages run from about 1 to 100 ms, and a user feels neither a sub-millisecond move nor 1% of
# one.
MIN_CHANGE = (("percent", 1.0), ("ms", 0.5))
# The JSON's figures: milliseconds to the input's nanosecond, shares and p-values to this many
# significant digits.
SHARE_DIGITS = 6
MIN_SAMPLES = 20  # fewer on a side: "too few samples" instead of a figure
QUANTILES = (0.5, 0.9, 0.99)
INTERVAL_DRAWS = 4000
# A row's bootstrap is worked out in slices of this many values, so that its temporaries stay
# small beside the samples themselves.
SLICE = 1 << 16


def _rank_cdf(n, p):
    """The bootstrap distribution of a sorted sample's nearest-rank p-quantile, as the CDF of
    its index: a resample's k-th smallest value (k = ceil(p*n)) is at most the j-th smallest
    of the sample exactly when at least k of its n draws are, P = P(Binomial(n, j/n) >= k)."""
    from scipy.stats import binom
    k = max(1, math.ceil(p * n))
    cdf = np.empty(n)
    for at in range(0, n, SLICE):  # scipy's temporaries a slice at a time
        cdf[at:at + SLICE] = binom.sf(k - 1, n, np.arange(at + 1, min(n, at + SLICE) + 1) / n)
    return cdf


def quantile_change(old, new, p, rng):
    """The change new - old of the p-quantile of two sorted numpy arrays (int64 nanoseconds or
    floats, as given): (estimate, (low, high) 99% bootstrap interval, two-sided bootstrap
    p-value), in the arrays' unit. The p-value is exact for the bootstrap (no resampling noise):
    2 min(P*(change <= 0), P*(change >= 0))."""
    ca, cb = _rank_cdf(len(old), p), _rank_cdf(len(new), p)
    p_le = p_lt = 0.0
    for at in range(0, len(old), SLICE):
        part = old[at:at + SLICE]
        pa = np.diff(ca[at:at + SLICE], prepend=ca[at - 1] if at else 0.0)  # P(quantile is old[j])
        below = np.searchsorted(new, part, side="right")  # values of new at most old[j]
        strictly = np.searchsorted(new, part, side="left")  # values of new below old[j]
        p_le += float(pa @ np.where(below > 0, cb[np.maximum(below, 1) - 1], 0.0))
        p_lt += float(pa @ np.where(strictly > 0, cb[np.maximum(strictly, 1) - 1], 0.0))
    p_ge = 1.0 - p_lt
    draws = new[np.minimum(np.searchsorted(cb, rng.random(INTERVAL_DRAWS)), len(new) - 1)] - \
        old[np.minimum(np.searchsorted(ca, rng.random(INTERVAL_DRAWS)), len(old) - 1)]
    low, high = np.quantile(draws, [ALPHA / 2, 1 - ALPHA / 2])
    estimate = percentile(new, p) - percentile(old, p)
    return float(estimate), (float(low), float(high)), min(1.0, 2 * min(p_le, p_ge))


def _proportion_p(a, n, b, m):
    """Two-sided Fisher exact test of a/n against b/m."""
    from scipy.stats import fisher_exact
    return float(fisher_exact([[a, n - a], [b, m - b]])[1])


def _large_enough(delta, old_value, min_change):
    """Whether a change passes every floor: ("ms", 0.5), ("percent", 1.0) or both."""
    for kind, value in min_change:
        least = value if kind == "ms" else abs(old_value) * value / 100
        if abs(delta) < least:
            return False
    return True


def _ms(value):
    """Milliseconds to the nanosecond, the input's own resolution: no float noise."""
    return round(value, 6) + 0.0


def _share(value):
    return float(f"{value:.{SHARE_DIGITS}g}")


def benjamini_hochberg(pvalues, alpha=ALPHA):
    """Which of the p-values are discoveries at false discovery rate alpha."""
    order = sorted(range(len(pvalues)), key=lambda i: pvalues[i])
    cut = 0
    for rank, i in enumerate(order, 1):
        if pvalues[i] <= alpha * rank / len(pvalues):
            cut = rank
    flagged = [False] * len(pvalues)
    for i in order[:cut]:
        flagged[i] = True
    return flagged


class _Sorted:
    """A row's samples, sorted in nanoseconds when asked for: one row's copy at a time, or none
    where no picture needs the samples' order (they are sorted where they are)."""

    def __init__(self, ns, in_place):
        self.ns, self.in_place = ns, in_place

    def __len__(self):
        return len(self.ns)

    def sorted_ns(self):
        values = self.ns.values()
        if self.in_place:
            values.sort()
            return values
        return np.sort(values)


def _samples(stats):
    """Per row label, its samples (sorted when asked for) and how many reports hold it: each
    stage, then the whole event."""
    stats.settle()
    in_place = not stats.layout
    rows = {f"{s.frm} -> {s.to}": (_Sorted(s.ns, in_place), s.reports)
            for s in stats.stages.values()}
    rows["whole event"] = (_Sorted(stats.total, in_place), stats.count)
    return rows


def comparison(old, new, seed=1, fdr=ALPHA, min_change=MIN_CHANGE):
    """The comparison of two analyses as a JSON-ready dict; "flagged" when any row is. A
    quantile's change is flagged when it is a discovery at false discovery rate `fdr` and passes
    every floor of `min_change` (("percent", 1.0), ("ms", 0.5), or one of them); a discovery
    below that is marked "significant" only."""
    old.settle()
    new.settle()
    rng = np.random.default_rng(seed)
    tests = []  # (p-value, the dict whose "flag" it sets)
    events = {}
    for name in sorted(set(old.events) | set(new.events)):
        a, b = old.events.get(name), new.events.get(name)
        na, nb = (a.count if a else 0), (b.count if b else 0)
        event = {"reports": {"old": na, "new": nb, "flag": False}, "rows": [], "flag": False}
        events[name] = event
        # The event's share of all reports: an event that appears or vanishes shows here.
        tests.append((_proportion_p(na, old.reports, nb, new.reports), event["reports"]))
        if a and b and name in RULES:
            event["rule"] = {}
            for field, attr in (("first_key_mismatch", "first_mismatch"),
                                ("last_key_mismatch", "last_mismatch")):
                x, y = getattr(a, attr), getattr(b, attr)
                row = {"old": _share(x / na), "new": _share(y / nb), "flag": False}
                event["rule"][field] = row
                tests.append((_proportion_p(x, na, y, nb), row))
        sa, sb = (_samples(a) if a else {}), (_samples(b) if b else {})
        for label in list(sa) + [k for k in sb if k not in sa]:
            (x, hx), (y, hy) = sa.get(label, (None, 0)), sb.get(label, (None, 0))
            row = {"stage": label, "old_n": 0 if x is None else len(x),
                   "new_n": 0 if y is None else len(y), "flag": False}
            event["rows"].append(row)
            # How often the stage happens: the share of the event's reports that hold it (a
            # retry that grows from 12% to 18% of unlocks changes no duration).
            if na and nb and label != "whole event":
                row["frequency"] = {"old": _share(hx / na), "new": _share(hy / nb),
                                    "flag": False}
                tests.append((_proportion_p(hx, na, hy, nb), row["frequency"]))
            if x is None or y is None:
                row["status"] = "only in old" if y is None else "only in new"
                continue
            if len(x) < MIN_SAMPLES or len(y) < MIN_SAMPLES:
                row["status"] = "too few samples"
                continue
            row["status"] = "compared"
            # In nanoseconds, as read: no float copy of a row's samples.
            x, y = x.sorted_ns(), y.sorted_ns()
            for q in QUANTILES:
                estimate, (low, high), pvalue = quantile_change(x, y, q, rng)
                key = f"p{round(q * 100)}"
                row[key] = {"old": _ms(percentile(x, q) / 1e6),
                            "new": _ms(percentile(y, q) / 1e6), "delta": _ms(estimate / 1e6),
                            "ci": [_ms(low / 1e6), _ms(high / 1e6)], "flag": False}
                tests.append((pvalue, row[key]))
    for (pvalue, target), flag in zip(tests, benjamini_hochberg([t[0] for t in tests], fdr)):
        if "delta" in target:  # a quantile's change: flagged only when large enough too
            target["significant"] = flag
            flag = flag and _large_enough(target["delta"], target["old"], min_change)
        target["flag"] = target["flag"] or flag
        target["p"] = _share(pvalue)
    for event in events.values():
        for row in event["rows"]:
            moved = [(q, row[f"p{round(q * 100)}"]) for q in QUANTILES
                     if row.get(f"p{round(q * 100)}", {}).get("flag", False)]
            if moved:  # which quantile moved, from what to what
                row["moved"] = [{"quantile": f"p{round(q * 100)}", "old": d["old"],
                                 "new": d["new"], "delta": d["delta"],
                                 "relative": _share(d["delta"] / d["old"]) if d["old"] else None}
                                for q, d in moved]
            row["flag"] = bool(moved) or row.get("frequency", {}).get("flag", False)
        event["flag"] = (event["reports"]["flag"] or any(r["flag"] for r in event["rows"]) or
                         any(r["flag"] for r in event.get("rule", {}).values()))
    moved = sum(1 for e in events.values() for r in e["rows"] if r["flag"])
    flagged = any(e["flag"] for e in events.values())
    return {"verdict": {"gate": "fail" if flagged else "pass", "rows_moved": moved,
                        "rows_compared": sum(1 for e in events.values() for r in e["rows"]
                                             if r["status"] == "compared")},
            "alpha": fdr, "min_change": dict(min_change),
            "min_samples": MIN_SAMPLES,
            "old": {"lines": old.lines, "reports": old.reports},
            "new": {"lines": new.lines, "reports": new.reports},
            "events": events, "flagged": flagged}
