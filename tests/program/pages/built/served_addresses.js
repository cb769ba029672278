// The service's addresses of a build configured with others than the
// defaults, read in its pages as its asset table serves them: the table's
// source (KAVRO_ASSET_SOURCE, made by that build) is unpacked and its pages
// are opened in Chromium with the table's own script hashes in the policy.
// Run by build_addresses.cmake, which configures that build and sets
// KAVRO_ASSET_SOURCE, KAVRO_PANEL_URL and KAVRO_SITE_URL.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const zlib = require('node:zlib');
const { launch, fixtures } = require('../harness');

const PANEL = process.env.KAVRO_PANEL_URL;
const SITE = process.env.KAVRO_SITE_URL;

// The files of a generated asset table: {'/path': Buffer}, and its scripts'
// hash-sources.
function readTable(file) {
  const source = fs.readFileSync(file, 'utf8');
  const bytes = {};
  for (const m of source.matchAll(/const unsigned char (file_\d+)\[\] = \{([^}]*)\};/g)) {
    bytes[m[1]] = zlib.brotliDecompressSync(Buffer.from(m[2].split(',').map((b) => b.trim()).filter(Boolean).map(Number)));
  }
  const files = {};
  for (const m of source.matchAll(/\{"([^"]+)", (file_\d+), sizeof file_\d+\}/g)) files[m[1]] = bytes[m[2]];
  const list = /script_hashes\[\] = \{([^}]*)\}/.exec(source);
  const hashes = [...list[1].matchAll(/"([^"]+)"/g)].map((m) => m[1]);
  return { files, hashes };
}

let browser;
let served;
before(async () => {
  assert.ok(PANEL && SITE && process.env.KAVRO_ASSET_SOURCE, 'run by build_addresses.cmake');
  served = readTable(process.env.KAVRO_ASSET_SOURCE);
  browser = await launch();
});
after(() => browser && browser.close());

const opened = (run) => run.calls('opener:open_url').then((calls) => calls.map((c) => c.args.url));
const update = (url) => ({ version: '0.1.28', url, notes_en: '', notes_fa: '', relays: [], split_names: null });

test("the built pages carry the build's addresses and none other", () => {
  for (const [key, body] of Object.entries(served.files)) {
    const text = body.toString('utf8');
    assert.ok(!/kavro\.example|@KAVRO_[A-Z_]+@/.test(text), `${key} keeps a default address or a mark`);
  }
  for (const key of ['/js/app.js', '/js/tray.js']) {
    const text = served.files[key].toString('utf8');
    assert.ok(text.includes(`'${PANEL}'`) && text.includes(`'${SITE}'`), `${key} holds both addresses`);
  }
});

test("the main page: the sign-in dialog's links, the panel, support and a download on the build's site", () =>
  browser.run({ files: served.files, hashes: served.hashes, state: 'signed-out' }, async (run) => {
    await run.tick(400);
    await run.clickAndSettle('#loginModal [data-i18n="create_account"]');
    await run.clickAndSettle('#loginModal [data-i18n="forgot_password"]');
    assert.deepEqual(await opened(run), [`${SITE}/register`, `${SITE}/login`]);
    await run.run(() => document.getElementById('loginModal').classList.remove('open'));

    await run.answer('get_app_state', { value: fixtures.variant('expired-blocked', { update: update(`${SITE}/download/linux`) }) });
    await run.run(() => window.dispatchEvent(new Event('focus')));
    const buttons = await run.page.locator('#noticeStack button').all();
    assert.equal(buttons.length, 3, 'the download and the two ways to the panel');
    for (const button of buttons) await button.click();
    await run.settle();
    assert.deepEqual((await opened(run)).slice(2), [`${SITE}/download/linux`, PANEL, PANEL]);

    // A download on the default site is not one of this build's.
    await run.answer('get_app_state', { value: fixtures.variant('signed-out', { update: update('https://kavro.example/download/linux') }) });
    await run.run(() => window.dispatchEvent(new Event('focus')));
    assert.equal(await run.page.locator('#noticeStack button').count(), 0);
  }));

test("the tray pop-up: support, the panel and a download on the build's site", () =>
  browser.run({ files: served.files, hashes: served.hashes, page: 'tray.html', viewport: { width: 380, height: 640 },
    state: fixtures.variant('expired-blocked', { update: update(`${PANEL}/downloads`) }) }, async (run) => {
    for (const button of ['#supportBtn', '#renewOrWebBtn', '#trayUpdate']) await run.clickAndSettle(button);
    assert.deepEqual(await opened(run), [`${PANEL}#sec-tickets`, PANEL, `${PANEL}/downloads`]);
  }));
