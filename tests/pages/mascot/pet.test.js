// The desktop mascot page (web/pet.html) with a stubbed native side: its
// start-up, its loops (cursor, windows, app state) and its menu.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, fixtures } = require('../harness');

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const PET_HTML = fs.readFileSync(path.join(__dirname, '..', '..', '..', 'web', 'pet.html'), 'utf8');

// browser.run options for pet.html as the mascot window shows it: `boot` is
// the start-up global the window's initialization script sets (none: left out).
// The cursor and window reads are held (their loops wait) unless a test
// answers them, and motion is reduced (hops land at once) unless `motion` is
// set: the library's motion has tests of its own, and every frame of a hop
// costs a turn of the test's clock.
function pet({ boot, motion, ...rest } = {}) {
  const files = {};
  if (boot !== undefined) {
    files['/pet.html'] = PET_HTML.replace('<script src="mascot/', '<script src="/pet-boot.js"></script>\n<script src="mascot/');
    files['/pet-boot.js'] = 'window.__KAVRO_PET__ = ' + JSON.stringify(boot) + ';';
  }
  return { viewport: { width: 1920, height: 1080 }, state: 'signed-out', reducedMotion: motion ? 'no-preference' : 'reduce',
    ...rest, page: 'pet.html',
    answers: { pet_cursor: { hold: true }, pet_windows: { hold: true }, ...(rest.answers || {}) },
    files: { ...files, ...(rest.files || {}) } };
}

const mascot = (run) => run.run(() => {
  const m = window.KavroMascot.instance;
  return { mode: m.mode, act: m.act, feet: m.screen(), u: m.u, menu: m.menuOpen,
    line: m.talking ? m.bubble.textContent : '', scene: m.scene && m.scene.el.id };
});

// [start-up global, floor line, top]; the window is 1080 px high.
const BOOTS = [
  [undefined, 1068, 0],
  [{ top: 27, floor: 1032 }, 1032, 27],
  [{ top: 0, floor: 1040 }, 1040, 0],
  [{ top: 0, floor: 1075 }, 1068, 0],
  [{ top: 'x', floor: 0 }, 1068, 0],
  [{ top: 40 }, 1068, 40]
];

test('start-up values: the floor line and the top of the work area, with their fallbacks', async () => {
  for (const [boot, floor, top] of BOOTS) {
    await browser.run(pet({ boot }), async (run) => {
      const got = await run.run(() => ({ floor: document.getElementById('floor').style.top,
        topSafe: window.KavroMascot.instance.opts.topSafe, edgeTop: window.KavroMascot.instance.opts.edgeTop }));
      assert.deepEqual(got, { floor: floor + 'px', topSafe: top + 8, edgeTop: top + 6 }, JSON.stringify(boot));
      assert.deepEqual(await run.logs('info'), [`page ready: 1920x1080, floor at ${floor}, top ${top}`]);
      await run.tick(2500);
      const m = await mascot(run);
      assert.deepEqual([m.mode, m.feet.y], ['perch', floor], JSON.stringify(boot));
    });
  }
});

test('at load: the ready line, pet_ready once, then the first window, state and cursor reads; a wave and hello at 1.5 s', () =>
  browser.run(pet({ motion: true, local: { km_pet_hidden: '1', mqp4_lang: 'en' },
    answers: { pet_cursor: [{ value: null }, { hold: true }], pet_windows: { value: [] } } }), async (run) => {
    const first = (await run.calls()).map((c) => c.name);
    assert.deepEqual(first.slice(0, 6), ['client_log', 'pet_ready', 'pet_windows', 'get_app_state', 'pet_cursor', 'pet_set_interactive']);
    assert.equal(await run.run(() => localStorage.getItem('km_pet_hidden')), null);
    await run.tick(1500);
    const m = await mascot(run);
    assert.equal(m.act, 'wave');
    assert.equal(m.line, 'Hi! I’m Ubo, I live on your desktop now 👋');
    await run.tick(13500);
    const calls = await run.calls();
    assert.equal(calls.filter((c) => c.name === 'pet_ready').length, 1);
    assert.deepEqual(calls.filter((c) => c.name === 'get_app_state').map((c) => c.at), [0, 15000]);
    const windows = calls.filter((c) => c.name === 'pet_windows').map((c) => c.at);
    assert.ok(windows.length > 30 && windows.slice(1).every((t, i) => t - windows[i] === 400), 'a window read every 400 ms');
  }));

