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

    var unknown = await settle(K.invoke('no_such_command', {}));
    check('unknown command', !unknown.ok && unknown.error === 'Command no_such_command not found', unknown);

    var early = await settle(K.invoke('needs_state'));
    check('state not managed before setup registers it',
          !early.ok && typeof early.error === 'string' && early.error.indexOf('state not managed') >= 0, early);
    var registered = await settle(K.invoke('register_state'));
    var later = await settle(K.invoke('needs_state'));
    check('state found once registered', registered.ok && later.ok && typeof later.value === 'string',
          [registered, later]);

    var got = [];
    var unlisten = await K.listen('test-event', function (event) { got.push(event.payload); });
    await K.invoke('emit', { event: 'test-event', payload: { n: 7, text: 'پ' } });
    await sleep(400);
    check('event to all windows reaches the listener', got.length === 1 && got[0].n === 7 && got[0].text === 'پ', got);
    await K.invoke('emit', { event: 'test-event', payload: { n: 8 }, to: 'tray' });
    await K.invoke('emit', { event: 'other-event', payload: { n: 9 } });
    await sleep(400);
    check('events for another window or name do not arrive', got.length === 1, got);
    await K.invoke('emit', { event: 'test-event', payload: { n: 10 }, to: 'main' });
    await sleep(400);
    unlisten();
    await K.invoke('emit', { event: 'test-event', payload: { n: 11 } });
    await sleep(400);
    check('event to this window, then none after unlisten', got.length === 2 && got[1].n === 10, got);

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

  async function petChecks() {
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
