// The main page's connection switch, its start sequence and its timers.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, fixtures } = require('./harness');
const { connection, toasts, openDialogs } = require('./harness/main_page');

const PROMPTED = { mqp4_login_prompted: 'true' };

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

// From now on every read of the view answers `state`.
async function viewBecomes(run, state) {
  await run.answer('get_app_state', { value: state });
  await run.answer('refresh_state', { value: state });
}

test('connecting: the switch moves only once the view read back says connected; one toggle in flight', () =>
  browser.run({
    state: 'signed-in-disconnected',
    local: { mqp4_view_mode: 'advanced' },
    viewport: { width: 840, height: 600 },
    answers: { toggle_connection: { hold: true } }
  }, async (run) => {
    assert.deepEqual(await connection(run),
      { on: false, busy: false, title: 'DISCONNECTED', sub: 'System DNS: 192.168.1.1' });
    await run.clickAndSettle('#heroSwitch');
    await run.clickAndSettle('#heroSwitch');
    await run.clickAndSettle('#advDisconnectedView button');
    assert.deepEqual((await run.calls('toggle_connection')).map((c) => c.args), [{ enable: true }]);
    assert.deepEqual(await connection(run),
      { on: false, busy: true, title: 'DISCONNECTED', sub: 'Checking your IP with the relays…' });

    await run.answer('get_app_state', { hold: true });
    await run.answer('refresh_state', { value: fixtures.load('connected') });
    const refreshesBefore = (await run.calls('refresh_state')).length;
    await run.release('toggle_connection', { value: { connected: true, ip_synced: true, replaced_ip: null, message: 'DNS set' } });
    assert.equal((await connection(run)).on, false, 'the reply alone does not move the switch');

    await run.release('get_app_state', { value: fixtures.load('connected') });
    assert.deepEqual(await connection(run),
      { on: true, busy: false, title: 'CONNECTED', sub: 'Connected via System DNS' });
    assert.equal((await run.calls('refresh_state')).length, refreshesBefore + 1, 'the account is fetched again');
    assert.deepEqual(await openDialogs(run), []);
  }));

test('disconnecting shows where the DNS goes, then the view read back decides', () =>
  browser.run({ state: 'connected', answers: { toggle_connection: { hold: true } } }, async (run) => {
    await run.clickAndSettle('#heroSwitch');
    assert.deepEqual((await run.calls('toggle_connection')).map((c) => c.args), [{ enable: false }]);
    assert.deepEqual(await connection(run),
      { on: true, busy: true, title: 'CONNECTED', sub: 'Setting your DNS to 8.8.8.8, 1.1.1.1…' });
    await viewBecomes(run, fixtures.variant('connected', { connected: false, current_dns: ['192.168.1.1'] }));
    await run.release('toggle_connection', { value: { connected: false, message: 'DNS handed back' } });
    assert.deepEqual(await connection(run),
      { on: false, busy: false, title: 'DISCONNECTED', sub: 'System DNS: 192.168.1.1' });
  }));

