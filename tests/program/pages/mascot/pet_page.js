// The desktop mascot page (web/pet.html) as its window shows it, for the
// page's tests.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const PET_HTML = fs.readFileSync(path.join(__dirname, '..', '..', '..', '..', 'web', 'pet.html'), 'utf8');

// browser.run options for pet.html: `boot` is the start-up global that the
// window's initialization script sets (none: left out); the page is served
// with a script setting it put before its own.
// The cursor and window reads are held (their loops wait) unless a test
// answers them, and motion is reduced (hops land at once) unless `motion` is
// set: the library's motion has tests of its own, and every frame of a hop
// costs a turn of the test's clock.
function pet({ boot, motion, ...rest } = {}) {
  const files = {};
  if (boot !== undefined) {
    files['/pet.html'] = PET_HTML.replace('<script src="mascot/', '<script src="/pet-boot.js"></script>\n<script src="mascot/');
    files['/pet-boot.js'] = 'window.__KAVRO_PET__ = ' + JSON.stringify(boot) + ';';
  }
  return { viewport: { width: 1920, height: 1080 }, state: 'signed-out', reducedMotion: motion ? 'no-preference' : 'reduce',
    ...rest, page: 'pet.html',
    answers: { pet_cursor: { hold: true }, pet_windows: { hold: true }, ...(rest.answers || {}) },
    files: { ...files, ...(rest.files || {}) } };
}

// The mascot as the page sees it.
const mascot = (run) => run.run(() => {
  const m = window.KavroMascot.instance;
  return { mode: m.mode, act: m.act, feet: m.screen(), u: m.u, menu: m.menuOpen,
    line: m.talking ? m.bubble.textContent : '', scene: m.scene && m.scene.el.id };
});

module.exports = { pet, mascot };
