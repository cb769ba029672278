// The app-state views of fixtures/, as the native side writes them.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const DIR = path.join(__dirname, '..', 'fixtures');

function load(name) {
  return JSON.parse(fs.readFileSync(path.join(DIR, `${name}.json`), 'utf8'));
}

// A fixture with some keys changed; the keys keep their order.
function variant(name, changes) {
  return { ...load(name), ...changes };
}

function names() {
  return fs.readdirSync(DIR).filter((f) => f.endsWith('.json')).map((f) => f.slice(0, -5)).sort();
}

module.exports = { DIR, load, variant, names };
