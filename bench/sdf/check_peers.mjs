// Prints one line per record that sdf-parser reads from an SDFile: its
// data-item names, sorted and joined by "|" (as items.awk prints them).
// Usage: node check_peers.mjs FILE.sdf (NODE_PATH naming sdf-parser's
// node_modules).
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';

const require = createRequire(import.meta.url);
const { parse } = require('sdf-parser');
const result = parse(readFileSync(process.argv[2], 'latin1'), { dynamicTyping: false });
for (const molecule of result.molecules) {
  console.log(Object.keys(molecule).filter((k) => k !== 'molfile').sort().join('|'));
}
