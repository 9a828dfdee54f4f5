"""The one layout of reports that both exports make their rows from: the CSV's rows and the
trace's slices."""
import numpy as np

from .textcolumns import Table


class Places:
    """The reports kept, in the order of their keys, each taking as many places as it has
    points: place j of a report holds its point j (the stamp, and the value as an int64 or a
    text of `values`) and, for j > 0, the stage from point j - 1 to point j (its name a text of
    `names`, as the event's name is). `first` is the place of each report's first point, and
    `sizes` its points, both in order; `head` is, per place, its report's first place."""

    def __init__(self, parts, value_text, name_text, stage_name):
        """parts: (block, the rows of its reports kept, their keys): the keys order the reports
        of every part at once. stage_name(a, b) is the name of the stage from key a to b."""
        keys = np.concatenate([k for _, _, k in parts])
        sizes = np.concatenate([np.full(len(k), len(b.keys), dtype=np.int64)
                                for b, _, k in parts])
        order = np.argsort(keys, kind="stable")
        self.sizes = sizes[order]
        self.first = np.cumsum(self.sizes) - self.sizes
        first = np.empty(len(keys), dtype=np.int64)
        first[order] = self.first
        count = int(self.sizes.sum())
        self.head = np.repeat(self.first, self.sizes)
        self.stamp, self.report = np.empty(count, dtype=np.int64), np.empty(count, dtype=np.int64)
        self.event = np.empty(count, dtype=np.int32)  # the event's name, by place
        self.stage = np.full(count, -1, dtype=np.int32)  # the stage's name; -1: a first point
        self.is_int = np.zeros(count, dtype=bool)
        self.ints, self.ids = np.zeros(count, dtype=np.int64), np.zeros(count, dtype=np.int32)
        self.values, self.names = Table(), Table()
        self.at = []  # per part, the first places of its reports
        offset = 0
        for b, rows, k in parts:
            at = first[offset:offset + len(k)]
            offset += len(k)
            self.at.append(at)
            places = at[:, None] + np.arange(len(b.keys))
            self.stamp[places] = b.stamps()[rows]
            self.report[places] = b.index[rows][:, None]
            self.event[places] = self.names.id(name_text(b.event))
            if len(b.keys) > 1:
                self.stage[places[:, 1:]] = [self.names.id(name_text(stage_name(x, y)))
                                             for x, y in zip(b.keys, b.keys[1:])]
            whole = len(rows) == len(b)
            for j, c in enumerate(b.value_columns()):
                place = places[:, j]
                if type(c) is list:  # most often one string all down (a shape's own)
                    if not whole:
                        c = [c[r] for r in rows.tolist()]
                    self.ids[place] = (self.values.id(value_text(c[0])) if c.count(c[0]) == len(c)
                                       else [self.values.id(value_text(v)) for v in c])
                else:
                    self.is_int[place] = True
                    self.ints[place] = c if whole else c[rows]

    def stages(self):
        """The places of the stages' last points, in order: a stage runs from the place
        before."""
        return np.flatnonzero(self.stage >= 0)
