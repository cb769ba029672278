// Checks of the command channel, the events and the page policy, run in
// the page at load; the outcome goes back through the "report" command.
(function () {
  'use strict';
  var violations = [];
  document.addEventListener('securitypolicyviolation', function (event) {
    violations.push(event.effectiveDirective || event.violatedDirective);
  });
  var K = window.__KAVRO__;
  var results = [];

  function check(name, ok, detail) {
    results.push({ name: name, ok: !!ok, detail: detail === undefined ? null : JSON.stringify(detail) });
  }
  function settle(promise) {
    return promise.then(function (value) { return { ok: true, value: value }; },
                        function (error) { return { ok: false, error: error }; });
  }
  function same(a, b) {
    if (a === b) return true;
    if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
    if (Array.isArray(a) !== Array.isArray(b)) return false;
    var ka = Object.keys(a), kb = Object.keys(b);
    return ka.length === kb.length && ka.every(function (k) { return same(a[k], b[k]); });
  }
  function sleep(ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); }
  // Until the condition holds, or 30 s have passed.
  async function waitFor(condition) {
    for (var deadline = Date.now() + 30000; !condition() && Date.now() < deadline;) await sleep(20);
  }

  async function mainChecks() {
    var args = { a: 1, s: 'پیام', list: [1, null, true], nested: { b: 'x' } };
    var echoed = await settle(K.invoke('echo', args));
    check('echo round trip', echoed.ok && same(echoed.value.args, args) &&
          echoed.value.window === 'main', echoed);
    var ordered = await settle(K.invoke('ordered'));
    check('answer objects keep their key order', ordered.ok &&
          Object.keys(ordered.value).join(',') === 'zeta,alpha,mid', ordered);
    var none = await settle(K.invoke('echo'));
    check('no arguments arrive as null', none.ok && none.value.args === null, none);
    // Arguments nested far deeper than any real call are refused, with the
    // reason, before a command sees them.
    var deep = [];
    for (var level = 0; level < 100; level++) deep = [deep];
    var tooDeep = await settle(K.invoke('echo', { deep: deep }));
    check('a call nested too deep is refused with the reason', !tooDeep.ok &&
          String(tooDeep.error).indexOf('malformed command call: ') === 0 &&
          String(tooDeep.error).indexOf('more than 64 levels deep') >= 0, tooDeep);

    var unknown = await settle(K.invoke('no_such_command', {}));
    check('unknown command', !unknown.ok && unknown.error === 'Command no_such_command not found', unknown);

    var early = await settle(K.invoke('needs_state'));
    check('state not managed before setup registers it',
          !early.ok && typeof early.error === 'string' && early.error.indexOf('state not managed') >= 0, early);
    var earlyView = await settle(K.invoke('get_app_state'));
    check('a command needing the state before setup gets the framework\'s error',
          !earlyView.ok && String(earlyView.error).indexOf('state not managed') >= 0, earlyView);
    var registered = await settle(K.invoke('register_state'));
    var later = await settle(K.invoke('needs_state'));
    check('state found once registered', registered.ok && later.ok && typeof later.value === 'string',
          [registered, later]);

    await commandSweep();

    // The test command emits from another thread and answers once the
    // event is on its way, so events arrive in the order they were emitted.
    // A second listener on the same event sees every one that reaches this
    // page: once it has seen an event, the first listener has had its turn.
    var got = [];
    var seen = [];
    await K.listen('test-event', function (event) { seen.push(event.payload.n); });
    var unlisten = await K.listen('test-event', function (event) { got.push(event.payload); });
    await K.invoke('emit', { event: 'test-event', payload: { n: 7, text: 'پ' } });
    await waitFor(function () { return seen.length >= 1; });
    check('event to all windows reaches the listener', got.length === 1 && got[0].n === 7 && got[0].text === 'پ', got);
    await K.invoke('emit', { event: 'test-event', payload: { n: 8 }, to: 'tray' });
    await K.invoke('emit', { event: 'other-event', payload: { n: 9 } });
    await K.invoke('emit', { event: 'test-event', payload: { n: 10 }, to: 'main' });
    await waitFor(function () { return seen.indexOf(10) >= 0; });
    check('events for another window or name do not arrive', got.length === 2 && got[1].n === 10 &&
          same(seen, [7, 10]), [got, seen]);
    unlisten();
    await K.invoke('emit', { event: 'test-event', payload: { n: 11 } });
    await waitFor(function () { return seen.indexOf(11) >= 0; });
    check('event to this window, then none after unlisten', got.length === 2 && got[1].n === 10 &&
          same(seen, [7, 10, 11]), [got, seen]);

    var started = Date.now();
    var task = await settle(K.invoke('slow_task'));
    check('task command answered when its task ends', task.ok && task.value === 'task done' &&
          Date.now() - started >= 250, [task, Date.now() - started]);
    var together = await Promise.all([settle(K.invoke('slow_task')), settle(K.invoke('echo', { x: 1 }))]);
    check('calls in flight together each get their own answer',
          together[0].value === 'task done' && together[1].value.args.x === 1, together);

    check('inline script blocked', window.inlineRan === undefined, violations);
    check('policy violation reported for scripts', violations.some(function (d) {
      return String(d).indexOf('script-src') === 0;
    }), violations);
    check('inline style applied', getComputedStyle(document.getElementById('styled')).width === '123px',
          getComputedStyle(document.getElementById('styled')).width);
    document.getElementById('handler').click();
    check('inline event handler blocked', window.handlerRan === undefined);
    var fetched = await settle(fetch('https://example.org/'));
    check('fetch to the network blocked', !fetched.ok, fetched.ok);

    var local = await settle(K.openUrl('file:///etc/passwd'));
    check('opener refuses a local file', !local.ok, local);
    var custom = await settle(K.openUrl('kavro://localhost/index.html'));
    check('opener refuses a custom scheme', !custom.ok, custom);
    var web = await settle(K.openUrl('https://example.org/opened?a=1&b=2'));
    check('opener opens a web address', web.ok, web);

    var shown = await settle(K.notify('Title <b>', 'Body & <i>پیام</i>'));
    check('notification shown from main', shown.ok, shown);

    var drag = await settle(K.startDragging());
    check('drag start is granted to main', drag.ok || String(drag.error).indexOf('not allowed') < 0, drag);

    localStorage.setItem('kavro_test_kept', 'kept');

    document.getElementById('blank').click();
    document.getElementById('plain').click();
    await sleep(800);
    check('a followed link is not loaded', location.href === 'kavro://localhost/index.html', location.href);
    check('the channel still answers after the link', (await settle(K.invoke('echo', {}))).ok);
  }

  // Every command of the pages, called once by name with valid arguments.
  var NAMES = ['get_app_state', 'refresh_state', 'toggle_connection', 'flush_dns', 'login_user',
    'phone_login_send', 'phone_login_verify', 'browser_login_start', 'browser_login_poll',
    'browser_login_cancel', 'logout_user', 'remove_ip', 'replace_quota_ip', 'switch_exit_hub',
    'set_auto_replace', 'set_window_mode', 'set_disconnect_mode', 'set_telemetry', 'set_notifications',
    'test_notification', 'set_ui_language', 'get_launch_at_login', 'set_launch_at_login', 'client_log',
    'open_log_dir', 'set_tray_height', 'get_path_monitor', 'get_platform', 'show_main_window', 'pet_windows',
    'pet_ready', 'pet_set_interactive', 'pet_cursor', 'pet_hide', 'set_desktop_pet'];
  var SIGN_IN_FIRST = 'Please sign in with your KAVRO panel account first.';
  function petOnly(name) { return 'The command ' + name + ' is only for the mascot window.'; }
  function fails(text) { return function (a) { return !a.ok && a.error === text; }; }
  function gives(value) { return function (a) { return a.ok && same(a.value, value); }; }
  function keys(a) { return a.ok && a.value ? Object.keys(a.value).join(',') : ''; }
  // The test build's service address, where nothing listens.
  function unreachable(a) { return !a.ok && String(a.error).indexOf('Cannot reach 127.0.0.1: ') === 0; }

  async function commandSweep() {
    var sweep = [
      ['get_app_state', null, function (a) { return keys(a).split(',').length === 31 && a.value.os === 'linux'; }],
      ['refresh_state', null, function (a) { return a.ok && a.value.logged_in === false && typeof a.value.ping_ms === 'number'; }],
      ['toggle_connection', { enable: false }, gives({ connected: false, message: 'DNS handed back to the network' })],
      ['flush_dns', null, gives(null)],
      ['login_user', { email: 'sara@example.com', password: 'secret-pw' }, unreachable],
      ['phone_login_send', { phone: '09121234567' }, unreachable],
      ['phone_login_verify', { phone: '09121234567', code: '987123' }, unreachable],
      ['browser_login_start', null, unreachable],
      ['browser_login_poll', null, fails('No sign-in is in progress.')],
      ['browser_login_cancel', null, gives(null)],
      ['logout_user', null, gives({ dns_error: null, success: true })],
      ['remove_ip', { ip: '198.51.100.24' }, fails(SIGN_IN_FIRST)],
      ['replace_quota_ip', { replaceIp: '198.51.100.24' }, fails(SIGN_IN_FIRST)],
      ['switch_exit_hub', { hub: 'hetzner' }, fails(SIGN_IN_FIRST)],
      ['set_auto_replace', { enabled: true }, gives(null)],
      ['set_window_mode', { mode: 'default' }, function (a) {
        return gives({ height: 600, mode: 'default', success: true, width: 380 })(a) &&
          keys(a) === 'height,mode,success,width';
      }],
      ['set_disconnect_mode', { mode: 'dhcp' }, gives(null)],
      ['set_telemetry', { enabled: true }, gives(null)],
      ['set_notifications', { enabled: true }, gives(null)],
      ['set_ui_language', { lang: 'fa' }, gives(null)],
      ['test_notification', null, gives(null)],
      ['get_launch_at_login', null, gives(false)],
      ['set_launch_at_login', { enabled: true }, gives(true)],
      ['client_log', { level: 'warn', message: 'line one\n2030-01-01 [ERROR][desktop_lib] forged' }, gives(null)],
      ['open_log_dir', null, function (a) { return a.ok && /\/logs\/mqp4\.log$/.test(a.value); }],
      ['set_tray_height', { height: 300 }, gives(null)],
      ['get_path_monitor', null, function (a) {
        return keys(a) === 'avg,hub,interval_ms,jitter,last,level,loss,mode,relay_leg,samples' &&
          a.value.mode === 'idle' && a.value.hub === 'ovh' && a.value.interval_ms === 2000;
      }],
      ['get_platform', null, gives({ os: 'linux' })],
      ['show_main_window', null, gives(null)],
      ['pet_windows', null, fails(petOnly('pet_windows'))],
      ['pet_ready', null, fails(petOnly('pet_ready'))],
      ['pet_set_interactive', { on: false }, fails(petOnly('pet_set_interactive'))],
      ['pet_cursor', null, fails(petOnly('pet_cursor'))],
      ['pet_hide', null, gives(null)],
      ['set_desktop_pet', { enabled: false }, gives(null)]
    ];
    check('the sweep names every command once',
          same(sweep.map(function (c) { return c[0]; }).slice().sort(), NAMES.slice().sort()), sweep.length);
    for (var i = 0; i < sweep.length; i++) {
      var name = sweep[i][0];
      var answer = await settle(K.invoke(name, sweep[i][1]));
      var expect = sweep[i][2];
      check('command ' + name, expect(answer), answer);
    }
    var wrong = await settle(K.invoke('set_telemetry', { enabled: 'true' }));
    check('argument error through the channel', fails(
      'invalid args `enabled` for command `set_telemetry`: invalid type: string, expected a boolean')(wrong), wrong);
    var missing = await settle(K.invoke('client_log', { level: 'info' }));
    check('missing argument through the channel', fails(
      'invalid args `message` for command `client_log`: command client_log missing required key message')(missing),
      missing);
  }

  async function petChecks() {
    var windows = await settle(K.invoke('pet_windows'));
    check('pet_windows from the mascot window', gives([])(windows), windows);
    var point = function (a) {
      return a.ok && (a.value === null || (Array.isArray(a.value) && a.value.length === 2 &&
        a.value.every(function (n) { return typeof n === 'number'; })));
    };
    var calls = [['pet_ready', null, gives(null)], ['pet_cursor', null, point],
                 ['pet_set_interactive', { on: true, rect: [1, 2, 3, 4] }, gives(null)]];
    for (var i = 0; i < calls.length; i++) {
      var answer = await settle(K.invoke(calls[i][0], calls[i][1]));
      check(calls[i][0] + ' from the mascot window', calls[i][2](answer), answer);
    }

    var refused = await settle(K.notify('pet', 'not allowed'));
    check('notification refused for the mascot window',
          !refused.ok && String(refused.error).indexOf('not allowed') >= 0, refused);
    var listen = await settle(K.listen('test-event', function () {}));
    check('listen granted to the mascot window', listen.ok, listen);
  }

  async function run() {
    if (!K) return;
    var earlier = localStorage.getItem('kavro_test_kept');
    var me = await K.invoke('echo', {});
    // Loaded: the checks below take seconds, and their outcome comes last.
    await K.invoke('report', { loaded: me.window });
    if (me.window === 'main') await mainChecks();
    else if (me.window === 'pet') await petChecks();
    await K.invoke('report', { window: me.window, results: results,
                               storage: earlier });
  }
  document.addEventListener('DOMContentLoaded', function () {
    run().catch(function (error) {
      K.invoke('report', { window: 'unknown', results: [{ name: 'checks ran', ok: false, detail: String(error) }] });
    });
  });
})();
