// The settings dialog, the account dialog and the sign-out.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, fixtures } = require('./harness');
const { toasts, openDialogs, ISOLATES } = require('./harness/main_page');

const PROMPTED = { mqp4_login_prompted: 'true' };

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

async function openSettings(run) {
  await run.clickAndSettle('#topbarMenuBtn');
  await run.clickAndSettle('#kebabMenu [data-arg="settingsModal"]');
  assert.deepEqual(await openDialogs(run), ['settingsModal']);
}

// Each control's change: the command and its arguments, then what the page
// does with a success and with a failure.
// Each control is worked twice: answered with success, then with a failure
// (`values`: the select's two choices; check boxes are clicked twice).
const HANDLERS = [
  { control: '#disconnectModeSelect', values: ['dhcp', 'previous'], command: 'set_disconnect_mode', args: [{ mode: 'dhcp' }, { mode: 'previous' }], readsView: true },
  { control: '#notificationsCheck', command: 'set_notifications', args: [{ enabled: false }, { enabled: true }] },
  { control: '#telemetryCheck', command: 'set_telemetry', args: [{ enabled: false }, { enabled: true }] },
  { control: '#settingsAutoReplaceCheck', command: 'set_auto_replace', args: [{ enabled: true }, { enabled: false }], quiet: true },
  { control: '#launchAtLoginCheck', command: 'set_launch_at_login', reply: true, args: [{ enabled: true }, { enabled: false }] },
  { control: '#desktopPetCheck', command: 'set_desktop_pet', args: [{ enabled: true }, { enabled: false }], reveal: true },
  { control: '[data-action="test-notification"]', command: 'test_notification', args: [null, null], done: 'A test notification was sent. If none appeared, allow KAVRO in the system\'s notification settings.' },
  { control: '[data-action="open-logs"]', command: 'open_log_dir', args: [null, null], reply: '/home/sara/.local/share/kavro/logs/mqp4.log', done: 'Log file: /home/sara/.local/share/kavro/logs/mqp4.log' }
];

test('each setting sends its command with its arguments; a failure is an error toast', () =>
  browser.run({ state: 'connected', session: PROMPTED }, async (run) => {
    await openSettings(run);
    for (const handler of HANDLERS) {
      // The mascot's row is hidden on this system; its handler is the same everywhere.
      if (handler.reveal) await run.run(() => { document.getElementById('desktopPetRow').hidden = false; });
      const failure = `${handler.command} failed.`;
      await run.answer(handler.command, [{ value: handler.reply ?? null }, { error: failure }]);
      const reads = (await run.calls('get_app_state')).length;
      const toastsBefore = (await toasts(run)).length;
      for (const round of [0, 1]) {
        if (handler.values) await run.page.selectOption(handler.control, handler.values[round]);
        else await run.page.click(handler.control);
        await run.settle();
      }
      assert.deepEqual((await run.calls(handler.command)).map((c) => c.args), handler.args, handler.command);
      const shown = (await toasts(run)).slice(toastsBefore).map(([kind, text]) => [kind, text.replace(ISOLATES, '')]);
      const expected = [...(handler.done ? [['info', handler.done]] : []), ...(handler.quiet ? [] : [['error', failure]])];
      assert.deepEqual(shown, expected, handler.command);
      assert.equal((await run.calls('get_app_state')).length, reads + (handler.readsView ? 2 : 0), `${handler.command}: view read back`);
      assert.deepEqual(await openDialogs(run), ['settingsModal']);
    }
  }));

test('launch at login: the box takes the answer; a refused change puts it back', async () => {
  const table = [
    { start: false, click: true, answer: { value: true }, box: true },
    { start: false, click: true, answer: { value: false }, box: false },
    { start: false, click: true, answer: { error: 'The login item could not be written.' }, box: false, toast: 'The login item could not be written.' },
    { start: true, click: false, answer: { error: 'The login item could not be removed.' }, box: true, toast: 'The login item could not be removed.' }
  ];
  for (const row of table) {
    await browser.run({ state: 'connected', session: PROMPTED, answers: { get_launch_at_login: { value: row.start }, set_launch_at_login: row.answer } }, async (run) => {
      await openSettings(run);
      assert.equal(await run.page.isChecked('#launchAtLoginCheck'), row.start, 'set at start from the login item');
      await run.page.click('#launchAtLoginCheck');
      await run.settle();
      assert.deepEqual((await run.calls('set_launch_at_login')).map((c) => c.args), [{ enabled: row.click }]);
      assert.equal(await run.page.isChecked('#launchAtLoginCheck'), row.box, JSON.stringify(row));
      assert.deepEqual(await toasts(run), row.toast ? [['error', row.toast]] : []);
    });
  }
});

