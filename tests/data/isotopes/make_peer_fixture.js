// Writes peer_masses.tsv: monoisotopic masses (mf-parser) and unit-mass
// isotope patterns (isotopic-distribution) of a fixed list of formulas, once
// with the peers' own element data ("native") and once with their element
// data replaced by this converter's table ("table", from element_table.json,
// which scripts/gen_isotope_table.py writes). The "table" rows check the
// calculation itself; the "native" rows show where the element data of the
// two differ.
//
// Made with the npm packages installed outside the repository:
//   mkdir -p /work/scratch/h22-npm && cd /work/scratch/h22-npm &&
//   npm install mf-parser isotopic-distribution
//   NODE_PATH=/work/scratch/h22-npm/node_modules node tests/data/isotopes/make_peer_fixture.js \
//     > tests/data/isotopes/peer_masses.tsv
'use strict';

const fs = require('fs');
const path = require('path');

const elements = require('chemical-elements');
const { MF } = require('mf-parser');
const { IsotopicDistribution } = require('isotopic-distribution');

const table = JSON.parse(fs.readFileSync(path.join(__dirname, 'element_table.json'), 'utf8'));
const version = (name) => require(`${name}/package.json`).version;

// ---- the formulas ---------------------------------------------------------

const fixed = [
  'C', 'H2O', 'CH4', 'C6H12O6', 'C6H13O6', 'C100', 'C60', 'C6H6', 'C2H6O', 'C8H10N4O2', 'C10H16N5O13P3',
  'C20H25N3O', 'C17H19NO3', 'C27H46O', 'C55H72MgN4O5', 'C63H88CoN14O14P', 'C150H300', 'C254H377N65O75S6',
  // chlorine, bromine, iodine, fluorine, sulfur, phosphorus, silicon
  'CCl4', 'CHCl3', 'C6H5Cl', 'C12H8Cl6', 'C12Cl10', 'CHBr3', 'C6H5Br', 'C6Br6', 'CH2BrCl', 'C2H2Br2Cl2',
  'CH3I', 'C6F6', 'C8F17O3S', 'C2H6S', 'C6H6S4', 'S8', 'H2SO4', 'C7H17NO2Si', 'C18H30N2O2Si2', 'Si6O18',
  'H3PO4', 'P4S3', 'C9H10ClNO3S', 'C13H7Br2N3O6',
  // metals
  'NaCl', 'KCl', 'K2SO4', 'CaCO3', 'MgSO4', 'Fe', 'Fe2O3', 'FeCl3', 'C10H10Fe', 'CuSO4', 'Cu2O', 'ZnCl2',
  'C4H6O4Zn', 'SnCl4', 'C24H20Sn', 'C12H27ClSn', 'HgCl2', 'Hg2Cl2', 'C2H6Hg', 'C8H20Pb', 'PbCl2', 'PtCl4',
  'C2H6Cl2N2Pt', 'NiCl2', 'CoCl2', 'MoO3', 'WO3', 'RuCl3', 'PdCl2', 'AgNO3', 'CdCl2', 'BaSO4', 'Cr2O3',
  'MnO4K', 'TiO2', 'V2O5', 'SeO2', 'C2H6Se', 'As2O3', 'Sb2O3', 'GeCl4', 'GaCl3', 'InCl3', 'TlCl', 'Bi2O3',
  'UF6', 'ThO2', 'GdCl3', 'C42H66Gd', 'Eu2O3', 'NdCl3', 'CeO2', 'La2O3', 'Yb2O3', 'ErCl3', 'DyCl3',
  'SmCl3', 'HfCl4', 'ZrCl4', 'TaCl5', 'ReCl3', 'OsO4', 'IrCl3', 'AuCl3', 'RbCl', 'CsCl', 'SrCl2', 'YCl3',
  'Li2CO3', 'BeCl2', 'B10H14', 'AlCl3', 'ScCl3', 'LuCl3', 'TmCl3', 'HoCl3', 'TbCl3', 'PrCl3', 'XeF2',
  'KrF2', 'ArH', 'NeH', 'HeH', 'BrCl', 'TeCl4',
  // isotope labels
  '[13C]C5H12O6', '[13C]6H12O6', 'C6H12[18O]O5', 'C2[2H]6O', 'C6[2H]6', '[15N]H3', 'C[37Cl]4',
  'C6H5[81Br]', 'C2H6[34S]', 'C8H10[15N]4O2', '[13C]2C6H10N4O2', 'C17[2H]3H16NO3', '[2H]2O',
  'C5[13C]H12[18O]2O4', '[54Fe]Cl3', '[37Cl]2Hg',
];

