// How the mascot moves: throws and falls, drags, hops and walks, sleep.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch } = require('../harness');
const { lab, start } = require('./lab');

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const SECTION = '<section id="s" data-mascot style="position:absolute;left:0;top:400px;width:800px;height:100px"></section>';

// Moves the clock to the next 16 ms frame boundary, so that the first frame
// after a call comes a whole frame later.
async function alignFrame(run) {
  const now = await run.run(() => window.__kavroClock.elapsed());
  await run.tick((16 - (now % 16)) % 16);
}

// Starts a throw from viewport (x, y) and records where every frame puts the feet.
function throwFrom([x, y, vx, vy]) {
  const m = window.m;
  delete m.place;
  m.setFixed(true);
  m.place(x, y);
  window.frames = [];
  window.thrownAt = performance.now();
  const place = m.place;
  m.place = function (px, py) {
    place.call(this, px, py);
    if (this.mode === 'throw') window.frames.push({ t: performance.now() - window.thrownAt, x: px, y: py });
  };
  m.fling(vx, vy);
}

// Viewport 800 x 600, u = 4.4: side walls at 28.6 and 771.4, ceiling at 56.4,
// floor at 586; frames of 16 ms; gravity 0.0028 px/ms².
// [case, [x, y, vx, vy], feet after frame 1, feet after frame 2 (or none: the flight ended)]
const THROWS = [
  ['speeds are clamped to 3 px/ms', [400, 300, 9, -9], [448, 252.7168], [496, 206.1504]],
  ['gravity from rest', [400, 300, 0, 0], [400, 300.7168], [400, 302.1504]],
  ['the right wall keeps 60 % of the speed, reversed', [760, 300, 2, 0], [771.4, 300.7168], [752.2, 302.1504]],
  ['the left wall likewise', [40, 300, -2, 0], [28.6, 300.7168], [47.8, 302.1504]],
  ['the ceiling keeps 50 % of the rising speed, reversed', [400, 80, 0, -2], [400, 56.4], [400, 72.7584]],
  ['a bounce: half the vertical speed up, 75 % of the horizontal', [400, 580, 1, 1], [416, 586], [428, 578.3584]],
  ['a landing at 0.45 px/ms or less ends the flight', [400, 585, 0, 0.3], [400, 586], null]
];

test('the throw physics table', () =>
  browser.run(lab(), async (run) => {
    await start(run);
    for (const [name, args, first, second] of THROWS) {
      await alignFrame(run);
      await run.run(throwFrom, args);
      await run.tick(32);
      const got = await run.run(() => ({ frames: window.frames.slice(0, 2), mode: window.m.mode }));
      const near = (p, q) => Math.abs(p - q) < 1e-6;
      assert.ok(got.frames[0].t === 16 && near(got.frames[0].x, first[0]) && near(got.frames[0].y, first[1]),
        `${name}: frame 1 ${JSON.stringify(got.frames[0])}`);
      if (second) {
        assert.ok(near(got.frames[1].x, second[0]) && near(got.frames[1].y, second[1]),
          `${name}: frame 2 ${JSON.stringify(got.frames[1])}`);
        assert.equal(got.mode, 'throw', name);
      } else {
        assert.equal(got.frames.length, 1, name);
        assert.equal(got.mode, 'dizzy', name);
      }
      await run.run(() => { window.m.stopMotion(); window.m.mode = 'float'; });
    }
  }));

// Ticks frame by frame until the mascot's mode is no longer `mode`.
async function whileMode(run, mode, limitMs = 5000) {
  for (let t = 0; t < limitMs; t += 16) {
    if (await run.run(() => window.m.mode) !== mode) return;
    await run.tick(16);
  }
  throw new Error(`still ${mode} after ${limitMs} ms`);
}

