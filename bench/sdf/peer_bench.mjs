// Reads an SDFile with sdf-parser's iterator (a text stream of the file)
// and prints records per second and the peak memory of the process.
// Usage: node peer_bench.mjs FILE [repeats] (NODE_PATH naming sdf-parser's
// node_modules).
import { createRequire } from 'node:module';
import { openAsBlob } from 'node:fs';

const require = createRequire(import.meta.url);
const { iterator } = require('sdf-parser');
const file = process.argv[2];
const repeats = Number(process.argv[3] ?? 3);
let best = Infinity;
let records = 0;
for (let r = 0; r < repeats; r++) {
  const blob = await openAsBlob(file);
  const stream = blob.stream().pipeThrough(new TextDecoderStream('latin1'));
  records = 0;
  const t0 = process.hrtime.bigint();
  for await (const entry of iterator(stream)) {
    if (entry) records++;
  }
  const s = Number(process.hrtime.bigint() - t0) / 1e9;
  if (s < best) best = s;
}
const rss = Math.round(process.resourceUsage().maxRSS);
console.log(`sdf-parser iterator: ${records} records, ${best.toFixed(3)} s, ${Math.round(records / best)} records/s, peak ${rss} KB`);
