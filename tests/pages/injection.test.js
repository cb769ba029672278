// Markup in every text that comes from the service or the system stays text:
// no element is made from it and clicking it sends nothing.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, fixtures } = require('./harness');

const MARKUP = '<img src=x onerror=alert(1)><button data-action="toggle-connection" class="injected">x</button><b class="injected">';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

// Elements the markup would have made, anywhere in the page.
function madeFromMarkup(run) {
  return run.page.evaluate(() => document.querySelectorAll('.injected, img, b, [onerror]').length);
}

test('the injection fixture renders as text in both languages and both views', async () => {
  for (const lang of ['en', 'fa']) {
    for (const view of ['default', 'advanced']) {
      await browser.run({
        state: 'injection',
        local: { mqp4_lang: lang, mqp4_view_mode: view },
        viewport: { width: view === 'advanced' ? 840 : 380, height: 600 }
      }, async (run) => {
        await run.clickAndSettle('#topbarProfileBtn');
        assert.equal(await madeFromMarkup(run), 0, `${lang} ${view}`);
        const shown = await run.page.evaluate(() => document.body.innerText);
        assert.ok(shown.includes('<button data-action="toggle-connection" class="injected">'), `${lang} ${view}: the markup is shown as text`);
        // Click every text the service wrote, and the notices' buttons.
        for (const selector of ['#topbarUserEmail', '#menuUserName', '#noticeStack .notice-text', '#noticeStack button', '#quickIp', '#exitNodeName']) {
          for (const el of await run.page.locator(selector).all()) {
            if (await el.isVisible()) await el.click({ force: true });
            await run.settle();
          }
        }
        assert.deepEqual(await run.calls('toggle_connection'), [], `${lang} ${view}: no command from the markup`);
        for (const call of await run.calls('opener:open_url')) {
          assert.ok(call.args.url.startsWith('https://kavro.example/'), call.args.url);
          assert.ok(!call.args.url.includes('<'), 'an address is opened as a parsed address');
        }
      });
    }
  }
});

test('markup in replies, errors and events stays text', () =>
  browser.run({
    state: 'signed-in-disconnected',
    answers: {
      toggle_connection: [
        { value: { connected: true, ip_synced: true, replaced_ip: `198.51.100.1${MARKUP}`, message: MARKUP } },
        { error: `The DNS could not be switched: ${MARKUP}` }
      ]
    }
  }, async (run) => {
    await run.clickAndSettle('#heroSwitch');
    await run.answer('get_app_state', { value: fixtures.load('signed-in-disconnected') });
    await run.clickAndSettle('#heroSwitch');
    await run.emit('ip-watch', { ip: `203.0.113.9${MARKUP}`, message: MARKUP, status: 'refused' });
    await run.emit('ip-watch', { ip: MARKUP, replaced_ip: MARKUP, status: 'registered' });
    await run.emit('ip-watch', { current_ips: [{ ip_address: MARKUP, label: MARKUP }], ip: MARKUP, status: 'quota_full' });
    assert.equal(await madeFromMarkup(run), 0);
    const toastTexts = await run.page.evaluate(() => [...document.querySelectorAll('.toast')].map((t) => t.textContent));
    assert.equal(toastTexts.length, 4);
    assert.ok(toastTexts.every((t) => t.includes('<button data-action="toggle-connection"')));
    for (const el of await run.page.locator('.toast').all()) await el.click({ force: true });
    await run.settle();
    assert.equal((await run.calls('toggle_connection')).length, 2, 'only the two clicks on the switch');
  }));
