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
        viewport: { width: view === 'advanced' ? 840 : 380, height: 600 },
        answers: {
          get_path_monitor: { value: { avg: 10, hub: `x${MARKUP}`, interval_ms: 60000, jitter: 1, last: 9, level: `good${MARKUP}`, loss: 0, mode: 'exit', relay_leg: null, samples: [9] } }
        }
      }, async (run) => {
        // Everything drawn from the view: the cards, the hub list, the account dialog.
        await run.run(() => { document.getElementById('advConnectedView').hidden = false; });
        await run.tick(2000);
        for (const dialog of ['planModal', 'settingsModal']) {
          await run.run((id) => document.getElementById(id).classList.add('open'), dialog);
        }
        await run.run(() => document.getElementById('hubSelect').classList.add('open'));
        assert.equal(await madeFromMarkup(run), 0, `${lang} ${view}: cards and dialogs`);
        const everything = await run.page.evaluate(() => document.body.textContent);
        for (const field of ['Title<img', 'Sub<img', 'Note<img', 'Label<img', 'Plan<img']) {
          assert.ok(everything.includes(field), `${lang} ${view}: ${field} shown as text`);
        }
        assert.equal(await run.page.evaluate(() => document.getElementById('advPathDot').className), 'adv-path-dot');
        for (const selector of ['#exitHubList label', '.ip-row-label', '#rankLinkUrl', '#planModalName']) {
          for (const el of await run.page.locator(selector).all()) {
            if (await el.isVisible()) await el.click({ force: true });
            await run.settle();
          }
        }
        await run.run(() => {
          document.querySelectorAll('.modal-backdrop.open').forEach((m) => m.classList.remove('open'));
          document.getElementById('hubSelect').classList.remove('open');
        });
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

test('markup in the dialogs\' replies and errors stays text', () =>
  browser.run({
    state: 'signed-out',
    session: { mqp4_login_prompted: 'true' },
    answers: {
      login_user: { error: `Wrong password ${MARKUP}` },
      browser_login_start: { value: { code: `K7${MARKUP}`, url: 'https://kavro.example/app-login', expires_in: 600, interval: 2 } },
      browser_login_poll: { error: `Refused ${MARKUP}` },
      phone_login_send: [{ error: `Busy ${MARKUP}` }, { value: { phone: `0912${MARKUP}`, expires_in: 120, resend_in: 30 } }],
      phone_login_verify: { error: `Wrong code ${MARKUP}` },
      replace_quota_ip: { value: { quota_full: true, current_ips: [{ ip_address: `198.51.100.9${MARKUP}`, label: MARKUP }] } },
      switch_exit_hub: { value: { success: true, exit_hub: 'hetzner', message: MARKUP, warning: MARKUP, warning_en: MARKUP } },
      logout_user: { value: { success: true, dns_error: MARKUP } },
      open_log_dir: { value: `/tmp/${MARKUP}` },
      flush_dns: { error: MARKUP }
    }
  }, async (run) => {
    await run.clickAndSettle('#topbarProfileBtn');
    await run.page.fill('#loginEmailInput', 'a@example.com');
    await run.page.fill('#loginPasswordInput', 'x');
    await run.clickAndSettle('#loginSubmitBtn');
    await run.clickAndSettle('[data-action="google-login"]');
    assert.equal(await madeFromMarkup(run), 0, 'the browser code');
    await run.tick(2000);
    await run.clickAndSettle('[data-action="phone-login"]');
    await run.page.fill('#phoneLoginInput', '09123456789');
    await run.clickAndSettle('#phoneSendBtn');
    await run.clickAndSettle('#phoneSendBtn');
    await run.page.fill('#phoneCodeInput', '12345');
    await run.clickAndSettle('#phoneVerifyBtn');
    assert.equal(await madeFromMarkup(run), 0, 'the sign-in dialog');
    assert.ok((await run.page.evaluate(() => document.getElementById('phoneLoginError').textContent)).includes('<button'));
    await run.page.keyboard.press('Escape');

    await run.answer('get_app_state', { value: fixtures.load('connected') });
    await run.answer('refresh_state', { value: fixtures.load('connected') });
    await run.run(() => window.dispatchEvent(new Event('focus')));
    await run.emit('ip-watch', { status: 'quota_full', current_ips: [{ ip_address: MARKUP, label: MARKUP }] });
    await run.clickAndSettle('#replaceableIpList button');
    assert.equal(await madeFromMarkup(run), 0, 'the device-limit dialog');
    await run.page.keyboard.press('Escape');
    await run.clickAndSettle('#serverNodeCard');
    await run.clickAndSettle('#exitHubList input[value="hetzner"]');
    await run.run(() => document.getElementById('settingsModal').classList.add('open'));
    await run.clickAndSettle('[data-action="open-logs"]');
    await run.run(() => document.getElementById('flushDnsBtn').click());
    await run.page.keyboard.press('Escape');
    await run.clickAndSettle('#topbarProfileBtn');
    await run.clickAndSettle('#menuLogoutBtn');
    assert.equal(await madeFromMarkup(run), 0, 'toasts');
    for (const el of await run.page.locator('.toast').all()) await el.click({ force: true });
    await run.settle();
    assert.deepEqual(await run.calls('toggle_connection'), [], 'no command from the markup');
  }));