test('connect outcomes', async () => {
  const expiredMessage = 'Your session has expired. Please sign in again.';
  const vpnMessage = "You are connected through the KAVRO VPN (WireGuard), so this connection's IP cannot be registered for DNS. Turn the VPN off to use DNS.";
  const table = [
    {
      name: 'device limit full: the switch stays off, the device-limit dialog opens',
      reply: { value: { connected: false, current_ips: [{ ip_address: '198.51.100.24', label: 'Office' }], new_ip: '203.0.113.7', quota_full: true } },
      after: 'signed-in-disconnected', on: false, toasts: [], dialogs: ['quotaModal']
    },
    {
      name: 'an older device replaced',
      reply: { value: { connected: true, ip_synced: true, replaced_ip: '198.51.100.24', message: 'ok' } },
      after: 'connected', on: true, toasts: [['info', 'Device limit reached: 198.51.100.24 was replaced by this IP.']], dialogs: []
    },
    {
      name: 'session expired: switch off, the sign-in dialog opens',
      reply: { error: expiredMessage },
      after: 'signed-out', on: false, toasts: [['error', expiredMessage]], dialogs: ['loginModal']
    },
    {
      name: 'the service sees its own VPN: the page says so in its own words',
      reply: { error: vpnMessage },
      after: 'behind-vpn', on: false,
      toasts: [['error', 'The KAVRO VPN (WireGuard) is on, so DNS cannot be turned on. Turn the VPN off and connect again.']], dialogs: []
    },
    {
      name: 'the same in Persian',
      lang: 'fa',
      reply: { error: vpnMessage },
      after: 'behind-vpn', on: false,
      toasts: [['error', 'VPN KAVRO (وایرگارد) روشن است، پس DNS روشن نمی‌شود. VPN را خاموش کنید و دوباره وصل شوید.']], dialogs: []
    },
    {
      name: 'a switch that failed: the native words',
      reply: { error: 'The DNS could not be switched: nmcli exited with status 8.' },
      after: 'signed-in-disconnected', on: false,
      toasts: [['error', 'The DNS could not be switched: nmcli exited with status 8.']], dialogs: []
    }
  ];
  for (const row of table) {
    await browser.run({
      state: 'signed-in-disconnected',
      local: row.lang ? { mqp4_lang: row.lang } : undefined,
      answers: { toggle_connection: row.reply }
    }, async (run) => {
      await viewBecomes(run, fixtures.load(row.after));
      await run.clickAndSettle('#heroSwitch');
      const state = await connection(run);
      assert.equal(state.on, row.on, row.name);
      assert.equal(state.busy, false, row.name);
      assert.deepEqual(await toasts(run), row.toasts, row.name);
      assert.deepEqual(await openDialogs(run), row.dialogs, row.name);
      assert.equal((await run.calls('toggle_connection')).length, 1, row.name);
    });
  }
});

test('signed out, the switch only asks to sign in', () =>
  browser.run({ state: 'signed-out', session: PROMPTED }, async (run) => {
    await run.clickAndSettle('#heroSwitch');
    assert.deepEqual(await run.calls('toggle_connection'), []);
    assert.deepEqual(await toasts(run),
      [['info', 'Sign in first: the relays only answer IPs registered to an account.']]);
    assert.deepEqual(await openDialogs(run), ['loginModal']);
    assert.deepEqual(await connection(run),
      { on: false, busy: false, title: 'DISCONNECTED', sub: 'System DNS: 192.168.1.1' });
  }));

test('the sign-in dialog is offered once per session, 400 ms after the start', async () => {
  await browser.run({ state: 'signed-out' }, async (run) => {
    await run.tick(399);
    assert.deepEqual(await openDialogs(run), []);
    await run.tick(1);
    assert.deepEqual(await openDialogs(run), ['loginModal']);
    assert.equal(await run.page.evaluate(() => sessionStorage.getItem('mqp4_login_prompted')), 'true');
    await run.page.keyboard.press('Escape');
    assert.deepEqual(await openDialogs(run), []);
    await run.page.reload();
    await run.tick(5000);
    assert.deepEqual(await openDialogs(run), [], 'not again after a reload');
  });
  await browser.run({ state: 'connected' }, async (run) => {
    await run.tick(5000);
    assert.deepEqual(await openDialogs(run), [], 'not while signed in');
  });
});