// Random formulas from a fixed seed (a linear congruential generator), so
// the list is the same at every run.
let seed = 22;
function rand(n) {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return Math.floor((seed / 2147483648) * n);
}
const extras = ['S', 'P', 'Cl', 'Br', 'F', 'I', 'Si', 'Na', 'K', 'Fe', 'Cu', 'Zn', 'Sn', 'Hg', 'Pt', 'Se', 'Ni',
  'Co', 'Mo', 'Ru', 'Pd', 'Ag', 'Cd', 'Ba', 'Gd', 'B', 'Mg', 'Ca', 'Li', 'Pb', 'W', 'Cr'];
const labels = ['[13C]', '[2H]', '[15N]', '[18O]', '[34S]', '[37Cl]', '[81Br]'];
const randomFormulas = [];
while (randomFormulas.length < 160) {
  let f = `C${1 + rand(60)}H${1 + rand(100)}`;
  if (rand(2)) f += `N${1 + rand(8)}`;
  if (rand(3)) f += `O${1 + rand(16)}`;
  const n = rand(3);
  const used = new Set();
  for (let k = 0; k < n; k++) {
    const e = extras[rand(extras.length)];
    if (used.has(e)) continue;
    used.add(e);
    f += `${e}${1 + rand(e === 'F' || e === 'Cl' || e === 'Br' ? 8 : 3)}`;
  }
  if (rand(5) === 0) f += labels[rand(labels.length)] + (1 + rand(4));
  randomFormulas.push(f);
}
const formulas = [...fixed, ...randomFormulas];

// ---- the peers' element data replaced by the converter's table -----------

function useTable() {
  for (const row of table.elements) {
    const symbol = row.symbol === 'D' ? null : row.symbol;
    const isotopes = row.isotopes;
    if (row.symbol === 'D') {
      const key = '2H';
      if (elements.isotopesObject[key]) elements.isotopesObject[key].mass = isotopes[0].mass;
      continue;
    }
    const element = elements.elementsObject[symbol];
    const stable = elements.elementsAndStableIsotopesObject[symbol];
    if (!element || !stable) continue;
    element.monoisotopicMass = row.monoisotopic;
    const all = elements.elementsAndIsotopesObject[symbol];
    if (all) {
      all.monoisotopicMass = row.monoisotopic;
      for (const i of all.isotopes) {
        const ours = isotopes.find((x) => x.mass_number === i.nominal);
        if (ours) i.mass = ours.mass;
      }
    }
    const total = isotopes.reduce((s, i) => s + i.abundance, 0);
    stable.isotopes = isotopes.map((i) => ({ nominal: i.mass_number, mass: i.mass, abundance: i.abundance / total }));
    for (const i of isotopes) {
      const key = `${i.mass_number}${symbol}`;
      if (elements.isotopesObject[key]) elements.isotopesObject[key].mass = i.mass;
      if (elements.stableIsotopesObject[key]) elements.stableIsotopesObject[key].mass = i.mass;
    }
  }
}

// ---- one row --------------------------------------------------------------

function row(formula, data) {
  const info = new MF(formula).getInfo();
  const distribution = new IsotopicDistribution(formula, { fwhm: 0.3, minY: 1e-14, maxLines: 5000 });
  const peaks = distribution.getDistribution().array;
  const top = Math.max(...peaks.map((p) => p.y));
  const kept = peaks.filter((p) => p.y / top >= 1e-6).map((p) => `${p.x.toFixed(9)}:${(p.y / top).toPrecision(10)}`);
  return [formula, data, info.monoisotopicMass.toFixed(9), kept.join(';')].join('\t');
}

const lines = [
  '# Monoisotopic masses and unit-mass isotope patterns from the npm peers.',
  `# mf-parser ${version('mf-parser')}, isotopic-distribution ${version('isotopic-distribution')}, ` +
    `chemical-elements ${version('chemical-elements')}; element table: ${table.source}`,
  '# made by tests/data/isotopes/make_peer_fixture.js (the command is at its top)',
  '# formula, data ("native": the peers\' element data; "table": this converter\'s), monoisotopic mass,',
  '# peaks (mass:abundance relative to the largest, for abundances of at least 1e-6)',
];
for (const f of formulas) lines.push(row(f, 'native'));
useTable();
for (const f of formulas) lines.push(row(f, 'table'));
process.stdout.write(`${lines.join('\n')}\n`);