test('a throw that bounced ends dizzy with its line, then moves on 1300 ms later; a plain drop moves on after 250 ms, silent', () =>
  browser.run(lab({ body: SECTION }), async (run) => {
    await start(run, { topSafe: 0 });
    await alignFrame(run);
    await run.run(throwFrom, [400, 400, 0, 1]);
    await whileMode(run, 'throw');
    const bounced = await run.run(() => ({ mode: window.m.mode, act: window.m.act, text: window.m.bubble.textContent,
      y: window.m.y }));
    assert.deepEqual(bounced, { mode: 'dizzy', act: 'dizzy', text: 'سرم گیج رفت…', y: 586 });
    await run.tick(1299);
    assert.equal(await run.run(() => window.m.mode), 'dizzy');
    await run.tick(1);
    assert.equal(await run.run(() => window.m.mode), 'hop');

    await run.tick(3000);
    await alignFrame(run);
    await run.run(() => window.m.hush());
    await run.run(throwFrom, [400, 585, 0, 0.3]);
    await run.tick(16 + 249);
    assert.deepEqual(await run.run(() => [window.m.mode, window.m.talking, window.m.act]), ['dizzy', false, null]);
    await run.tick(1);
    assert.equal(await run.run(() => window.m.mode), 'hop');
  }));

test('the fifth contact with a surface ends the flight, whatever the speed', () =>
  browser.run(lab(), async (run) => {
    await start(run);
    await run.run(() => {
      const levels = [150, 250, 350, 450, 550];
      window.contacts = [];
      window.m.opts.ground = (x, from, to) => {
        const level = levels[window.contacts.length];
        if (level === undefined || from > level || to < level) return null;
        window.contacts.push(level);
        return level;
      };
    });
    await run.run(throwFrom, [400, 100, 0, 1]);
    await whileMode(run, 'throw');
    const got = await run.run(() => ({ contacts: window.contacts, y: window.m.y, mode: window.m.mode, act: window.m.act }));
    assert.deepEqual(got, { contacts: [150, 250, 350, 450, 550], y: 550, mode: 'dizzy', act: 'dizzy' });
  }));

test('a throw that meets no surface stops after 4 s where it is', () =>
  browser.run(lab(), async (run) => {
    await start(run);
    await run.run(() => { window.m.opts.ground = () => null; });
    await alignFrame(run);
    await run.run(throwFrom, [400, 300, 0.2, -1]);
    await run.tick(3984);
    assert.equal(await run.run(() => window.m.mode), 'throw');
    await run.tick(16);
    const got = await run.run(() => ({ mode: window.m.mode, last: window.frames[window.frames.length - 1].t,
      y: window.m.y }));
    assert.deepEqual({ mode: got.mode, last: got.last }, { mode: 'dizzy', last: 4000 });
    assert.ok(got.y > 600, String(got.y));
  }));

// The centre of the figure's hit area, in viewport coordinates.
const hitCentre = (run) => run.run(() => {
  const r = window.m.hit.getBoundingClientRect();
  return [r.left + r.width / 2, r.top + r.height / 2];
});

// Presses on the figure and drags it by `steps` moves of (dx, dy), `ms` apart.
async function drag(run, { steps, dx, dy, ms, button = 'left' }) {
  const [x, y] = await hitCentre(run);
  await run.page.mouse.move(x, y);
  await run.page.mouse.down({ button });
  await run.settle();
  for (let i = 1; i <= steps; i++) {
    await run.tick(ms);
    await run.page.mouse.move(x + dx * i, y + dy * i);
  }
  await run.settle();
  const during = await run.run(() => ({ mode: window.m.mode, pose: window.m.cur, text: window.m.talking ? window.m.bubble.textContent : '',
    feet: window.m.screen(), u: window.m.u }));
  await run.page.mouse.up({ button });
  await run.settle();
  const after = await run.run(() => ({ mode: window.m.mode, text: window.m.talking ? window.m.bubble.textContent : '',
    menu: window.m.menuOpen }));
  return { start: [x, y], end: [x + dx * steps, y + dy * steps], during, after };
}

