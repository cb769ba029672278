// The harness itself: what a page test relies on.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, ORIGIN } = require('./harness');
const { compiledPolicy, pagePolicy } = require('./harness/policy');

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

test('the policy header is the compiled policy with the script hashes in script-src', () => {
  const header = pagePolicy();
  assert.match(compiledPolicy(), /^default-src 'self'; script-src 'self'; /);
  const scriptSrc = header.split('; ').find((d) => d.startsWith('script-src'));
  const hashes = scriptSrc.split(' ').slice(2);
  assert.ok(hashes.length > 0 && hashes.every((h) => /^'sha256-[A-Za-z0-9+/]{43}='$/.test(h)));
  assert.deepEqual([...hashes].sort(), hashes);
  assert.ok(header.includes("style-src 'self' 'unsafe-inline'"));
});

test('an inline script, an outside image and a console error all fail a test', async () => {
  const page = '<!DOCTYPE html><html><body><p id="p">x</p><script>document.title = "ran";</script>'
    + '<img src="https://elsewhere.test/a.png" alt=""></body></html>';
  await assert.rejects(browser.run({ page: 'probe.html', files: { '/probe.html': page } }, async (run) => {
    assert.equal(await run.page.title(), '');
    await run.page.evaluate(() => console.error('boom'));
  }), (error) => {
    const text = String(error.message);
    return /script-src-elem inline/.test(text) && /img-src https:\/\/elsewhere\.test\/a\.png/.test(text) && /console error: boom/.test(text);
  });
});

test('the clock moves only when told, timers run in time order, promises settle between them', async () => {
  const page = '<!DOCTYPE html><html><head><script src="probe.js"></script></head><body></body></html>';
  const script = `window.seen = [];
    var t0 = performance.now(), d0 = Date.now();
    setTimeout(function () { seen.push('b@' + performance.now()); }, 20);
    setTimeout(function () { seen.push('a@' + performance.now()); Promise.resolve().then(function () {
      setTimeout(function () { seen.push('c@' + performance.now()); }, 5); }); }, 10);
    var n = 0; var id = setInterval(function () { if (++n === 3) clearInterval(id); seen.push('i' + n); }, 7);
    requestAnimationFrame(function (t) { seen.push('raf@' + t); });
    window.start = [t0, d0, Math.random(), Math.random()];`;
  const runs = [];
  for (let i = 0; i < 2; i++) {
    await browser.run({ page: 'probe.html', files: { '/probe.html': page, '/probe.js': script } }, async (run) => {
      assert.deepEqual(await run.page.evaluate(() => window.seen), []);
      await run.tick(30);
      runs.push(await run.page.evaluate(() => [window.seen, window.start, location.origin]));
    });
  }
  assert.deepEqual(runs[0], runs[1]);
  const [seen, start, origin] = runs[0];
  assert.equal(origin, ORIGIN);
  assert.deepEqual(seen, ['i1', 'a@10', 'i2', 'c@15', 'raf@16', 'b@20', 'i3']);
  assert.equal(start[0], 0);
});

test('the stand-in global answers, records, holds and emits', async () => {
  const page = '<!DOCTYPE html><html><head><script src="probe.js"></script></head><body></body></html>';
  const script = `window.out = [];
    window.__KAVRO__.invoke('get_platform').then(function (v) { out.push(v); });
    window.__KAVRO__.invoke('flush_dns').catch(function (e) { out.push('rejected: ' + e); });
    window.__KAVRO__.invoke('toggle_connection', { enable: true }).then(function (v) { out.push(v); });
    window.__KAVRO__.listen('ip-watch', function (e) { out.push(e.payload); });`;
  await browser.run({
    page: 'probe.html',
    files: { '/probe.html': page, '/probe.js': script },
    answers: { flush_dns: { error: 'no resolved' }, toggle_connection: { hold: true } }
  }, async (run) => {
    assert.deepEqual((await run.calls()).map((c) => [c.name, c.args]),
      [['get_platform', null], ['flush_dns', null], ['toggle_connection', { enable: true }], ['event:listen', { event: 'ip-watch' }]]);
    assert.deepEqual(await run.page.evaluate(() => window.out), [{ os: 'linux' }, 'rejected: no resolved']);
    await run.release('toggle_connection', { value: { connected: true } });
    await run.emit('ip-watch', { status: 'moved' });
    assert.deepEqual((await run.page.evaluate(() => window.out)).slice(2), [{ connected: true }, { status: 'moved' }]);
  });
});
