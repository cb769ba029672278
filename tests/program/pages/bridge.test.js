// The page-to-native bridge on a page of its own.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch } = require('./harness');

const PROBE = {
  '/probe.html': '<!DOCTYPE html><html><head><script src="js/bridge.js"></script><script src="probe.js"></script></head><body></body></html>',
  '/probe.js': '// test page'
};
const PREVIEW_MESSAGE = 'The native app is not running (browser preview).';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

function probe(options, body) {
  return browser.run({ page: 'probe.html', ...options, files: { ...PROBE, ...options.files } }, body);
}

// Starts a bridge call in the page; its outcome lands in window.outcome.
function start(run, expression) {
  return run.page.evaluate((code) => {
    window.outcome = null;
    // eslint-disable-next-line no-new-func
    Promise.resolve(new Function('return ' + code)()).then(
      (value) => { window.outcome = { value: value === undefined ? '<undefined>' : value }; },
      (error) => { window.outcome = { error: error instanceof Error ? { message: error.message } : { raw: error } }; });
  }, expression);
}
const outcome = (run) => run.page.evaluate(() => window.outcome);

test('every method calls its command with exactly its arguments', () => probe({}, async (run) => {
  const table = [
    ['getAppState()', 'get_app_state', null],
    ['refreshState()', 'refresh_state', null],
    ['toggleConnection(true)', 'toggle_connection', { enable: true }],
    ['setWindowMode("advanced")', 'set_window_mode', { mode: 'advanced' }],
    ['setAutoReplace(false)', 'set_auto_replace', { enabled: false }],
    ['login("a@b.c", "pw")', 'login_user', { email: 'a@b.c', password: 'pw' }],
    ['phoneLoginSend("09121234567")', 'phone_login_send', { phone: '09121234567' }],
    ['phoneLoginVerify("09121234567", "12345")', 'phone_login_verify', { phone: '09121234567', code: '12345' }],
    ['browserLoginStart()', 'browser_login_start', null],
    ['browserLoginPoll()', 'browser_login_poll', null],
    ['browserLoginCancel()', 'browser_login_cancel', null],
    ['logout()', 'logout_user', null],
    ['replaceQuotaIp("198.51.100.1")', 'replace_quota_ip', { replaceIp: '198.51.100.1' }],
    ['switchExitHub("hetzner")', 'switch_exit_hub', { hub: 'hetzner' }],
    ['flushDns()', 'flush_dns', null],
    ['removeIp("198.51.100.1")', 'remove_ip', { ip: '198.51.100.1' }],
    ['setDisconnectMode("dhcp")', 'set_disconnect_mode', { mode: 'dhcp' }],
    ['setTelemetry(true)', 'set_telemetry', { enabled: true }],
    ['setNotifications(false)', 'set_notifications', { enabled: false }],
    ['setDesktopPet(true)', 'set_desktop_pet', { enabled: true }],
    ['testNotification()', 'test_notification', null],
    ['setUiLanguage("fa")', 'set_ui_language', { lang: 'fa' }],
    ['getPathMonitor()', 'get_path_monitor', null],
    ['getLaunchAtLogin()', 'get_launch_at_login', null],
    ['setLaunchAtLogin(true)', 'set_launch_at_login', { enabled: true }],
    ['setTrayHeight(212)', 'set_tray_height', { height: 212 }],
    ['showMainWindow()', 'show_main_window', null],
    ['openLogDir()', 'open_log_dir', null],
    ['getPlatform()', 'get_platform', null]
  ];
  for (const [call, command, args] of table) {
    await start(run, `MQP4Bridge.${call}`);
    await run.settle();
    const sent = (await run.calls()).filter((c) => c.name !== 'client_log');
    assert.deepEqual(sent.at(-1) && [sent.at(-1).name, sent.at(-1).args], [command, args], call);
    assert.ok((await outcome(run)).value !== undefined, `${call} resolves`);
  }
  assert.equal((await run.calls()).filter((c) => c.name !== 'client_log').length, table.length);
}));

