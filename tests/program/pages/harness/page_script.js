// Reads values out of a page script of web/ without a browser: the script runs
// in a bare node context (no native side, no storage, a document that only
// takes listeners), with one line added at the end of its function scope that
// hands out the named script-level values. For the dictionaries and the pure
// helpers of the pages.
'use strict';
const path = require('node:path');
const vm = require('node:vm');
const { WEB_DIR, servedFile } = require('./policy');

const cache = new Map();

// `names` of the script `file` (relative to web/), as {name: value}, and
// `set(name, value)`, which assigns one of the script's variables.
function pageScript(file, names) {
  const key = `${file}:${names.join(',')}`;
  if (cache.has(key)) return cache.get(key);
  const source = servedFile(path.join(WEB_DIR, file)).toString('utf8');
  const end = source.lastIndexOf('})();');
  if (end < 0) throw new Error(`${file}: not one function scope`);
  const values = names.map((n) => `${JSON.stringify(n)}: typeof ${n} === 'undefined' ? undefined : ${n}`);
  values.push('set: function (__name, __value) { eval(__name + " = __value"); }');
  const hand = `__take({${values.join(', ')}});\n`;
  let taken = null;
  const context = {
    window: {},
    document: { addEventListener() {} },
    URL,
    console,
    __take: (values) => { taken = values; }
  };
  vm.runInNewContext(source.slice(0, end) + hand + source.slice(end), context, { filename: file });
  for (const name of names) if (taken[name] === undefined) throw new Error(`${file}: no ${name}`);
  cache.set(key, taken);
  return taken;
}

module.exports = { pageScript };