test('the start sequence', () =>
  browser.run({
    state: 'connected',
    viewport: { width: 840, height: 600 },
    local: { mqp4_view_mode: 'advanced', mqp4_auth_token: 't', mqp4_sync_token: 's', mqp4_user_email: 'e', other: 'kept' },
    answers: { get_launch_at_login: { value: true } }
  }, async (run) => {
    const order = (await run.calls()).filter((c) => c.name !== 'client_log').map((c) => c.name);
    assert.deepEqual(order, ['set_ui_language', 'get_app_state', 'set_window_mode', 'event:listen', 'get_launch_at_login', 'refresh_state']);
    assert.deepEqual((await run.calls('set_window_mode'))[0].args, { mode: 'advanced' });
    assert.deepEqual((await run.calls('set_ui_language'))[0].args, { lang: 'en' });
    assert.ok((await run.logs('info')).includes('ui ready: logged_in=true connected=true lang=en view=advanced'));
    assert.deepEqual(await run.page.evaluate(() => Object.keys(localStorage).sort()), ['mqp4_view_mode', 'other']);
    assert.equal(await run.page.evaluate(() => document.body.className), 'main-window mode-advanced');
    assert.equal(await run.page.isVisible('#advConnectedView'), true);
    assert.equal(await run.page.isVisible('#advDisconnectedView'), false);
  }));

test('the views: picked from the options menu, stored, and sized by the native side', () =>
  browser.run({ state: 'signed-in-disconnected', viewport: { width: 840, height: 600 } }, async (run) => {
    await run.clickAndSettle('#topbarMenuBtn');
    assert.equal(await run.page.isVisible('#kebabMenu'), true);
    assert.equal(await run.page.isVisible('#checkDefault'), true);
    await run.clickAndSettle('#viewAdvancedBtn');
    assert.equal(await run.page.isVisible('#kebabMenu'), false, 'a menu action closes the menu');
    assert.equal(await run.page.evaluate(() => localStorage.getItem('mqp4_view_mode')), 'advanced');
    assert.deepEqual((await run.calls('set_window_mode')).map((c) => c.args), [{ mode: 'advanced' }]);
    assert.equal(await run.page.evaluate(() => document.body.className), 'main-window mode-advanced');
    assert.equal(await run.page.isVisible('#advDisconnectedView'), true);
    assert.equal(await run.page.evaluate(() => document.getElementById('defaultPane').getBoundingClientRect().width), 380);
    await run.clickAndSettle('#topbarMenuBtn');
    assert.equal(await run.page.isVisible('#checkAdvanced'), true);
    assert.equal(await run.page.isVisible('#checkDefault'), false);
    await run.clickAndSettle('#viewDefaultBtn');
    assert.deepEqual((await run.calls('set_window_mode')).map((c) => c.args.mode), ['advanced', 'default']);
    assert.equal(await run.page.isVisible('#advancedPane'), false);
  }));

test('timers: the 60-second refresh and the focus read wait while a toggle is in flight', () =>
  browser.run({ state: 'signed-in-disconnected', answers: { toggle_connection: { hold: true } } }, async (run) => {
    const count = async (name) => (await run.calls(name)).length;
    const [reads, refreshes] = [await count('get_app_state'), await count('refresh_state')];
    await run.tick(59999);
    assert.equal(await count('refresh_state'), refreshes);
    await run.tick(1);
    assert.equal(await count('refresh_state'), refreshes + 1);
    await run.run(() => window.dispatchEvent(new Event('focus')));
    assert.equal(await count('get_app_state'), reads + 1);

    await run.clickAndSettle('#heroSwitch');
    await run.tick(60000);
    await run.run(() => window.dispatchEvent(new Event('focus')));
    assert.equal(await count('refresh_state'), refreshes + 1, 'no refresh while busy');
    assert.equal(await count('get_app_state'), reads + 1, 'no focus read while busy');
  }));

test('signed out, the 60-second refresh asks nothing', () =>
  browser.run({ state: 'signed-out', session: PROMPTED }, async (run) => {
    const before = (await run.calls('refresh_state')).length;
    await run.tick(180000);
    assert.equal((await run.calls('refresh_state')).length, before);
  }));

test('a bridge that did not load leaves one explanation in the status line', async () => {
  for (const missing of ['/js/bridge.js']) {
    await browser.run({ state: 'signed-out', files: { [missing]: '// not loaded' } }, async (run) => {
      assert.equal(await run.text('#statusSubtitle'), 'Internal error: the native bridge did not load.', missing);
      assert.deepEqual((await run.calls()).filter((c) => c.name !== 'client_log'), [], missing);
    });
  }
});
