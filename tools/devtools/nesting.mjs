// Imports a trace of the report analyser (tools/fpa_report.py --trace) with the trace engine of
// the Chrome DevTools Performance panel, and prints how many of its stage slices the panel's
// tree puts inside their own event's slice, as one JSON line. Exit status 1 when any is not.
//   node nesting.mjs TRACE.json[.gz]
import fs from 'node:fs';
import zlib from 'node:zlib';

import * as Trace from '@paulirish/trace_engine';

// The engine draws with the DOM's rectangles, which Node lacks.
globalThis.DOMRect ??= class DOMRect {
  constructor(x = 0, y = 0, width = 0, height = 0) {
    Object.assign(this, {x, y, width, height});
  }
};

const raw = fs.readFileSync(process.argv[2]);
const text = (raw[0] === 0x1f && raw[1] === 0x8b ? zlib.gunzipSync(raw) : raw).toString('utf8');
const events = JSON.parse(text).traceEvents;
const model = Trace.TraceModel.Model.createWithAllHandlers();
await model.parse(events);
const renderer = model.parsedTrace().data.Renderer;

const total = events.filter(e => e.ph === 'X' && e.cat === 'stage').length;
let imported = 0;
let nested = 0;
const outside = [];
for (const [, process] of renderer.processes) {
  for (const [, thread] of process.threads) {
    for (const entry of thread.entries) {
      if (entry.cat !== 'stage') continue;
      ++imported;
      let node = renderer.entryToNode.get(entry)?.parent;
      while (node && !(node.entry.cat === 'event' && node.entry.args?.report === entry.args?.report)) {
        node = node.parent;
      }
      if (node) {
        ++nested;
      } else if (outside.length < 5) {
        outside.push({name: entry.name, ts: entry.ts, dur: entry.dur, report: entry.args?.report});
      }
    }
  }
}
console.log(JSON.stringify({total, imported, nested, outside}));
process.exit(total > 0 && nested === total ? 0 : 1);
