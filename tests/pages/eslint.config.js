// ESLint over every JavaScript file of the tree (the ctest entry lint.js
// names them from git's list): the recommended rules, with the globals
// each kind of file runs with.
'use strict';
const js = require('@eslint/js');
const globals = require('globals');

// Scripts that run in a page: the pages of web/, the test pages of the
// desktop suites, and the init scripts the page tests add to a page.
const pageScripts = [
  'web/**/*.js',
  'tests/desktop/web/**/*.js',
  'tests/windows/web/**/*.js',
  'tests/pages/harness/clock_script.js',
  'tests/pages/harness/native_fake_script.js',
];

module.exports = [
  // Paths below are from the top of the tree.
  { basePath: '../..' },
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
    // The page tests run in node (CommonJS modules) and hand functions to
    // the page to run there (page.evaluate), so the page's globals are in
    // scope too, with the two that the pages' scripts define.
    files: ['tests/pages/**/*.js'],
    ignores: pageScripts,
    languageOptions: {
      sourceType: 'commonjs',
      globals: { ...globals.node, ...globals.browser, MQP4Bridge: 'readonly', KavroMascot: 'readonly' },
    },
  },
];
