// The random formulas of the mass benchmark: the same list on every run
// (a linear congruential generator with a fixed seed). Written one a line
// by `node formulas.js COUNT > FILE`; peer_bench.js uses the same function.
'use strict';

const extras = ['S', 'P', 'Cl', 'Br', 'F', 'I', 'Si', 'Na', 'K', 'Fe', 'Cu', 'Zn', 'Sn', 'Hg', 'Pt', 'Se', 'B', 'Mg'];

function makeFormulas(count) {
  let seed = 2024;
  const rand = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return Math.floor((seed / 2147483648) * n);
  };
  const formulas = [];
  while (formulas.length < count) {
    let f = `C${1 + rand(60)}H${1 + rand(100)}`;
    if (rand(2)) f += `N${1 + rand(8)}`;
    if (rand(4)) f += `O${1 + rand(16)}`;
    const used = new Set();
    for (let k = rand(3); k > 0; k--) {
      const e = extras[rand(extras.length)];
      if (used.has(e)) continue;
      used.add(e);
      f += `${e}${1 + rand(e === 'F' || e === 'Cl' || e === 'Br' ? 6 : 2)}`;
    }
    formulas.push(f);
  }
  return formulas;
}

module.exports = { makeFormulas };

if (require.main === module) {
  const count = Number(process.argv[2] || 100000);
  process.stdout.write(`${makeFormulas(count).join('\n')}\n`);
}
