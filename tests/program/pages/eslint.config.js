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

module.exports = [
  { basePath: top },
  { ignores: ['**/node_modules/**'] },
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
