// The Content-Security-Policy header the client sends with every page: the
// policy compiled into the program, with script-src given 'self' and the
// hash-sources of every script of web/ (sorted), as the asset table adds them.
// A script the build joins from parts is served and hashed joined, and the
// build's settings are written in place of their marks.
'use strict';
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..', '..', '..');
const WEB_DIR = path.join(ROOT, 'web');
const POLICY_HEADER = path.join(ROOT, 'src', 'shell', 'app_context.h');
const SETTINGS = path.join(ROOT, 'cmake', 'BuildSettings.cmake');
const ASSET_TABLE = path.join(ROOT, 'src', 'app', 'CMakeLists.txt');

// The string literals of `kContentSecurityPolicy`, joined.
function compiledPolicy(source = fs.readFileSync(POLICY_HEADER, 'utf8')) {
  const start = source.indexOf('kContentSecurityPolicy =');
  if (start < 0) throw new Error(`kContentSecurityPolicy not found in ${POLICY_HEADER}`);
  // String literals and white space up to the statement's closing semicolon.
  const token = /\s*("(?:[^"\\]|\\.)*"|;)/y;
  token.lastIndex = source.indexOf('=', start) + 1;
  const literals = [];
  for (let m = token.exec(source); m && m[1] !== ';'; m = token.exec(source)) literals.push(m[1]);
  if (!literals.length) throw new Error('kContentSecurityPolicy has no string literal');
  return literals.map((l) => JSON.parse(l)).join('');
}

// A script the build joins from parts: X.js is made of the files that the
// folder X lists in its parts.txt (one name a line), joined in that order.
const PARTS_LIST = 'parts.txt';

// The part files of the joined script `file` (a path), or null when it is
// not one.
function scriptParts(file) {
  const list = path.join(file.replace(/\.js$/, ''), PARTS_LIST);
  if (!file.endsWith('.js') || !fs.existsSync(list)) return null;
  return fs.readFileSync(list, 'utf8').split('\n').map((l) => l.trim()).filter((l) => l && !l.startsWith('#'))
    .map((name) => path.join(path.dirname(list), name));
}

// The marks the build fills in the pages (the FILL of the asset table in
// src/app/CMakeLists.txt) with the values a build takes by default
// (cmake/BuildSettings.cmake): [[mark, value]].
function buildFills() {
  const table = /kavro_embed_assets\(kavro_web_assets[^)]*\sFILL\s([A-Z_\s]+)\)/.exec(fs.readFileSync(ASSET_TABLE, 'utf8'));
  if (!table) throw new Error(`the asset table's FILL not found in ${ASSET_TABLE}`);
  const settings = fs.readFileSync(SETTINGS, 'utf8');
  return table[1].trim().split(/\s+/).map((name) => {
    const value = new RegExp(`set\\(${name} "([^"]*)"`).exec(settings);
    if (!value) throw new Error(`${name} not found in ${SETTINGS}`);
    return [`@${name}@`, value[1]];
  });
}
const FILLS = buildFills();

function filled(bytes) {
  let text = bytes.toString('latin1');
  for (const [mark, value] of FILLS) text = text.split(mark).join(value);
  return Buffer.from(text, 'latin1');
}

// The bytes the client serves for `file` of web/ (a path): the file, or the
// joined parts; null when it has neither.
function servedFile(file) {
  const parts = scriptParts(file);
  if (parts) return filled(Buffer.concat(parts.map((part) => fs.readFileSync(part))));
  // The parts themselves are not served.
  if (fs.existsSync(path.join(path.dirname(file), PARTS_LIST))) return null;
  if (!fs.existsSync(file) || !fs.statSync(file).isFile()) return null;
  return filled(fs.readFileSync(file));
}

// The scripts served from web/: the files, with a joined script in place
// of its parts.
function scriptFiles(dir = WEB_DIR) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      if (fs.existsSync(path.join(full, PARTS_LIST))) out.push(full + '.js');
      else out.push(...scriptFiles(full));
    } else if (entry.name.endsWith('.js')) out.push(full);
  }
  return out;
}

function scriptHashes() {
  return scriptFiles()
    .map((file) => `'sha256-${crypto.createHash('sha256').update(servedFile(file)).digest('base64')}'`)
    .sort();
}

function pagePolicy(policy = compiledPolicy(), hashes = scriptHashes()) {
  return policy
    .split(';')
    .map((d) => d.trim())
    .filter(Boolean)
    .map((directive) => {
      const words = directive.split(/\s+/);
      if (words[0] !== 'script-src') return directive;
      let text = directive;
      if (!words.includes("'self'")) text += " 'self'";
      return [text, ...hashes].join(' ');
    })
    .join('; ');
}

module.exports = { ROOT, WEB_DIR, FILLS, compiledPolicy, scriptParts, servedFile, scriptHashes, pagePolicy };