test('the Persian texts when the main window chose Persian', () =>
  browser.run(pet({ local: { mqp4_lang: 'fa' }, state: 'connected' }), async (run) => {
    await run.tick(1500);
    assert.equal((await mascot(run)).line, 'سلام! من Ubo هستم، روی دسکتاپت می\u200cگردم 👋');
    await run.tick(1000);
    await run.run(() => window.KavroMascot.instance.openMenu());
    const texts = await run.run(() => [...window.KavroMascot.instance.menu.children].map((e) => e.textContent));
    assert.deepEqual(texts, ['چی کار کنم؟', 'باز کردن Kavro', 'قطع کن', 'دنبالم بیا', 'برقص', 'برو استراحت کن']);
  }));

// The mouse loop's calls from `from` ms on.
async function mouseCalls(run, from) {
  return (await run.calls()).filter((c) => c.at >= from && (c.name === 'pet_cursor' || c.name === 'pet_set_interactive'));
}

test('the mouse loop: no cursor or a cursor away from the mascot lets the mouse through, every 60 ms', () =>
  browser.run(pet({ answers: { pet_cursor: { value: null } } }), async (run) => {
    await run.tick(2500);
    await run.run(() => {
      window.moves = [];
      window.addEventListener('pointermove', (e) => window.moves.push([e.clientX, e.clientY, e.pointerType]));
    });
    const t0 = await run.run(() => performance.now());
    await run.tick(300);
    const idle = await mouseCalls(run, t0);
    assert.ok(idle.length >= 8);
    idle.filter((c) => c.name === 'pet_set_interactive').forEach((c) => assert.deepEqual(c.args, { on: false, rect: null }));
    const cursorAt = idle.filter((c) => c.name === 'pet_cursor').map((c) => c.at);
    cursorAt.slice(1).forEach((t, i) => assert.equal(t - cursorAt[i], 60));

    await run.answer('pet_cursor', { value: [300, 200] });
    await run.tick(300);
    await run.answer('pet_cursor', { value: [310, 200] });
    await run.tick(300);
    assert.deepEqual(await run.run(() => window.moves), [[300, 200, 'mouse'], [310, 200, 'mouse']]);
    const t1 = await run.run(() => performance.now());
    await run.tick(200);
    (await mouseCalls(run, t1)).filter((c) => c.name === 'pet_set_interactive')
      .forEach((c) => assert.deepEqual(c.args, { on: false, rect: null }));
  }));

test('the mouse loop: over the mascot it asks for the mouse with the mascot\'s box, every 40 ms, until the cursor leaves', () =>
  browser.run(pet({ answers: { pet_cursor: { value: null } } }), async (run) => {
    await run.tick(6500);
    const [x, y, box] = await run.run(() => {
      const m = window.KavroMascot.instance;
      const r = m.hit.getBoundingClientRect();
      const b = m.root.querySelector('.km-body').getBoundingClientRect();
      return [r.left + r.width / 2, r.top + r.height / 2, [b.left, b.top, b.width, b.height]];
    });
    await run.run(() => { window.moves = 0; window.addEventListener('pointermove', () => window.moves++); });
    await run.answer('pet_cursor', { value: [x, y] });
    await run.tick(200);
    const t0 = await run.run(() => performance.now());
    await run.answer('pet_cursor', { value: [x + 1, y] });
    await run.tick(200);
    const hot = await mouseCalls(run, t0);
    hot.filter((c) => c.name === 'pet_set_interactive').forEach((c) => {
      assert.equal(c.args.on, true);
      c.args.rect.forEach((v, i) => assert.ok(Math.abs(v - box[i]) < 0.5, `${c.args.rect} vs ${box}`));
    });
    const at = hot.filter((c) => c.name === 'pet_cursor').map((c) => c.at);
    at.slice(1).forEach((t, i) => assert.equal(t - at[i], 40));
    assert.equal(await run.run(() => window.moves), 1, 'no synthetic moves while the page has the mouse');

    await run.answer('pet_cursor', { value: null });
    await run.tick(100);
    const released = (await run.calls('pet_set_interactive')).pop();
    assert.deepEqual(released.args, { on: false, rect: null });
  }));