test('a command is retried 200 ms apart while the native state is not registered, at most 50 times', async () => {
  const notReady = 'state not managed for field `SharedState`';
  const table = [
    { name: 'ready at once', failures: [], ok: true },
    { name: 'ready on the first retry', failures: [notReady], ok: true },
    { name: 'an error object saying so', failures: [{ message: `command failed: ${notReady}` }], ok: true },
    { name: 'ready on the 50th retry', failures: Array(50).fill(notReady), ok: true },
    { name: 'never ready', failures: Array(51).fill(notReady), ok: false }
  ];
  for (const row of table) {
    const answers = { get_platform: [...row.failures.map((e) => ({ error: e })), { value: { os: 'linux' } }] };
    await probe({ answers }, async (run) => {
      await start(run, 'MQP4Bridge.getPlatform()');
      await run.tick(10000);
      const all = await run.calls('get_platform');
      assert.equal(all.length, Math.min(row.failures.length + 1, 51), row.name);
      assert.deepEqual(all.map((c) => c.at), all.map((_, i) => i * 200), `${row.name}: 200 ms apart`);
      const failures = (await run.logs('warn')).filter((l) => l.startsWith('command get_platform failed'));
      if (row.ok) {
        assert.deepEqual(await outcome(run), { value: { os: 'linux' } }, row.name);
        assert.deepEqual(failures, [], `${row.name}: no failure line`);
      } else {
        assert.deepEqual(await outcome(run), { error: { message: notReady } }, row.name);
        assert.deepEqual(failures, [`command get_platform failed: ${notReady}`], `${row.name}: one failure line`);
      }
    });
  }
});

test('a failure reaches the caller as an error with the native words, logged once', () => probe({}, async (run) => {
  const table = [
    ['Please sign in with your KAVRO panel account first.', 'Please sign in with your KAVRO panel account first.'],
    [{ message: 'Cannot reach api.kavro.example: timed out' }, 'Cannot reach api.kavro.example: timed out'],
    [{ code: 7, reason: 'odd' }, '{"code":7,"reason":"odd"}'],
    [null, 'null'],
    [{ message: '' }, '{"message":""}']
  ];
  for (const [error, message] of table) {
    await run.answer('flush_dns', { error });
    await start(run, 'MQP4Bridge.flushDns()');
    await run.settle();
    assert.deepEqual(await outcome(run), { error: { message } }, JSON.stringify(error));
    assert.equal((await run.logs('warn')).at(-1), `command flush_dns failed: ${message}`);
  }
  assert.equal((await run.calls('flush_dns')).length, table.length, 'no retry for other errors');
}));

test('the quiet members never reject: a failed log, cancel, language, subscription or link', () => probe({
  answers: {
    client_log: { error: 'log refused' },
    browser_login_cancel: { error: 'nothing pending' },
    set_ui_language: { error: 'no' },
    'event:listen': { error: 'listen refused' },
    'opener:open_url': { error: 'Not allowed to open file:///etc/passwd' }
  }
}, async (run) => {
  for (const [call, expected] of [
    ['MQP4Bridge.log("info", "hello")', '<undefined>'],
    ['MQP4Bridge.browserLoginCancel()', '<undefined>'],
    ['MQP4Bridge.setUiLanguage("fa")', '<undefined>'],
    ['MQP4Bridge.onIpWatch(function () {})', '<undefined>'],
    ['MQP4Bridge.openExternalUrl("file:///etc/passwd")', false]
  ]) {
    await start(run, call);
    await run.settle();
    assert.deepEqual(await outcome(run), { value: expected }, call);
  }
  const logs = await run.calls('client_log');
  assert.ok(logs.some((c) => c.args.message === 'link not opened: Not allowed to open file:///etc/passwd' && c.args.level === 'info'));
  // A failing client_log is never reported through client_log.
  assert.ok(!logs.some((c) => c.args.message.includes('client_log')));
  await run.answer('opener:open_url', { value: null });
  await start(run, 'MQP4Bridge.openExternalUrl("https://kavro.example/")');
  await run.settle();
  assert.deepEqual(await outcome(run), { value: true });
  assert.deepEqual((await run.calls('opener:open_url')).at(-1).args, { url: 'https://kavro.example/' });
}));