test('dragging: it hangs from the pointer; a fast release throws it, a slow one drops it', () =>
  browser.run(lab({ body: SECTION }), async (run) => {
    await start(run, { topSafe: 0 });
    const fast = await drag(run, { steps: 6, dx: 20, dy: -10, ms: 16 });
    assert.deepEqual({ mode: fast.during.mode, pose: fast.during.pose, text: fast.during.text },
      { mode: 'drag', pose: 'dangle', text: 'منو کجا می\u200cبری؟' });
    assert.ok(Math.abs(fast.during.feet.x - fast.end[0]) < 0.01 &&
      Math.abs(fast.during.feet.y - fast.end[1] - 9 * fast.during.u) < 0.01, JSON.stringify(fast.during.feet));
    assert.deepEqual(fast.after, { mode: 'throw', text: 'وووووی!', menu: false });
    await run.tick(6000);
    const slow = await drag(run, { steps: 6, dx: 20, dy: -10, ms: 50 });
    assert.equal(slow.during.mode, 'drag');
    assert.deepEqual(slow.after, { mode: 'hop', text: 'هوپ!', menu: false });
  }));

test('with reduced motion a fast drag is never thrown', () =>
  browser.run(lab({ body: SECTION, reducedMotion: 'reduce' }), async (run) => {
    await start(run, { topSafe: 0 });
    const fast = await drag(run, { steps: 6, dx: 20, dy: -10, ms: 16 });
    assert.equal(fast.during.mode, 'drag');
    assert.notEqual(fast.after.mode, 'throw');
    assert.equal(fast.after.text, 'هوپ!');
  }));

test('a press that moves 6 px or less is a poke; the secondary button and a press during a throw do nothing', () =>
  browser.run(lab({ body: SECTION }), async (run) => {
    await start(run, { topSafe: 0, menuLabels: ['one'] });
    const poke = await drag(run, { steps: 1, dx: 4, dy: 4, ms: 16 });
    assert.deepEqual([poke.during.mode, poke.after.menu], ['perch', true]);
    await run.run(() => window.m.closeMenu());
    const secondary = await drag(run, { steps: 3, dx: 20, dy: 0, ms: 16, button: 'right' });
    assert.deepEqual([secondary.during.mode, secondary.after.menu], ['perch', false]);
    await run.run(() => window.m.fling(0, -0.5));
    await run.tick(32);
    const during = await drag(run, { steps: 3, dx: 20, dy: 0, ms: 16 });
    assert.deepEqual([during.during.mode, during.after.menu], ['throw', false]);
  }));

// [move from (400, 300) by, kind, duration (ms after the call), arc height]
const HOPS = [
  [[100, 0], 'walk', 500, 0],
  [[30, 0], 'walk', 260, 0],
  [[-319, 23], 'walk', 1500, 0],
  [[400, 0], 'air', 110 + 620, 112],
  [[0, -100], 'air', 110 + 520, 65],
  [[0, 200], 'air', 110 + 520, 56],
  [[2, 2], null, 0, 0]
];

test('hops and walks: which one, how long, how high', () =>
  browser.run(lab(), async (run) => {
    await start(run, { idleSleep: 1e9 });
    for (const [[dx, dy], kind, ms, arc] of HOPS) {
      await alignFrame(run);
      await run.run(([mx, my]) => {
        const m = window.m;
        m.stopMotion();
        m.setFixed(false);
        m.place(400, 300);
        window.track = { pose: null, top: 300, done: null, t0: performance.now() };
        const place = m.place;
        m.place = function (x, y) {
          place.call(this, x, y);
          window.track.top = Math.min(window.track.top, y, 300 + my);
          window.track.pose = window.track.pose || (this.hopPose);
        };
        m.hopTo(() => ({ x: 400 + mx, y: 300 + my }), () => {
          window.track.done = performance.now() - window.track.t0;
          m.place = place;
          m.mode = 'float';
        });
        window.track.crouch = m.root.classList.contains('km-crouch');
      }, [dx, dy]);
      await run.tick(1700);
      const t = await run.run(() => window.track);
      assert.equal(t.pose, kind, `${dx},${dy}`);
      assert.ok(t.done >= ms && t.done < ms + 16, `${dx},${dy}: done after ${t.done} ms, not ${ms}`);
      assert.equal(t.crouch, kind === 'air', `${dx},${dy}: crouch`);
      // The feet follow y0 + dy·k − arc·4k(1 − k): the highest point of that parabola.
      let apex = 300;
      for (let k = 0; k <= 1; k += 0.001) apex = Math.min(apex, 300 + dy * k - arc * 4 * k * (1 - k));
      assert.ok(Math.abs(t.top - apex) < 3, `${dx},${dy}: highest at ${t.top}, not ${apex}`);
    }
  }));

