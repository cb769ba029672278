// ESLint over every JavaScript file of the tree (the ctest entry lint.js
// names them from git's list): the recommended rules, with the globals
// each kind of file runs with.
'use strict';
const fs = require('fs');
const path = require('path');
const js = require('@eslint/js');
const globals = require('globals');

// The paths below are from the top of the tree, wherever this file lies.
let top = __dirname;
while (!fs.existsSync(path.join(top, '.git')) && path.dirname(top) !== top) top = path.dirname(top);

// Scripts that run in a page: the pages of web/ and the test pages of the
// desktop suites (in folders named web), and the init scripts the page
// tests add to a page.  Every other script runs in node.
const pageScripts = ['**/web/**/*.js', '**/clock_script.js', '**/native_fake_script.js'];

// A script the build joins from parts (X.js from the files the folder X
// lists in parts.txt, in that order) is one script only when joined: each
// part is checked as the joined whole, keeping the findings in its own
// lines.
const joins = new Map(); // part file -> {parts: [[name, lines before it, its lines]], own: its name}
const joinedParts = {
  meta: { name: 'joined-parts' },
  preprocess(text, filename) {
    const dir = path.dirname(filename);
    const names = fs.readFileSync(path.join(dir, 'parts.txt'), 'utf8').split('\n')
      .map((l) => l.trim()).filter((l) => l && !l.startsWith('#'));
    const own = path.basename(filename);
    if (!names.includes(own)) throw new Error(`${filename} is not listed in ${path.join(dir, 'parts.txt')}`);
    let joined = '';
    const parts = [];
    for (const name of names) {
      const part = name === own ? text : fs.readFileSync(path.join(dir, name), 'utf8');
      parts.push([name, joined.split('\n').length - 1, part.split('\n').length]);
      joined += part;
    }
    joins.set(filename, { parts, own });
    return [{ text: joined, filename: path.basename(dir) + '.js' }];
  },
  postprocess(messages, filename) {
    const { parts, own } = joins.get(filename);
    joins.delete(filename);
    const [, before, lines] = parts.find(([name]) => name === own);
    const mine = (m) => m.line > before && m.line <= before + lines;
    const out = messages[0].filter(mine)
      .map((m) => ({ ...m, line: m.line - before, endLine: m.endLine && m.endLine - before }));
    // A script that does not parse is named in every part: where it stops
    // may lie past the end of the part that broke it.
    for (const m of messages[0].filter((m) => m.fatal && !mine(m))) {
      const at = parts.find(([, start, count]) => m.line > start && m.line <= start + count);
      const where = at ? `${at[0]}:${m.line - at[1]}` : `line ${m.line} of the joined script`;
      out.push({ ...m, line: 1, column: 1, endLine: undefined, endColumn: undefined, message: `${m.message} (at ${where})` });
    }
    return out;
  },
};
const partFolders = ['web/js/app', 'web/js/tray'];

module.exports = [
  { basePath: top },
  { ignores: ['**/node_modules/**', ...partFolders.map((dir) => `${dir}/parts.txt`)] },
  { files: partFolders.map((dir) => `${dir}/*.js`), processor: joinedParts },
  js.configs.recommended,
  {
    files: ['**/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'script' },
    rules: {
      // A failure ignored on purpose keeps its name (catch (ignored)).
      'no-unused-vars': ['error', { caughtErrors: 'none' }],
      // The pages' policy refuses code built from strings; the tests that
      // do so on purpose say it where they do.
      'no-eval': 'error',
      'no-new-func': 'error',
      'no-implied-eval': 'error',
    },
  },
  {
    files: pageScripts,
    languageOptions: { globals: { ...globals.browser } },
  },
  {
    // The node scripts (CommonJS modules) of the page tests hand functions
    // to the page to run there (page.evaluate), so the page's globals are
    // in scope too, with the two that the pages' scripts define.
    files: ['**/*.js'],
    ignores: pageScripts,
    languageOptions: {
      sourceType: 'commonjs',
      globals: { ...globals.node, ...globals.browser, MQP4Bridge: 'readonly', KavroMascot: 'readonly' },
    },
  },
];
