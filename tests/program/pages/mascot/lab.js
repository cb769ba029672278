// A bare test page for the mascot library: the library's script and the
// markup a test gives, served by the page harness like the client's pages.
'use strict';

const LAB_CSS = `html,body{margin:0}
:root{--accent:#c6f432;--accent-ink:#0d1200;--text:#eceef1;--surface:#111317}
body{font:16px sans-serif}`;

// browser.run options for the lab page: `body` is markup put before the
// library's script, `css` extra style rules; the rest goes to the harness.
// `script` adds attributes to the library's script element.
function lab({ body = '', css = '', script = '', ...rest } = {}) {
  const html = '<!DOCTYPE html><html><head><meta charset="utf-8"><title>lab</title>' +
    '<link rel="stylesheet" href="/lab.css"></head><body>' + body +
    '<script src="/mascot/mqp4-mascot.js"' + (script ? ' ' + script : '') + '></script></body></html>';
  return {
    viewport: { width: 800, height: 600 },
    ...rest,
    page: 'lab.html',
    files: { '/lab.html': html, '/lab.css': LAB_CSS + css, ...(rest.files || {}) }
  };
}

// Creates the instance in the page (window.m) with options given as JSON,
// then lets it enter (600 ms) and finish its drop into place.
// `menuLabels` gives a menu of items that do nothing.
async function start(run, options = {}, settleMs = 2500) {
  await run.run((o) => {
    if (o.menuLabels) o.menu = o.menuLabels.map((label) => [label, () => {}]);
    window.m = window.KavroMascot.init(o);
  }, options);
  if (settleMs) await run.tick(settleMs);
}

// Records the box's pose classes and the bubble's text with the clock's time:
// window.seen = [{t, pose, talking, text}] on every change.
function watchScript() {
  const seen = [];
  window.seen = seen;
  const m = window.KavroMascot.instance;
  const note = () => {
    const pose = (m.root.className.match(/km-p-([a-z]+)/) || [])[1] || null;
    const text = m.talking ? m.bubble.textContent : '';
    const last = seen[seen.length - 1];
    if (!last || last.pose !== pose || last.text !== text) seen.push({ t: performance.now(), pose, text });
  };
  new MutationObserver(note).observe(m.root, { attributes: true, attributeFilter: ['class'] });
  new MutationObserver(note).observe(m.bubble, { childList: true, subtree: true, characterData: true });
  note();
}

// Waits (in real time) until fn(arg) is true in the page; the page's own
// timers and animation frames follow the test's clock, so playwright's
// waitForFunction, which polls with them, cannot be used.
async function until(run, fn, arg, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await run.page.evaluate(fn, arg)) return;
    if (Date.now() > end) throw new Error('timed out waiting for ' + fn);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

module.exports = { lab, start, watchScript, until };