test('a press keeps the mouse until it is released, even off the mascot; the menu and bubble widen the box', () =>
  browser.run(pet({ state: 'connected', answers: { pet_cursor: { value: null } } }), async (run) => {
    await run.tick(2500);
    const [x, y] = await run.run(() => {
      const r = window.KavroMascot.instance.hit.getBoundingClientRect();
      return [r.left + r.width / 2, r.top + r.height / 2];
    });
    await run.answer('pet_cursor', { value: [x, y] });
    await run.tick(100);
    await run.page.mouse.move(x, y);
    await run.page.mouse.down();
    await run.answer('pet_cursor', { value: [x + 400, y - 300] });
    await run.page.mouse.move(x + 400, y - 300, { steps: 4 });
    await run.tick(100);
    assert.equal((await run.calls('pet_set_interactive')).pop().args.on, true);
    await run.page.mouse.up();
    await run.tick(100);
    assert.deepEqual((await run.calls('pet_set_interactive')).pop().args, { on: false, rect: null });

    await run.tick(3000);
    const spot = await run.run(() => {
      const m = window.KavroMascot.instance;
      m.openMenu();
      const r = m.hit.getBoundingClientRect();
      const menu = m.menu.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2, menuTop: menu.top };
    });
    await run.answer('pet_cursor', { value: [spot.x, spot.y] });
    await run.tick(100);
    const rect = (await run.calls('pet_set_interactive')).pop().args.rect;
    assert.ok(Math.abs(rect[1] - spot.menuTop) < 0.5, `${rect} vs the menu's top ${spot.menuTop}`);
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

const WINDOWS = [[100, 400, 800, 600, 7], [0, 300, 1920, 900, 9], [1500, 20, 300, 300, 11], [600, 1010, 300, 50, 12],
  [1000, 700, 30, 200, 13]];

test('windows become ledges: front-most first, cut where a window in front covers the band above the edge', () =>
  browser.run(pet({ boot: { top: 0, floor: 1040 }, answers: { pet_windows: { value: WINDOWS } } }), async (run) => {
    await run.tick(500);
    const ledges = await run.run(() => [...document.querySelectorAll('#ledges .ledge')].map((e) =>
      [e.style.left, e.style.top, e.style.width]));
    // 7 whole; 9 whole (7 lies below its band); 11 too high; 12 below the floor line less 40; 13 narrower than 9u.
    assert.deepEqual(ledges, [['100px', '400px', '800px'], ['0px', '300px', '1920px']]);
    await run.answer('pet_windows', { value: [[0, 200, 1920, 900, 9], [100, 280, 800, 600, 7]] });
    await run.tick(400);
    const cut = await run.run(() => [...document.querySelectorAll('#ledges .ledge')].map((e) =>
      [e.style.left, e.style.width]));
    // Window 7 is now behind 9, whose body covers the band above 7's edge.
    assert.deepEqual(cut, [['0px', '1920px']]);
    await run.answer('pet_windows', { value: [[100, 400, 800, 600, 7], [300, 380, 200, 700, 8]] });
    await run.tick(400);
    const behind = await run.run(() => [...document.querySelectorAll('#ledges .ledge')].map((e) =>
      [e.style.left, e.style.width]));
    assert.deepEqual(behind, [['100px', '800px'], ['300px', '200px']], 'window 8 behind 7 shows its edge above 7');
    await run.answer('pet_windows', { value: [[300, 350, 200, 700, 8], [100, 400, 800, 600, 7]] });
    await run.tick(400);
    const split = await run.run(() => [...document.querySelectorAll('#ledges .ledge')].map((e) =>
      [e.style.left, e.style.width]));
    // In the order the ledges were made: 7:0, 8:0, then the new 7:1.
    assert.deepEqual(split, [['100px', '200px'], ['300px', '200px'], ['500px', '400px']]);
  }));

test('on this platform no ledge exists: no Jump on a window, the window read keeps its 400 ms', () =>
  browser.run(pet({ answers: { pet_windows: { value: [] } } }), async (run) => {
    await run.tick(5000);
    const at = (await run.calls('pet_windows')).map((c) => c.at);
    at.slice(1).forEach((t, i) => assert.equal(t - at[i], 400));
    const labels = await run.run(() => { const m = window.KavroMascot.instance; m.openMenu();
      return [...m.menu.querySelectorAll('button')].map((b) => b.textContent); });
    assert.ok(!labels.includes('Jump on a window'));
  }));

// Puts the mascot on window 7's ledge through the menu and waits until it stands there.
async function onLedge(run) {
  await run.answer('pet_windows', { value: [[500, 600, 800, 400, 7]] });
  await run.tick(3000);
  await run.run(() => {
    const m = window.KavroMascot.instance;
    m.openMenu();
    [...m.menu.querySelectorAll('button')].find((b) => b.textContent === 'Jump on a window').click();
  });
  await run.tick(3000);
  return run.run(() => {
    const m = window.KavroMascot.instance;
    return { mode: m.mode, ledge: !!(m.scene && m.scene.el.classList.contains('ledge')), y: m.screen().y };
  });
}

test('riding a window: it rides along a slow move, is shaken off by two fast ones, and falls when the window goes', () =>
  browser.run(pet({ boot: { top: 0, floor: 1040 }, answers: { pet_windows: { value: [] } } }), async (run) => {
    assert.deepEqual(await onLedge(run), { mode: 'perch', ledge: true, y: 600 });
    const x0 = (await mascot(run)).feet.x;
    for (const [x, y] of [[600, 600], [750, 600]]) {
      await run.answer('pet_windows', { value: [[x, y, 800, 400, 7]] });
      await run.tick(100);
    }
    await run.tick(20);
    const rode = await mascot(run);
    assert.deepEqual([rode.mode, Math.round(rode.feet.x - x0), rode.feet.y], ['perch', 250, 600]);
    for (const [x, y] of [[950, 600], [750, 600]]) {
      await run.answer('pet_windows', { value: [[x, y, 800, 400, 7]] });
      await run.tick(100);
    }
    assert.deepEqual([(await mascot(run)).mode, (await run.logs('info')).pop()], ['throw', 'pet: shaken off its window']);
    await run.tick(6000);

    assert.deepEqual(await onLedge(run), { mode: 'perch', ledge: true, y: 600 });
    await run.answer('pet_windows', { value: [] });
    await run.tick(100);
    assert.deepEqual([(await mascot(run)).mode, (await run.logs('info')).pop()], ['throw', 'pet: its window is gone, falling']);
    await run.tick(4000);
    const landed = await mascot(run);
    assert.deepEqual([landed.mode, landed.scene, landed.feet.y], ['perch', 'floor', 1040]);
  }));

test('Follow me: for 20 s it goes along the floor to wherever the cursor is', () =>
  browser.run(pet({ answers: { pet_cursor: { value: [300, 500] } } }), async (run) => {
    await run.tick(2500);
    await run.run(() => {
      const m = window.KavroMascot.instance;
      m.openMenu();
      [...m.menu.querySelectorAll('button')].find((b) => b.textContent === 'Follow me').click();
    });
    assert.equal((await mascot(run)).line, 'Coming!');
    await run.tick(3000);
    const there = await mascot(run);
    assert.deepEqual([there.mode, Math.round(there.feet.x), there.feet.y], ['perch', 300, 1068]);
    await run.answer('pet_cursor', { value: [900, 200] });
    await run.tick(4000);
    assert.equal(Math.round((await mascot(run)).feet.x), 900);
    await run.tick(14000);
    await run.answer('pet_cursor', { value: [1500, 200] });
    await run.tick(4000);
    assert.equal(Math.round((await mascot(run)).feet.x), 900, 'no longer following after 20 s');
  }));

test('a script error in the page goes to the native log', () =>
  browser.run(pet({ allowErrors: [/boom/], files: { '/boom.js': "throw new Error('boom');" } }), async (run) => {
    await run.run(() => {
      const s = document.createElement('script');
      s.src = '/boom.js';
      document.body.appendChild(s);
    });
    await run.tick(100);
    const errors = await run.logs('error');
    assert.equal(errors.length, 1);
    assert.match(errors[0], /^error: Uncaught Error: boom at https:\/\/app\.kavro\.test\/boom\.js:1$/);
  }));
