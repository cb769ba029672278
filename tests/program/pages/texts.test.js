// The dictionaries of the main page (js/app.js, joined from web/js/app/) and of the tray page
// (js/tray.js, joined from web/js/tray/), their lookups, and the text keys the pages name.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { WEB_DIR } = require('./harness/policy');
const { pageScript } = require('./harness/page_script');

const ZWNJ = '\u200c';

const main = pageScript('js/app.js', ['i18n', 't', 'ltr']);
const tray = pageScript('js/tray.js', ['TEXT', 't', 'ltr']);
const dictionaries = { main: main.i18n, tray: tray.TEXT };
const placeholders = (text) => (text.match(/\{[a-z]+\}/g) || []).sort();

test('both languages hold the same keys in the same order, with the same placeholders, each at most once', () => {
  assert.equal(Object.keys(dictionaries.main.en).length, 173);
  assert.equal(Object.keys(dictionaries.tray.en).length, 41);
  for (const [name, dict] of Object.entries(dictionaries)) {
    assert.deepEqual(Object.keys(dict.fa), Object.keys(dict.en), name);
    for (const key of Object.keys(dict.en)) {
      for (const lang of ['en', 'fa']) {
        const text = dict[lang][key];
        assert.ok(typeof text === 'string' && text.trim() !== '', `${name}.${lang}.${key} is empty`);
        const marks = placeholders(text);
        assert.deepEqual(marks, [...new Set(marks)], `${name}.${lang}.${key} repeats a placeholder`);
      }
      assert.deepEqual(placeholders(dict.fa[key]), placeholders(dict.en[key]), `${name}.${key}`);
    }
  }
});

test('every text key a page names exists in its dictionary', () => {
  const pages = fs.readdirSync(WEB_DIR).filter((f) => f.endsWith('.html'));
  const named = { main: [], tray: [] };
  for (const page of pages) {
    const html = fs.readFileSync(path.join(WEB_DIR, page), 'utf8');
    for (const m of html.matchAll(/data-i18n="([^"]*)"/g)) named.main.push([page, m[1]]);
    for (const m of html.matchAll(/data-t="([^"]*)"/g)) named.tray.push([page, m[1]]);
  }
  assert.ok(named.main.length > 40, 'the main page names its texts');
  for (const [dict, keys] of Object.entries(named)) {
    for (const [page, key] of keys) assert.ok(Object.hasOwn(dictionaries[dict].en, key), `${page}: ${key}`);
  }
});

// Words that are written with a zero-width non-joiner; "~" marks it.
const ZWNJ_WORDS = [
  'می~شود', 'نمی~شود', 'می~دهند', 'می~کند', 'نمی~تواند', 'برمی~گردید', 'رله~ها', 'رله~های', 'آی~پی', 'آی~پی~های',
  'آی~پی~هایتان', 'دی~ان~اس', 'پیش~فرض', 'دستگاه~ها', 'دستگاه~های', 'ثبت~شده', 'اندازه~گیری', 'میلی~ثانیه',
  'باقی~مانده', 'روش~های', 'اعلان~های', 'اعلان~ها', 'اشتراک~های', 'قدیمی~ترین', 'نزدیک~ترین', 'رفت~وبرگشت',
  'کرده~اید', 'نشده~اید', 'لاگ~ها', 'پنجره~ها', 'گزارش~های', 'عیب~یابی', 'به~طور'
];

test('Persian words are written with their zero-width non-joiners', () => {
  const persian = Object.values(dictionaries).map((d) => Object.values(d.fa).join('\n')).join('\n');
  for (const word of ZWNJ_WORDS) {
    const right = word.replaceAll('~', ZWNJ);
    const joined = word.replaceAll('~', '');
    const spaced = word.replaceAll('~', ' ');
    assert.ok(persian.includes(right), `${right} is used`);
    assert.ok(!persian.includes(joined), `${joined} is written without its non-joiner`);
    assert.ok(!persian.includes(spaced), `${spaced} is written with a blank for its non-joiner`);
  }
  for (const [name, dict] of Object.entries(dictionaries)) {
    for (const [key, text] of Object.entries({ ...dict.fa, ...dict.en })) {
      assert.ok(!/\u200c\u200c|\u200c\s|\s\u200c|^\u200c|\u200c$/.test(text), `${name}.${key}: a stray non-joiner`);
    }
    for (const [key, text] of Object.entries(dict.en)) assert.ok(!text.includes(ZWNJ), `${name}.en.${key}`);
  }
});

test('the lookups of both pages: fallbacks and literal placeholder values', () => {
  const tables = { en: { a: 'A {x} and {y}', only_en: 'English' }, fa: { a: 'الف {x} و {y}' } };
  const table = [
    [['en', 'a', { x: '$&', y: "$1$$$'$`" }], "A $& and $1$$$'$`"],
    [['en', 'a', { x: 0, y: 1.5 }], 'A 0 and 1.5'],
    [['en', 'a', { x: '{y}', y: 'Y' }], 'A Y and {y}'],
    [['en', 'a', { z: 'unused' }], 'A {x} and {y}'],
    [['fa', 'a', { x: '1', y: '2' }], 'الف 1 و 2'],
    [['fa', 'only_en', null], 'English'],
    [['de', 'a', { x: 1, y: 2 }], 'A 1 and 2'],
    [['fa', 'missing', null], 'missing'],
    [['fa', 'constructor', null], 'constructor'],
    [['__proto__', 'a', null], 'A {x} and {y}']
  ];
  for (const [page, dictionary, lang] of [[main, 'i18n', 'currentLang'], [tray, 'TEXT', 'trayLang']]) {
    const kept = page[dictionary];
    page.set(dictionary, tables);
    try {
      for (const [[l, key, vars], expected] of table) {
        page.set(lang, l);
        assert.equal(page.t(key, vars), expected, `${dictionary} ${l} ${key} ${JSON.stringify(vars)}`);
      }
    } finally {
      page.set(dictionary, kept);
      page.set(lang, 'en');
    }
    assert.equal(page.ltr('8.8.8.8, 1.1.1.1'), '\u20668.8.8.8, 1.1.1.1\u2069');
  }
});
