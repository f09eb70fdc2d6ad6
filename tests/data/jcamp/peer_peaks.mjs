// Writes peer_peaks.tsv: the points that the npm package jcampconverter
// (12.5.3) reads from the JCAMP-DX files of this folder.
//   mkdir -p /tmp/peer && cd /tmp/peer && npm install jcampconverter@12.5.3
//   NODE_PATH=/tmp/peer/node_modules node tests/data/jcamp/peer_peaks.mjs > tests/data/jcamp/peer_peaks.tsv
// (run from the repository root; ES modules find the package through a
// node_modules folder beside or above the script, or a symlink to it.)
// One block per file: "# file<TAB>title<TAB>data type<TAB>x units<TAB>points",
// then one "x<TAB>y" line per point, in the order read.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(process.env.NODE_PATH || here, 'x.js'));
const { convert } = await import(require.resolve('jcampconverter'));

const files = ['ISAS_MS1.DX', 'ISAS_MS2.DX', 'mass_ACD.jdx'];
const out = [];
for (const file of files) {
  const result = convert(readFileSync(join(here, file), 'latin1'), { keepRecordsRegExp: /.*/ });
  for (const entry of result.flatten) {
    const spectrum = entry.spectra[0];
    const { x, y } = spectrum.data;
    out.push(['#', file, entry.title, entry.dataType, spectrum.xUnits, x.length].join('\t'));
    for (let i = 0; i < x.length; i++) out.push(`${x[i]}\t${y[i]}`);
  }
}
process.stdout.write(out.join('\n') + '\n');