test('"ip-watch" hands the handler the payload, or an empty object', () => probe({}, async (run) => {
  await run.run(() => { window.got = []; MQP4Bridge.onIpWatch((p) => window.got.push(p)); });
  await run.emit('ip-watch', { status: 'moved', ip: '203.0.113.9' });
  await run.emit('ip-watch', null);
  await run.emit('ip-watch', undefined);
  assert.deepEqual(await run.page.evaluate(() => window.got), [{ status: 'moved', ip: '203.0.113.9' }, {}, {}]);
}));

test('in a plain browser: the preview view, quiet answers, and the preview error', () => probe({ native: false }, async (run) => {
  assert.equal(await run.page.evaluate(() => MQP4Bridge.isNative), false);
  const [first, second] = await run.page.evaluate(async () => {
    const a = await MQP4Bridge.getAppState();
    a.disconnect_dns.push('9.9.9.9');
    a.logged_in = true;
    return [a, await MQP4Bridge.refreshState()];
  });
  assert.deepEqual(Object.keys(second), [
    'connected', 'logged_in', 'public_ip', 'ip_synced', 'exit_hub', 'exit_hubs', 'exit_hub_can_switch', 'ping_ms',
    'plan', 'bandwidth', 'interface_name', 'os', 'platform_supported', 'version', 'user_email', 'auto_replace_ip',
    'window_mode', 'previous_dns', 'current_dns', 'disconnect_dns', 'disconnect_mode', 'ips', 'max_ips', 'rank',
    'notices', 'telemetry', 'notifications', 'update']);
  assert.equal(first.logged_in, true);
  assert.equal(second.logged_in, false, 'each call is a fresh copy');
  assert.deepEqual(second.disconnect_dns, ['8.8.8.8', '1.1.1.1']);
  assert.equal(second.os, 'macos');
  assert.equal(second.connected, false);
  for (const [call, expected] of [
    ['MQP4Bridge.toggleConnection(true)', { error: { message: PREVIEW_MESSAGE } }],
    ['MQP4Bridge.flushDns()', { error: { message: PREVIEW_MESSAGE } }],
    ['MQP4Bridge.setUiLanguage("fa")', { value: '<undefined>' }],
    ['MQP4Bridge.getPathMonitor()', { value: null }],
    ['MQP4Bridge.getLaunchAtLogin()', { value: false }],
    ['MQP4Bridge.setTrayHeight(200)', { value: '<undefined>' }],
    ['MQP4Bridge.browserLoginCancel()', { value: '<undefined>' }],
    ['MQP4Bridge.log("info", "x")', { value: '<undefined>' }],
    ['MQP4Bridge.onIpWatch(function () {})', { value: '<undefined>' }]
  ]) {
    await start(run, call);
    await run.settle();
    assert.deepEqual(await outcome(run), expected, call);
  }
}));

test('script errors, unhandled rejections, policy violations and the load reach the native log', () => probe({
  files: {
    '/probe.js': `document.addEventListener('DOMContentLoaded', function () {
      setTimeout(function () { throw new Error('kaput'); }, 10);
      setTimeout(function () { Promise.reject(new Error('nobody listens')); }, 20);
      setTimeout(function () { Promise.reject('plain reason'); }, 30);
      setTimeout(function () { var img = new Image(); img.src = 'https://elsewhere.test/p.png'; document.body.appendChild(img); }, 40);
    });`
  },
  allowErrors: [/kaput/, /nobody listens/, /plain reason/, /elsewhere\.test/]
}, async (run) => {
  await run.tick(50);
  await run.page.waitForFunction(() => window.__kavroFake.calls().some((c) => c.args && /blocked by CSP/.test(c.args.message)));
  const lines = (await run.calls('client_log')).map((c) => `${c.args.level} ${c.args.message}`);
  assert.equal(lines[0], 'info page loaded: /probe.html');
  assert.match(lines[1], /^error script error: Uncaught Error: kaput at https:\/\/app\.kavro\.test\/probe\.js:2$/);
  assert.equal(lines[2], 'error unhandled rejection: nobody listens');
  assert.equal(lines[3], 'error unhandled rejection: plain reason');
  // The engine may not tell where the image was asked for: then "?:0".
  assert.match(lines[4], /^error blocked by CSP: img-src https:\/\/elsewhere\.test\/p\.png at (\?:0|https:\/\/app\.kavro\.test\/probe\.js:\d+)$/);
  assert.equal(lines.length, 5);
}));
