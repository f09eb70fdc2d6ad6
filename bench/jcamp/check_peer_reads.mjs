// Reads a JCAMP-DX file written by morvadel with the npm package
// jcampconverter and compares every block's peaks with the MSP records that
// morvadel writes from the same input with the same options (the reference):
// the same number of blocks, and per block the same m/z values and the same
// abundances relative to the largest one (on the 999 scale, within 0.011:
// the JCAMP-DX peaks are written on the 9999 scale with one decimal).
//   node check_peer_reads.mjs FILE.HPJ REFERENCE.MSP
// Prints one line and exits 1 when anything differs.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const require = createRequire(join(process.env.NODE_PATH || process.cwd(), 'x.js'));
const { convert } = await import(require.resolve('jcampconverter'));
const [file, reference] = process.argv.slice(2);

function mspPeaks(text) {
  const records = [];
  let peaks = null;
  for (const line of text.split('\n')) {
    if (line.startsWith('Name: ')) {
      peaks = null;
      records.push([]);
    } else if (line.startsWith('Num peaks: ')) {
      peaks = records[records.length - 1];
    } else if (line.trim() === '') {
      peaks = null;
    } else if (peaks) {
      // Quoted annotations are no numbers.
      const numbers = line.replace(/"[^"]*"/g, ' ').replace(/;/g, ' ').trim().split(/\s+/).map(Number);
      for (let i = 0; i + 1 < numbers.length; i += 2) peaks.push([numbers[i], numbers[i + 1]]);
    }
  }
  return records;
}

const expected = mspPeaks(readFileSync(reference, 'latin1'));
const blocks = convert(readFileSync(file, 'latin1'), { keepRecordsRegExp: /^$/ }).flatten;
const problems = [];
if (blocks.length !== expected.length) problems.push(`${blocks.length} blocks read, ${expected.length} records expected`);
for (let b = 0; b < Math.min(blocks.length, expected.length) && problems.length < 5; b++) {
  const { x, y } = blocks[b].spectra[0].data;
  const want = expected[b];
  if (x.length !== want.length) {
    problems.push(`block ${b + 1} "${blocks[b].title}": ${x.length} peaks, ${want.length} expected`);
    continue;
  }
  const largest = Math.max(...y);
  for (let i = 0; i < x.length; i++) {
    const relative = (y[i] * 999) / largest;
    if (Math.abs(x[i] - want[i][0]) > 1e-9 * Math.max(1, want[i][0]) || Math.abs(relative - want[i][1]) > 0.011) {
      problems.push(`block ${b + 1} peak ${i + 1}: ${x[i]} ${relative.toFixed(3)}, expected ${want[i][0]} ${want[i][1]}`);
      break;
    }
  }
}
const peaks = expected.reduce((n, r) => n + r.length, 0);
console.log(`${file}: ${blocks.length} blocks, ${peaks} peaks: ${problems.length ? 'DIFFERENT ' + problems.join('; ') : 'same'}`);
process.exit(problems.length ? 1 : 0);