test('with reduced motion a hop lands at once', () =>
  browser.run(lab({ reducedMotion: 'reduce' }), async (run) => {
    await start(run);
    const got = await run.run(() => {
      let done = false;
      window.m.hopTo(() => ({ x: 100, y: 100 }), () => { done = true; });
      return [done, window.m.x, window.m.y];
    });
    assert.deepEqual(got, [true, 100, 100]);
  }));

test('asleep after 20 s without input, frozen 60 s later; input wakes it with a start', () =>
  browser.run(lab(), async (run) => {
    await start(run, {}, 0);
    const look = () => run.run(() => ({ sleeping: window.m.sleeping, frozen: window.m.frozen,
      paused: window.m.root.classList.contains('km-frozen'), pose: window.m.cur,
      text: window.m.talking ? window.m.bubble.textContent : '' }));
    await run.tick(20000);
    assert.equal((await look()).sleeping, false);
    await run.tick(1000);
    assert.deepEqual(await look(), { sleeping: true, frozen: false, paused: false, pose: 'sleep', text: 'خُرررر…' });
    await run.tick(59000);
    assert.equal((await look()).frozen, false);
    await run.tick(1000);
    assert.deepEqual(await look(), { sleeping: true, frozen: true, paused: true, pose: 'sleep', text: '' });
    // Frozen pauses the loops; the transitions of the last pose change end.
    await run.animationsDone('.km');
    const running = await run.run(() => window.m.root.getAnimations({ subtree: true }).filter((a) => a.playState === 'running').length);
    assert.equal(running, 0);
    await run.page.mouse.move(10, 10);
    await run.settle();
    assert.deepEqual(await look(), { sleeping: false, frozen: false, paused: false, pose: 'startle', text: 'بیدارم، بیدارم!' });
  }));

test('idle routines while perched: a walk to another spot or a little act, every 5 to 12 s', () =>
  browser.run(lab({ body: SECTION }), async (run) => {
    await start(run, { topSafe: 0, idleSleep: 1e9 });
    await run.run(() => {
      window.routines = [];
      const m = window.m;
      const life = m.life;
      m.life = function () {
        const before = { x: this.x, y: this.y };
        life.call(this);
        window.routines.push({ t: performance.now(), act: this.act, moved: this.mode === 'hop', from: before });
      };
    });
    await run.tick(120000);
    const got = await run.run(() => ({ routines: window.routines, u: window.m.u }));
    const acts = got.routines.filter((r) => !r.moved).map((r) => r.act);
    assert.ok(got.routines.length >= 8 && got.routines.length <= 24, String(got.routines.length));
    assert.ok(got.routines.some((r) => r.moved), 'walks to another spot');
    assert.ok(acts.length > 0 && acts.every((a) => ['stretch', 'tap', 'lookaround'].includes(a)), acts.join());
    got.routines.slice(1).forEach((r, i) => {
      const gap = r.t - got.routines[i].t;
      assert.ok(gap >= 5000 && gap <= 12000 + 2200 + 2000, `gap ${gap}`);
    });
  }));
