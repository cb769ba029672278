// Every control of the main page has an accessible name and works by keyboard.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, fixtures } = require('./harness');
const { openDialogs } = require('./harness/main_page');

const CONTROL_ROLES = new Set(['button', 'checkbox', 'combobox', 'link', 'textbox', 'radio', 'switch', 'menuitem',
  'menuitemcheckbox', 'menuitemradio', 'slider', 'listbox', 'spinbutton', 'searchbox', 'tab']);

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

// The controls the accessibility tree exposes now: [[role, name]].
async function exposedControls(run) {
  const cdp = await run.page.context().newCDPSession(run.page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  await cdp.detach();
  return nodes
    .filter((n) => !n.ignored && n.role && CONTROL_ROLES.has(n.role.value))
    .map((n) => [n.role.value, n.name ? String(n.name.value).trim() : '']);
}

test('every control shown, in every menu and dialog, has an accessible name', async () => {
  for (const lang of ['en', 'fa']) {
    await browser.run({ state: 'connected', local: { mqp4_lang: lang, mqp4_view_mode: 'advanced' }, viewport: { width: 840, height: 600 } }, async (run) => {
      const seen = [];
      const check = async (where) => {
        const controls = await exposedControls(run);
        assert.ok(controls.length > 0, where);
        // A glyph alone ("⋮", "✕", "↻") is no name.
        for (const [role, name] of controls) assert.match(name, /\p{L}/u, `${lang} ${where}: a ${role} named "${name}"`);
        seen.push(...controls);
      };
      await check('page');
      await run.clickAndSettle('#topbarProfileBtn');
      await check('profile menu');
      await run.clickAndSettle('#topbarMenuBtn');
      await check('options menu');
      for (const dialog of ['quotaModal', 'loginModal', 'planModal', 'settingsModal']) {
        await run.run((id) => document.getElementById(id).classList.add('open'), dialog);
        await check(dialog);
        await run.page.keyboard.press('Escape');
      }
      await run.emit('ip-watch', { status: 'quota_full', current_ips: [{ ip_address: '198.51.100.24', label: '' }] });
      await check('device-limit dialog with a device');
      await run.page.keyboard.press('Escape');
      for (const block of ['phoneLoginBox', 'browserLoginBox']) {
        await run.run((id) => {
          document.getElementById('loginModal').classList.add('open');
          document.getElementById('loginFormPart').hidden = true;
          document.getElementById(id).hidden = false;
          document.getElementById('phoneStepCode').hidden = false;
        }, block);
        await check(block);
        await run.page.keyboard.press('Escape');
      }
      await run.clickAndSettle('#serverNodeCard');
      await check('exit-country list');
      await run.page.keyboard.press('Escape');
      const roles = new Set(seen.map(([role]) => role));
      for (const role of ['button', 'switch', 'checkbox', 'combobox', 'radio', 'textbox']) assert.ok(roles.has(role), `${lang}: a ${role} was checked`);
      assert.ok(seen.some(([role, name]) => role === 'switch' && name === 'Toggle Connection'));
    });
  }
});

test('by keyboard: Tab reaches every visible control; Enter and Space work them; Escape closes', () =>
  browser.run({ state: 'signed-in-disconnected', answers: { toggle_connection: { hold: true } } }, async (run) => {
    const visibleControls = await run.page.evaluate(() => [...document.querySelectorAll('button, input, select, a[href], [tabindex]')]
      .filter((el) => el.getClientRects().length > 0 && !el.disabled)
      .map((el) => el.id || el.getAttribute('data-action') + ':' + el.textContent.trim()));
    const reached = new Set();
    for (let i = 0; i < visibleControls.length + 2; i++) {
      await run.page.keyboard.press('Tab');
      reached.add(await run.page.evaluate(() => {
        const el = document.activeElement;
        return el.id || el.getAttribute('data-action') + ':' + el.textContent.trim();
      }));
    }
    for (const control of visibleControls) assert.ok(reached.has(control), `${control} is reached by Tab`);

    await run.page.focus('#heroSwitch');
    await run.page.keyboard.press('Space');
    await run.settle();
    assert.deepEqual((await run.calls('toggle_connection')).map((c) => c.args), [{ enable: true }]);
    await run.release('toggle_connection', { value: { connected: false } });

    await run.page.focus('#topbarMenuBtn');
    await run.page.keyboard.press('Enter');
    await run.settle();
    assert.equal(await run.page.getAttribute('#topbarMenuBtn', 'aria-expanded'), 'true');
    await run.page.keyboard.press('Tab');
    assert.equal(await run.page.evaluate(() => document.activeElement.getAttribute('data-arg')), 'settingsModal');
    await run.page.keyboard.press('Enter');
    await run.settle();
    assert.deepEqual(await openDialogs(run), ['settingsModal']);
    assert.ok(await run.page.evaluate(() => document.getElementById('settingsModal').contains(document.activeElement)), 'the focus moves into the dialog');
    await run.page.focus('#langSelect');
    await run.page.keyboard.press('ArrowDown');
    await run.settle();
    assert.equal(await run.page.evaluate(() => document.documentElement.lang), 'fa');
    await run.page.keyboard.press('Escape');
    await run.settle();
    assert.deepEqual(await openDialogs(run), []);
    assert.equal(await run.page.isVisible('#kebabMenu'), false);
  }));

test('by keyboard: the exit country with the arrow keys; signing in with Tab and Enter; the dialog\'s own close button', () =>
  browser.run({ state: 'signed-out', session: { mqp4_login_prompted: 'true' }, answers: { login_user: { value: null } } }, async (run) => {
    await run.page.focus('#topbarProfileBtn');
    await run.page.keyboard.press('Enter');
    await run.settle();
    assert.equal(await run.page.evaluate(() => document.activeElement.id), 'loginEmailInput');
    await run.page.keyboard.type('sara@example.com');
    await run.page.keyboard.press('Tab');
    assert.equal(await run.page.evaluate(() => document.activeElement.id), 'loginPasswordInput');
    await run.page.keyboard.type('secret');
    await run.answer('get_app_state', { value: fixtures.load('connected') });
    await run.answer('refresh_state', { value: fixtures.load('connected') });
    await run.page.keyboard.press('Enter');
    await run.settle();
    assert.deepEqual((await run.calls('login_user')).map((c) => c.args), [{ email: 'sara@example.com', password: 'secret' }]);
    assert.deepEqual(await openDialogs(run), []);

    await run.page.focus('#serverNodeCard');
    await run.page.keyboard.press('Enter');
    await run.settle();
    await run.page.keyboard.press('Tab');
    assert.equal(await run.page.evaluate(() => document.activeElement.value), 'ovh', 'Tab reaches the checked hub');
    await run.page.keyboard.press('ArrowDown');
    await run.settle();
    assert.deepEqual(await run.calls('switch_exit_hub'), [], 'an arrow only moves the focus');
    await run.page.keyboard.press('Enter');
    await run.settle();
    assert.deepEqual((await run.calls('switch_exit_hub')).map((c) => c.args), [{ hub: 'hetzner' }]);

    await run.page.focus('#topbarMenuBtn');
    await run.page.keyboard.press('Enter');
    await run.page.keyboard.press('Tab');
    await run.page.keyboard.press('Enter');
    await run.settle();
    assert.deepEqual(await openDialogs(run), ['settingsModal']);
    await run.page.focus('#settingsModal .close-btn');
    await run.page.keyboard.press('Enter');
    await run.settle();
    assert.deepEqual(await openDialogs(run), []);
  }));

// Records the lines added to live regions from now on: what a screen reader
// in the client's engine hears (a line added), unlike a line whose text
// changes in place.
function listen(run) {
  return run.page.evaluate(() => {
    window.__said = [];
    new MutationObserver((records) => {
      for (const record of records) {
        const region = record.target.closest && record.target.closest('[aria-live]');
        if (!region || region.closest('[aria-hidden="true"]')) continue;
        record.addedNodes.forEach((node) => {
          if (node.nodeType === 1) window.__said.push(node.textContent.replace(/[\u2066-\u2069]/g, ''));
        });
      }
    }).observe(document.body, { childList: true, subtree: true });
  });
}
const said = (run) => run.page.evaluate(() => window.__said);

test('heard, not only shown: the status lines while connecting and switching, and an armed Remove', () =>
  browser.run({
    state: 'signed-in-disconnected', session: { mqp4_login_prompted: 'true' },
    answers: { toggle_connection: { hold: true }, switch_exit_hub: { hold: true } }
  }, async (run) => {
    await listen(run);
    await run.clickAndSettle('#heroSwitch');
    assert.deepEqual(await said(run), ['Checking your IP with the relays…']);
    await run.answer('get_app_state', { value: fixtures.load('connected') });
    await run.answer('refresh_state', { value: fixtures.load('connected') });
    await run.release('toggle_connection', { value: { connected: true, ip_synced: true, replaced_ip: null, message: 'ok' } });
    assert.deepEqual((await said(run)).slice(1), ['CONNECTED. Connected via System DNS']);

    await run.clickAndSettle('#serverNodeCard');
    await run.clickAndSettle('#exitHubList input[value="hetzner"]');
    assert.equal((await said(run)).at(-1), 'Switching to Finland…');
    const count = (await said(run)).length;
    await run.tick(60000);
    assert.equal((await said(run)).length, count, 'a refresh that changes nothing says nothing');

    // Remove, armed in the account dialog: said inside the dialog.
    await run.release('switch_exit_hub', { value: { exit_hub: 'ovh' } });
    await run.run(() => document.getElementById('planModal').classList.add('open'));
    const remove = '#planModal .ip-remove >> nth=0';
    const ip = await run.page.getAttribute(remove, 'data-arg');
    await run.clickAndSettle(remove);
    assert.equal(await run.text(remove), 'Remove?');
    assert.equal((await said(run)).at(-1), `Press Remove again to remove ${ip}.`);
    assert.ok(await run.page.evaluate(() => document.querySelector('#planModal .modal-live').textContent.includes('Press Remove again')),
      'read from the dialog\'s own region');
    assert.deepEqual(await run.calls('remove_ip'), []);
  }));
