// Times the npm package jcampconverter reading the same JCAMP-DX file:
// spectra per second and peak memory (run.sh passes NODE_PATH).
//   node peer_bench.mjs FILE [repeats]
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const require = createRequire(join(process.env.NODE_PATH || process.cwd(), 'x.js'));
const { convert } = await import(require.resolve('jcampconverter'));
const file = process.argv[2];
const repeats = Number(process.argv[3] || 3);
let best = Infinity;
let spectra = 0;
let points = 0;
for (let r = 0; r < repeats; r++) {
  const t0 = process.hrtime.bigint();
  // Reading the file is part of the work, as it is for the program's reader.
  const text = readFileSync(file, 'latin1');
  const result = convert(text, { keepRecordsRegExp: /^$/ });
  spectra = 0;
  points = 0;
  for (const entry of result.flatten) {
    for (const s of entry.spectra) {
      spectra++;
      points += s.data.x.length;
    }
  }
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  best = Math.min(best, seconds);
}
const rss = Math.round(process.resourceUsage().maxRSS);
console.log(
  `jcampconverter: ${spectra} spectra, ${points} points, ${best.toFixed(3)} s, ` +
    `${Math.round(spectra / best)} spectra/s, peak ${rss} KB`,
);
