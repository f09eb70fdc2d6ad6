// Reads a JCAMP-DX file written by morvadel with the npm package
// jcampconverter and compares every block's names and peaks with the MSP
// records that morvadel writes from the same input with the same options
// (the reference): the same number of blocks, and per block
//   - the names: the first name ("##CAS NAME=") and the untagged synonyms
//     (the lines of "##NAMES=" in version 5.00; in version 4.10 the names
//     joined by " $$ " under "##CAS NAME=", as many as fit) as the MSP
//     "Name:" and "Synon:" lines give them. A value's lines are joined as a
//     JCAMP-DX reader joins them: after a line ending with the continuation
//     mark "=" directly, else with one blank. Version 4.10 writes no marks,
//     so a word of a name longer than a line reads with a blank inside: such
//     names are compared without their blanks;
//   - the peaks: the same m/z values and the same abundances relative to the
//     largest one (on the 999 scale, within 0.011: the JCAMP-DX peaks are
//     written on the 9999 scale with one decimal).
//   node check_peer_reads.mjs FILE.HPJ REFERENCE.MSP
// Prints one line and exits 1 when anything differs.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const require = createRequire(join(process.env.NODE_PATH || process.cwd(), 'x.js'));
const { convert } = await import(require.resolve('jcampconverter'));
const [file, reference] = process.argv.slice(2);

const tagged = (name) => /^\$:\d\d/.test(name);
const noName = (name) => (name === '[No name]' || name === '<not available>' ? '' : name);

// Per MSP record its names (the name, then the untagged synonyms) and peaks.
function mspRecords(text) {
  const records = [];
  let peaks = null;
  for (const line of text.split('\n')) {
    if (line.startsWith('Name: ')) {
      peaks = null;
      records.push({ names: [noName(line.slice(6))], peaks: [] });
    } else if (line.startsWith('Synon: ') && records.length && !peaks) {
      if (!tagged(line.slice(7))) records[records.length - 1].names.push(line.slice(7));
    } else if (line.startsWith('Num peaks: ')) {
      peaks = records[records.length - 1].peaks;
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

// The lines of a value as one text.
function joined(lines) {
  let text = lines[0] ?? '';
  for (const line of lines.slice(1)) text = text.endsWith('=') ? text.slice(0, -1) + line : `${text} ${line}`;
  return text;
}

// A block's names as the reference gives them.
function jcampNames(info, v410) {
  const first = String(info.CASNAME ?? '');
  if (v410) return first.split('\n').length ? joined(first.split('\n')).split(' $$ ').map(noName) : [''];
  const names = [noName(joined(first.split('\n')))];
  // One name per line of NAMES; a line after the mark goes on the name.
  let previous = null;
  for (const line of info.NAMES === undefined ? [] : String(info.NAMES).split('\n')) {
    if (previous !== null && previous.endsWith('=')) previous = previous.slice(0, -1) + line;
    else {
      if (previous !== null) names.push(previous);
      previous = line.replace(/^ /, '');
    }
  }
  if (previous !== null) names.push(previous);
  return names.filter((name, i) => i === 0 || !tagged(name));
}

// A 4.10 name that holds a word longer than a line, without its blanks.
const as410 = (name) => (name.split(' ').some((word) => word.length >= 65) ? name.replaceAll(' ', '') : name);

const expected = mspRecords(readFileSync(reference, 'latin1'));
const text = readFileSync(file, 'latin1');
const v410 = text.includes('##JCAMPDX=Revision 4.10');
const blocks = convert(text, { keepRecordsRegExp: /^(CASNAME|NAMES)$/, dynamicTyping: false }).flatten;
const problems = [];
if (blocks.length !== expected.length) problems.push(`${blocks.length} blocks read, ${expected.length} records expected`);
for (let b = 0; b < Math.min(blocks.length, expected.length) && problems.length < 5; b++) {
  const names = jcampNames(blocks[b].info, v410);
  let want = expected[b].names;
  let got = names;
  if (v410) {
    // As many names as fit into the label.
    want = want.slice(0, names.length).map(as410);
    got = names.map(as410);
  }
  if (JSON.stringify(got) !== JSON.stringify(want)) {
    problems.push(`block ${b + 1} names ${JSON.stringify(got)}, expected ${JSON.stringify(want)}`);
    continue;
  }
  const { x, y } = blocks[b].spectra[0].data;
  const want_peaks = expected[b].peaks;
  if (x.length !== want_peaks.length) {
    problems.push(`block ${b + 1} "${blocks[b].title}": ${x.length} peaks, ${want_peaks.length} expected`);
    continue;
  }
  const largest = Math.max(...y);
  for (let i = 0; i < x.length; i++) {
    const relative = (y[i] * 999) / largest;
    const [mz, abundance] = want_peaks[i];
    if (Math.abs(x[i] - mz) > 1e-9 * Math.max(1, mz) || Math.abs(relative - abundance) > 0.011) {
      problems.push(`block ${b + 1} peak ${i + 1}: ${x[i]} ${relative.toFixed(3)}, expected ${mz} ${abundance}`);
      break;
    }
  }
}
const peaks = expected.reduce((n, r) => n + r.peaks.length, 0);
const names = expected.reduce((n, r) => n + r.names.length, 0);
const verdict = problems.length ? 'DIFFERENT ' + problems.join('; ') : 'same';
console.log(`${file}: ${blocks.length} blocks, ${names} names, ${peaks} peaks: ${verdict}`);
process.exit(problems.length ? 1 : 0);
