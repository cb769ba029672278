// The desktop mascot page with a stubbed native side: its texts, its menu,
// the connection toggle and its reactions to the app state, its error log.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, fixtures } = require('../harness');
const { pet, mascot } = require('./pet_page');

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

test('the Persian texts when the main window chose Persian', () =>
  browser.run(pet({ local: { mqp4_lang: 'fa' }, state: 'connected' }), async (run) => {
    await run.tick(1500);
    assert.equal((await mascot(run)).line, 'سلام! من Ubo هستم، روی دسکتاپت می\u200cگردم 👋');
    await run.tick(1000);
    await run.run(() => window.KavroMascot.instance.openMenu());
    const texts = await run.run(() => [...window.KavroMascot.instance.menu.children].map((e) => e.textContent));
    assert.deepEqual(texts, ['چی کار کنم؟', 'باز کردن Kavro', 'قطع کن', 'دنبالم بیا', 'برقص', 'برو استراحت کن']);
  }));

test('the menu: what it offers signed out and signed in; Go rest and the close button ask the native side to close', () =>
  browser.run(pet({ state: 'signed-out' }), async (run) => {
    await run.tick(2500);
    const labels = () => run.run(() => {
      const m = window.KavroMascot.instance;
      m.openMenu();
      return [...m.menu.querySelectorAll('button')].map((b) => b.textContent);
    });
    assert.deepEqual(await labels(), ['Open Kavro', 'Follow me', 'Dance', 'Go rest']);
    await run.answer('get_app_state', { value: fixtures.load('connected') });
    await run.tick(15000);
    assert.deepEqual(await labels(), ['Open Kavro', 'Disconnect', 'Follow me', 'Dance', 'Go rest']);
    await run.answer('get_app_state', { value: fixtures.load('signed-in-disconnected') });
    await run.tick(15000);
    assert.deepEqual(await labels(), ['Open Kavro', 'Connect', 'Follow me', 'Dance', 'Go rest']);
    await run.clickAndSettle('.km-menu button:nth-of-type(1)');
    assert.equal((await run.calls('show_main_window')).length, 1);
    await labels();
    await run.clickAndSettle('.km-menu button:nth-of-type(5)');
    assert.equal((await run.calls('pet_hide')).length, 1);
    await run.run(() => window.KavroMascot.instance.closeBtn.click());
    assert.equal((await run.calls('pet_hide')).length, 2);
    assert.deepEqual(await run.run(() => [window.KavroMascot.instance.hidden, localStorage.getItem('km_pet_hidden')]), [false, null]);
  }));

test('the connection toggle: a busy line, the command, then the state read at once; a failure is shown sad', () =>
  browser.run(pet({ state: 'signed-in-disconnected', answers: { toggle_connection: [{ hold: true }, { error: 'no' }] } }), async (run) => {
    await run.tick(2500);
    const toggle = () => run.run(() => {
      const m = window.KavroMascot.instance;
      m.openMenu();
      const b = [...m.menu.querySelectorAll('button')].find((e) => /Connect|Disconnect/.test(e.textContent));
      b.click();
      return m.talking ? m.bubble.textContent : '';
    });
    assert.equal(await toggle(), 'One moment…');
    assert.deepEqual((await run.calls('toggle_connection')).map((c) => c.args), [{ enable: true }]);
    const reads = (await run.calls('get_app_state')).length;
    await run.answer('get_app_state', view('connected', { notices: [] }));
    await run.release('toggle_connection', { value: { connected: true } });
    assert.equal((await run.calls('get_app_state')).length, reads + 1);
    const m = await mascot(run);
    assert.deepEqual([m.act, m.line], ['celebrate', 'Connected! 🎉']);
    await run.tick(4000);
    assert.equal(await toggle(), 'One moment…');
    assert.deepEqual((await run.calls('toggle_connection')).map((c) => c.args), [{ enable: true }, { enable: false }]);
    const failed = await mascot(run);
    assert.deepEqual([failed.act, failed.line], ['sad', 'That failed, open the app']);
  }));

const view = (name, changes) => ({ value: fixtures.variant(name, changes || {}) });
const PAID = { is_paid: true, is_trial: false, is_expired: false, remaining_days: 3, plan_name: 'Pro', remaining_text: '3 days' };

// [app-state view read, reaction: [pose, line] or null]; reads are 15 s apart.
const STATES = [
  [view('connected'), null],
  [view('connected', { connected: false, notices: [] }), ['sad', 'Disconnected…']],
  [view('connected', { connected: false }), ['startle', 'The route is shaky, I’m watching it 👀']],
  [view('connected'), ['celebrate', 'Connected! 🎉']],
  [view('connected', { bandwidth: { ...fixtures.load('connected').bandwidth, usage_percent: 89 } }), null],
  [view('connected', { bandwidth: { ...fixtures.load('connected').bandwidth, usage_percent: 90 } }), ['dizzy', 'Your traffic is nearly used up!']],
  [view('connected', { bandwidth: { ...fixtures.load('connected').bandwidth, usage_percent: 95 } }), null],
  [view('connected', { plan: { ...PAID, remaining_days: null } }), null],
  [view('connected', { plan: { ...PAID, is_paid: false } }), null],
  [view('connected', { plan: PAID }), ['think', 'Your plan ends soon']],
  [view('connected', { plan: { ...PAID, remaining_days: 1 } }), null],
  [{ error: 'state not managed' }, null],
  [view('connected'), null]
];

test('reactions to the app state: none to the first view; connection, notices, traffic and plan, each once where said', () =>
  browser.run(pet({ answers: { get_app_state: STATES.map((s) => s[0]) } }), async (run) => {
    await run.tick(1000);
    for (const [i, [, reaction]] of STATES.entries()) {
      if (i > 0) await run.tick(15000);
      const got = await run.run(() => {
        const m = window.KavroMascot.instance;
        const out = m.act ? [m.act, m.talking ? m.bubble.textContent : ''] : null;
        m.cancel('act');
        m.act = null;
        m.hush();
        return out;
      });
      assert.deepEqual(got, reaction, `read ${i + 1}`);
    }
  }));

test('a script error in the page goes to the native log', () =>
  browser.run(pet({ allowErrors: [/boom/], files: { '/boom.js': "throw new Error('boom');" } }), async (run) => {
    // The script arrives over the page's own loader, not on the test clock:
    // wait until it has run (its error is reported before its load event).
    await run.run(() => new Promise((resolve) => {
      const s = document.createElement('script');
      s.src = '/boom.js';
      s.onload = resolve;
      document.body.appendChild(s);
    }));
    await run.tick(100);
    const errors = await run.logs('error');
    assert.equal(errors.length, 1);
    assert.match(errors[0], /^error: Uncaught Error: boom at https:\/\/app\.kavro\.test\/boom\.js:1$/);
  }));