test('the controls follow each view; the mascot row only on the two systems that have it; the version line', async () => {
  const rows = [
    { state: fixtures.load('connected'), shown: ['public', true, false, true, false, true, 'KAVRO Native Client v0.1.27'] },
    { state: fixtures.variant('connected', { disconnect_mode: 'dhcp', notifications: false, telemetry: false, desktop_pet: true, auto_replace_ip: true, version: '' }),
      shown: ['dhcp', false, true, false, true, true, 'KAVRO Native Client'] },
    { state: (() => { const s = fixtures.variant('connected', { os: 'windows', disconnect_mode: 'previous' }); delete s.notifications; return s; })(),
      shown: ['previous', true, false, true, false, false, 'KAVRO Native Client v0.1.27'] },
    { state: (() => { const s = fixtures.variant('connected', { os: 'macos' }); delete s.disconnect_mode; return s; })(),
      shown: ['previous', true, false, true, false, false, 'KAVRO Native Client v0.1.27'], note: 'no disconnect_mode: the select keeps its value' }
  ];
  await browser.run({ state: 'signed-out', session: PROMPTED }, async (run) => {
    for (const row of rows) {
      await run.answer('get_app_state', { value: row.state });
      await run.run(() => window.dispatchEvent(new Event('focus')));
      const shown = await run.page.evaluate(() => [
        document.getElementById('disconnectModeSelect').value,
        ...['notificationsCheck', 'desktopPetCheck', 'telemetryCheck', 'settingsAutoReplaceCheck'].map((id) => document.getElementById(id).checked),
        document.getElementById('desktopPetRow').hidden,
        document.getElementById('settingsVersionText').textContent
      ]);
      assert.deepEqual(shown, row.shown, row.note || row.state.os);
    }
  });
});

test('Persian: the log path stays left to right inside the sentence', () =>
  browser.run({ state: 'connected', session: PROMPTED, local: { mqp4_lang: 'fa' }, answers: { open_log_dir: { value: '/home/sara/logs/mqp4.log' } } }, async (run) => {
    await openSettings(run);
    await run.clickAndSettle('[data-action="open-logs"]');
    assert.deepEqual(await toasts(run), [['info', 'فایل لاگ: \u2066/home/sara/logs/mqp4.log\u2069']]);
  }));

test('the account dialog: plan badge, time, name, address, exit country, rank and the IP list', async () => {
  const rows = [
    { lang: 'en', state: fixtures.load('connected'), shown: ['PRO', true, '23 days left', 'Pro 3 months', '203.0.113.7', 'France 1', 'Close Friend', '2 / 3', 3] },
    { lang: 'fa', state: fixtures.load('connected'), shown: ['PRO', true, '۲۳ روز مانده', 'Pro 3 months', '203.0.113.7', 'فرانسه ۱', 'دوست نزدیک', '2 / 3', 3] },
    { lang: 'en', state: fixtures.load('expired-blocked'), shown: ['EXPIRED', false, 'EXPIRED', 'Pro 1 month', '203.0.113.7', 'Turkey 2', '—', '1 / 1', 1] },
    { lang: 'en', state: fixtures.variant('signed-in-disconnected', { plan: null, public_ip: '' }), shown: ['Not Signed In', false, '', '…', '—', 'Finland', 'Friend', '1 / 2', 1] },
    { lang: 'en', state: fixtures.load('signed-out'), shown: ['Not Signed In', false, '', 'Sign in to whitelist this device', '203.0.113.7', '—', '—', '—', 0] }
  ];
  for (const lang of ['en', 'fa']) {
    await browser.run({ state: 'signed-out', session: PROMPTED, local: { mqp4_lang: lang } }, async (run) => {
      for (const row of rows.filter((r) => r.lang === lang)) {
        await run.answer('get_app_state', { value: row.state });
        await run.run(() => window.dispatchEvent(new Event('focus')));
        await run.clickAndSettle('#quickIpPill');
        const shown = await run.page.evaluate(() => {
          const modal = document.getElementById('planModal');
          const badge = document.getElementById('planModalBadge');
          return [badge.textContent, badge.classList.contains('pro'),
            ...['planModalCountdown', 'planModalName', 'modalPublicIp', 'modalExitHub'].map((id) => document.getElementById(id).textContent),
            modal.querySelector('[data-rank-chip]').textContent, modal.querySelector('[data-ip-count]').textContent,
            modal.querySelectorAll('.ip-row').length];
        });
        assert.deepEqual(shown, row.shown, `${lang} ${row.state.user_email}`);
        await run.clickAndSettle('#planModal .close-btn');
      }
    });
  }
});

test('sign-out: the toast, a DNS that could not be handed back, a failure; the view is read back', async () => {
  const table = [
    { answer: { value: { success: true, dns_error: null } }, toasts: [['info', 'Signed out.']] },
    { answer: { value: { success: true, dns_error: 'The DNS could not be handed back: nmcli failed.' } },
      toasts: [['info', 'Signed out.'], ['error', 'The DNS could not be handed back: nmcli failed.']] },
    { answer: { error: 'The service could not be reached.' }, toasts: [['error', 'The service could not be reached.']] }
  ];
  for (const row of table) {
    await browser.run({ state: 'connected', session: PROMPTED, answers: { logout_user: row.answer } }, async (run) => {
      await run.clickAndSettle('#topbarProfileBtn');
      const reads = (await run.calls('get_app_state')).length;
      await run.clickAndSettle('#menuLogoutBtn');
      assert.deepEqual((await run.calls('logout_user')).map((c) => c.args), [null]);
      assert.deepEqual(await toasts(run), row.toasts);
      assert.equal((await run.calls('get_app_state')).length, reads + 1);
    });
  }
});
