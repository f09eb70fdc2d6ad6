// The peers on the benchmark's formulas: monoisotopic masses with mf-parser
// and isotope patterns with isotopic-distribution (unit-mass peaks, as the
// converter computes them: lines within 0.3 u joined). Prints per second.
// Needs the npm packages (NODE_PATH pointing at their node_modules).
'use strict';

const { makeFormulas } = require('./formulas.js');

let MF, IsotopicDistribution;
try {
  ({ MF } = require('mf-parser'));
  ({ IsotopicDistribution } = require('isotopic-distribution'));
} catch (e) {
  console.log('peers not installed (npm install mf-parser isotopic-distribution; set NODE_PATH)');
  process.exit(0);
}

const count = Number(process.argv[2] || 100000);
const patternCount = Number(process.argv[3] || count);
const formulas = makeFormulas(count);

let t0 = process.hrtime.bigint();
let sum = 0;
for (const f of formulas) sum += new MF(f).getInfo().monoisotopicMass;
let seconds = Number(process.hrtime.bigint() - t0) / 1e9;
console.log(`mf-parser exact masses: ${(count / seconds).toFixed(0)}/s (${count} formulas, ${seconds.toFixed(2)} s, sum ${sum.toFixed(3)})`);

t0 = process.hrtime.bigint();
let peaks = 0;
for (let i = 0; i < patternCount; i++) {
  const d = new IsotopicDistribution(formulas[i], { fwhm: 0.3 });
  peaks += d.getDistribution().array.length;
}
seconds = Number(process.hrtime.bigint() - t0) / 1e9;
console.log(`isotopic-distribution patterns: ${(patternCount / seconds).toFixed(0)}/s (${patternCount} formulas, ${seconds.toFixed(2)} s, ${peaks} peaks)`);
