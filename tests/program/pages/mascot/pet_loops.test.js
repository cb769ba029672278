// The desktop mascot page with a stubbed native side: its start-up and its
// loops (cursor, windows), the ledges on other windows, Follow me.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch } = require('../harness');
const { pet, mascot } = require('./pet_page');

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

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

test('a window read that changes no ledge leaves the library be; one that moves a ledge has it look again', () =>
  browser.run(pet({ answers: { pet_cursor: { value: null }, pet_windows: { value: [[500, 600, 800, 400, 7]] } } }),
    async (run) => {
      await run.tick(3000);
      await run.run(() => {
        const m = window.KavroMascot.instance;
        m.nextLife = Date.now() + 1e6;
        window.looks = 0;
        const own = m.schedule;
        m.schedule = function () { window.looks++; return own.apply(this, arguments); };
      });
      await run.tick(2000);
      assert.equal(await run.run(() => window.looks), 0, 'five reads of the same list');
      await run.answer('pet_windows', { value: [[520, 600, 800, 400, 7]] });
      await run.tick(400);
      assert.ok(await run.run(() => window.looks) >= 1, 'the ledge moved');
      await run.answer('pet_windows', { value: [] });
      const before = await run.run(() => window.looks);
      await run.tick(400);
      assert.ok(await run.run(() => window.looks) > before, 'the ledge is gone');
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
