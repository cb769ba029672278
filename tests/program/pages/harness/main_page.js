// Readers of the main page's visible state, shared by its tests.
'use strict';
const { pageScript } = require('./page_script');

const ISOLATES = /[\u2066\u2067\u2068\u2069]/g;

// The switch and the two status lines (isolates removed from the text).
function connection(run) {
  return run.page.evaluate(() => {
    const sw = document.getElementById('heroSwitch');
    return {
      on: sw.classList.contains('on'),
      busy: sw.classList.contains('busy'),
      title: document.getElementById('statusTitle').textContent,
      sub: document.getElementById('statusSubtitle').textContent
    };
  }).then((s) => ({ ...s, sub: s.sub.replace(ISOLATES, '') }));
}

// The toasts shown now: [[kind, text]].
function toasts(run) {
  return run.page.evaluate(() => [...document.querySelectorAll('#toastStack .toast')]
    .map((t) => [t.classList.contains('error') ? 'error' : 'info', t.textContent]));
}

// The ids of the open dialogs.
function openDialogs(run) {
  return run.page.evaluate(() => [...document.querySelectorAll('.modal-backdrop.open')].map((m) => m.id));
}

// The notices: [[danger?, text, button text or null]].
function notices(run) {
  return run.page.evaluate(() => [...document.querySelectorAll('#noticeStack .notice')].map((n) => [
    n.classList.contains('danger'),
    n.querySelector('.notice-text').textContent,
    n.querySelector('button') ? n.querySelector('button').textContent : null
  ]));
}

// A text of the main dictionary, as the page's own lookup gives it.
function text(run, lang, key, vars) {
  const page = pageScript('js/app.js', ['t']);
  page.set('currentLang', lang);
  return page.t(key, vars);
}

// The main dictionary: {en, fa}.
function dictionary() {
  return pageScript('js/app.js', ['i18n']).i18n;
}

module.exports = { ISOLATES, connection, toasts, openDialogs, notices, text, dictionary };
