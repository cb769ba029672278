// The main page's language: the switch in the settings dialog, right to
// left, the static and the state-built texts, the stored choice.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, fixtures } = require('./harness');
const { connection, dictionary } = require('./harness/main_page');

const PROMPTED = { mqp4_login_prompted: 'true' };

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

// Every element with data-i18n whose text is not its key's text in `lang`.
function untranslated(run, lang) {
  return run.page.evaluate((table) => [...document.querySelectorAll('[data-i18n]')]
    .map((el) => [el.getAttribute('data-i18n'), el.textContent])
    .filter(([key, text]) => text !== table[key]), dictionary()[lang]);
}

function page(run) {
  return run.page.evaluate(() => ({
    dir: document.documentElement.dir,
    lang: document.documentElement.lang,
    stored: localStorage.getItem('mqp4_lang'),
    select: document.getElementById('langSelect').value
  }));
}

async function chooseLanguage(run, lang) {
  await run.clickAndSettle('#topbarMenuBtn');
  await run.clickAndSettle('#kebabMenu [data-arg="settingsModal"]');
  await run.page.selectOption('#langSelect', lang);
  await run.settle();
  await run.clickAndSettle('#settingsModal .modal-done');
}

test('switching to Persian and back: direction, every static text, the state-built texts, the stored choice', () =>
  browser.run({ state: 'connected' }, async (run) => {
    assert.deepEqual(await untranslated(run, 'en'), []);
    assert.deepEqual(await page(run), { dir: 'ltr', lang: 'en', stored: null, select: 'en' });
    await chooseLanguage(run, 'fa');
    assert.deepEqual(await page(run), { dir: 'rtl', lang: 'fa', stored: 'fa', select: 'fa' });
    assert.deepEqual(await untranslated(run, 'fa'), []);
    assert.deepEqual(await connection(run), { on: true, busy: false, title: 'متصل', sub: 'دی‌ان‌اس ضدتحریم KAVRO فعال است' });
    assert.equal(await run.text('#menuPlanExpiry'), '۲۳ روز مانده', 'the service wording of the time left');
    assert.equal(await run.text('#exitNodeName'), 'فرانسه ۱');
    assert.equal(await run.text('#quickIpState'), 'مجاز');
    assert.deepEqual((await run.calls('set_ui_language')).map((c) => c.args.lang), ['en', 'fa']);

    await chooseLanguage(run, 'en');
    assert.deepEqual(await page(run), { dir: 'ltr', lang: 'en', stored: 'en', select: 'en' });
    assert.deepEqual(await untranslated(run, 'en'), []);
    assert.equal((await connection(run)).title, 'CONNECTED');
    assert.equal(await run.text('#menuPlanExpiry'), '23 days left');
  }));

test('the stored language applies at the start and is told to the native side', async () => {
  const table = [
    { stored: 'fa', dir: 'rtl', lang: 'fa', title: 'غیرفعال' },
    { stored: 'de', dir: 'ltr', lang: 'en', title: 'DISCONNECTED' },
    { stored: null, dir: 'ltr', lang: 'en', title: 'DISCONNECTED' }
  ];
  for (const row of table) {
    await browser.run({ state: 'signed-out', session: PROMPTED, local: row.stored ? { mqp4_lang: row.stored } : {} }, async (run) => {
      const got = await page(run);
      assert.deepEqual([got.dir, got.lang, got.select], [row.dir, row.lang, row.lang], String(row.stored));
      assert.deepEqual(await untranslated(run, row.lang), [], String(row.stored));
      assert.equal((await connection(run)).title, row.title);
      assert.deepEqual((await run.calls('set_ui_language')).map((c) => c.args), [{ lang: row.lang }]);
    });
  }
});

test('addresses inside Persian lines keep their left-to-right order', () =>
  browser.run({
    state: fixtures.variant('signed-in-disconnected', { current_dns: ['192.168.1.1', '10.0.0.1', '9.9.9.9'] }),
    local: { mqp4_lang: 'fa' }
  }, async (run) => {
    const sub = await run.text('#statusSubtitle');
    assert.equal(sub, 'دی‌ان‌اس سیستم: \u2066192.168.1.1, 10.0.0.1, 9.9.9.9\u2069');
    // On screen the first address stands left of the second, the second left of the third.
    const lefts = await run.page.evaluate(() => {
      const node = document.getElementById('statusSubtitle').firstChild;
      return ['192.168.1.1', '10.0.0.1', '9.9.9.9'].map((ip) => {
        const range = document.createRange();
        const at = node.data.indexOf(ip);
        range.setStart(node, at);
        range.setEnd(node, at + ip.length);
        return range.getBoundingClientRect().left;
      });
    });
    assert.ok(lefts[0] < lefts[1] && lefts[1] < lefts[2], JSON.stringify(lefts));
    // The switch keeps its left-to-right layout: on is the thumb at the right.
    assert.equal(await run.page.evaluate(() => getComputedStyle(document.getElementById('heroSwitch')).direction), 'ltr');
  }));
