// The mascot's figure: poses, scale, pointing, blinking, skins, reduced motion.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch } = require('../harness');
const { lab, start, until } = require('./lab');

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

// pose -> [the props and effects it shows, the keyframes it runs, no ground shadow]
const POSES = {
  idle: [[], 'km-bob km-sway-l km-sway-r'],
  wave: [[], 'km-bob km-tilt km-wave'],
  point: [[], 'km-bob'],
  read: [['km-book'], 'km-nod km-page km-scan'],
  workout: [['km-dumb', 'km-sweat'], 'km-drip km-lift km-lift-l km-lift-r km-squat km-strain'],
  game: [['km-pad', 'km-spark'], 'km-flash km-jitter km-tap-l km-tap-r km-twinkle'],
  ping: [['km-ant', 'km-sig'], 'km-bob km-flash km-glance km-wave-out'],
  search: [['km-lens'], 'km-follow km-lean km-sweep'],
  type: [['km-laptop'], 'km-flash km-tap-l km-tap-r'],
  think: [[], 'km-tilt'],
  pay: [['km-coin'], 'km-flip km-toss'],
  sleep: [['km-zz'], 'km-breathe km-z'],
  celebrate: [[], 'km-cheer-l km-cheer-r km-jump km-shrink'],
  excited: [[], 'km-cheer-l km-cheer-r km-hop2'],
  love: [['km-heart'], 'km-float-up km-hop2'],
  spin: [[], 'km-spin'],
  startle: [['km-bang'], 'km-hop2'],
  dizzy: [['km-spark'], 'km-orbit km-sway-l km-sway-r km-twinkle km-wobble'],
  sad: [['km-tear'], 'km-sigh km-tear'],
  shy: [[], 'km-bob km-cover-l'],
  stretch: [[], 'km-str km-str-l km-str-r'],
  tap: [[], 'km-tap'],
  lookaround: [[], 'km-around km-tilt'],
  walk: [[], 'km-bob km-step-l km-step-r km-sway-l km-sway-r'],
  air: [[], '', true],
  fall: [[], 'km-flail-l km-flail-r km-step-l km-step-r km-wobble', true],
  jet: [['km-jet'], 'km-flame', true],
  hover: [['km-jet'], 'km-bob km-flame km-sway-l km-sway-r', true],
  dangle: [[], 'km-step-l km-step-r km-swing', true]
};
const SHOWABLE = ['km-book', 'km-pad', 'km-laptop', 'km-dumb', 'km-coin', 'km-lens', 'km-zz', 'km-heart',
  'km-bang', 'km-tear', 'km-sweat', 'km-spark', 'km-sig', 'km-ant', 'km-jet'];

// Plays every pose and reads, at once, what the box shows and runs.
function survey(showable) {
  const m = window.KavroMascot.instance;
  const out = {};
  for (const pose of window.KavroMascot.poses) {
    m.play(pose, 5000);
    const names = new Set(m.root.getAnimations({ subtree: true })
      .filter((a) => a.animationName).map((a) => a.animationName));
    const shown = showable.filter((cls) => getComputedStyle(m.root.querySelector('.' + cls)).display !== 'none');
    const shadow = m.root.querySelector('.km-shadow');
    out[pose] = {
      cls: m.root.className.match(/km-p-[a-z]+/g),
      shown,
      anims: [...names].sort().join(' '),
      all: m.root.getAnimations({ subtree: true }).length + m.peek.getAnimations({ subtree: true }).length,
      noShadow: getComputedStyle(shadow).opacity === '0'
    };
  }
  return out;
}

test('the 29 poses: one class each, their props and effects, their animations', () =>
  browser.run(lab(), async (run) => {
    await start(run);
    assert.deepEqual(await run.run(() => window.KavroMascot.poses), Object.keys(POSES));
    const seen = await run.run(survey, SHOWABLE);
    for (const [pose, [shown, anims]] of Object.entries(POSES)) {
      assert.deepEqual(seen[pose].cls, ['km-p-' + pose], pose);
      assert.deepEqual(seen[pose].shown, SHOWABLE.filter((c) => shown.includes(c)), pose);
      assert.equal(seen[pose].anims, anims, pose);
    }
  }));

test('with reduced motion no pose animates and nothing moves in transitions; the poses still show', () =>
  browser.run(lab({ reducedMotion: 'reduce' }), async (run) => {
    await start(run);
    // The peek tab shown, so that its drawing would animate too.
    await run.run(() => { window.m.peek.classList.add('on'); });
    const seen = await run.run(survey, SHOWABLE);
    for (const [pose, [shown, , noShadow]] of Object.entries(POSES)) {
      assert.equal(seen[pose].all, 0, pose);
      assert.deepEqual(seen[pose].shown, SHOWABLE.filter((c) => shown.includes(c)), pose);
      assert.equal(seen[pose].noShadow, !!noShadow, pose);
    }
    const transitions = await run.run(() => ['.km-say', '.km-menu', '.km-body', '.km-look', '.km-x']
      .map((s) => getComputedStyle(window.m.root.querySelector(s)).transitionDuration)
      .concat(getComputedStyle(window.m.peek).transitionDuration));
    assert.ok(transitions.every((d) => /^0s(, 0s)*$/.test(d)), transitions.join(' | '));
  }));

// An animation that runs costs a frame on every refresh of the screen, seen
// or not; one without end costs that for good.
test('in deep sleep nothing animates for good; the peek tab blinks only while it is shown', () =>
  browser.run(lab(), async (run) => {
    await start(run);
    const running = () => run.run(() => document.getAnimations()
      .filter((a) => a.playState === 'running' && a.effect.getComputedTiming().iterations === Infinity)
      .map((a) => a.animationName + ' ' + (a.effect.target.getAttribute('class') || '')).sort());
    await run.run(() => { window.m.frozen = true; window.m.root.classList.add('km-frozen'); });
    assert.deepEqual(await running(), []);
    await run.run(() => { window.m.peek.classList.add('on'); });
    assert.deepEqual(await running(), ['km-peek-blink km-eye km-eye-l', 'km-peek-blink km-eye km-eye-r']);
  }));

test('playing the pose being played starts its animations again', () =>
  browser.run(lab(), async (run) => {
    await start(run);
    const fresh = await run.run(() => {
      window.m.play('wave', 3000);
      const before = window.m.root.querySelector('.km-arm-r').getAnimations()[0];
      window.m.play('wave', 3000);
      const after = window.m.root.querySelector('.km-arm-r').getAnimations()[0];
      return before !== after && after.animationName === 'km-wave';
    });
    assert.ok(fresh);
  }));

test('pixels per unit by viewport width and scale, the box and the feet point', () =>
  browser.run(lab({ viewport: { width: 479, height: 600 } }), async (run) => {
    await start(run, {}, 0);
    const cases = [[479, 1, 3.6], [480, 1, 4.4], [899, 1, 4.4], [900, 1, 5.4], [1200, 1, 5.4]];
    for (const [width, , u] of cases) {
      await run.page.setViewportSize({ width, height: 600 });
      await until(run, (w) => window.m.vw === w, width);
      const got = await run.run(() => ({ u: window.m.u, box: window.m.root.getBoundingClientRect().width,
        prop: window.m.root.style.getPropertyValue('--km-u') }));
      assert.deepEqual({ u: got.u, prop: got.prop }, { u, prop: u + 'px' }, `width ${width}`);
      assert.ok(Math.abs(got.box - 24 * u) < 0.05, `box ${got.box} at width ${width}`);
    }
  }));

test('the desktop scale of 0.7 on a wide screen gives 3.78 px per unit, a box of 90.72 px', () =>
  browser.run(lab({ viewport: { width: 1920, height: 1080 } }), async (run) => {
    await start(run, { scale: 0.7 }, 0);
    const got = await run.run(() => {
      window.m.place(500, 700);
      const r = window.m.root.getBoundingClientRect();
      return { u: window.m.u, w: r.width, left: r.left, top: r.top };
    });
    assert.equal(got.u, 3.78);
    assert.ok(Math.abs(got.w - 90.72) < 0.01, String(got.w));
    // The box is placed so that the feet point (12u, 19u) lies on the position, in whole pixels.
    assert.deepEqual([got.left, got.top], [Math.round(500 - 12 * 3.78), Math.round(700 - 19 * 3.78)]);
  }));

// Shoulders with the feet at (400, 400) and u = 4.4: left (389, 367), right (411, 367).
const AIM = [
  ['straight above the right shoulder', [411, 200], 'r', '-45.0deg'],
  ['straight below the left shoulder', [389, 500], 'l', '-135.0deg'],
  ['level right of the right shoulder', [600, 367], 'r', '45.0deg'],
  ['level left of the left shoulder', [200, 367], 'l', '-45.0deg'],
  ['along the resting left arm', [289, 267], 'l', '0.0deg'],
  ['up and right, 30 degrees above level', [411 + 100 * Math.sqrt(3), 267], 'r', '15.0deg']
];

test('pointing: the arm on the target side turns by the angle from its shoulder, normalised', () =>
  browser.run(lab({ body: '<div id="t" style="position:fixed;width:10px;height:10px"></div>' }), async (run) => {
    await start(run);
    for (const [name, [x, y], side, angle] of AIM) {
      const got = await run.run(([tx, ty]) => {
        const t = document.getElementById('t');
        t.style.left = (tx - 5) + 'px';
        t.style.top = (ty - 5) + 'px';
        const m = window.m;
        m.setFixed(true);
        m.place(400, 400);
        m.scene = { el: document.body, point: t, pointEl: t, pose: 'point' };
        m.aim();
        const cl = m.root.classList;
        return { pa: m.root.style.getPropertyValue('--km-pa'), l: cl.contains('km-aim-l'), r: cl.contains('km-aim-r') };
      }, [x, y]);
      assert.deepEqual(got, { pa: angle, l: side === 'l', r: side === 'r' }, name);
    }
    const cleared = await run.run(() => {
      window.m.scene = { el: document.body, point: '#nothing-here' };
      window.m.aim();
      return window.m.root.classList.contains('km-aim-l') || window.m.root.classList.contains('km-aim-r');
    });
    assert.equal(cleared, false);
  }));

test('the gaze moves towards a point and centres when it is close to the head', () =>
  browser.run(lab(), async (run) => {
    await start(run);
    const got = await run.run(() => {
      const m = window.m;
      m.setFixed(true);
      m.place(400, 400);
      const head = 400 - 6 * m.u;
      const out = [];
      for (const [x, y] of [[500, head], [400, head - 300], [300, head + 100], [410, head + 10]]) {
        m.lookAtPoint(x, y);
        out.push(m.look.style.transform);
      }
      return out;
    });
    assert.deepEqual(got, ['translate(0.7px, 0px)', 'translate(0px, -0.55px)', 'translate(-0.49px, 0.39px)', '']);
  }));

test('blinking: 140 ms every 2.2 to 6 s, never while frozen', () =>
  browser.run(lab(), async (run) => {
    await start(run, { idleSleep: 1e9 }, 0);
    await run.run(() => {
      window.blinks = [];
      new MutationObserver(() => {
        const on = window.m.root.classList.contains('km-blink');
        const last = window.blinks[window.blinks.length - 1] || { on: false };
        if (last.on !== on) window.blinks.push({ on, t: performance.now() });
      }).observe(window.m.root, { attributes: true, attributeFilter: ['class'] });
    });
    await run.tick(60000);
    const blinks = await run.run(() => window.blinks);
    const starts = blinks.filter((b) => b.on).map((b) => b.t);
    assert.ok(starts.length >= 10 && starts.length <= 28, String(starts.length));
    blinks.forEach((b, i) => { if (!b.on) assert.equal(b.t - blinks[i - 1].t, 140); });
    starts.forEach((t, i) => {
      const gap = t - (i ? starts[i - 1] + 140 : 0);
      assert.ok(gap >= 2200 && gap <= 6000, `gap ${gap}`);
    });
    await run.run(() => { window.m.frozen = true; window.blinks.length = 0; });
    await run.tick(30000);
    assert.deepEqual(await run.run(() => window.blinks), []);
  }));

test('a skin swaps the drawing in place; parts it lacks come from the default; unknown names are refused', () =>
  browser.run(lab(), async (run) => {
    await start(run);
    const got = await run.run(() => {
      const K = window.KavroMascot, m = window.m;
      K.addSkin('round', { body: K.art.R(4, 4, 6, 5, 'km-round'), css: '.km-round{rx:1}' });
      m.lookDir(1, 0);
      const hit = m.root.querySelector('.km-hit').outerHTML;
      const pose = m.cur;
      const ok = m.setSkin('round');
      return {
        ok, refused: m.setSkin('nope'), skin: m.root.dataset.skin, peek: m.peek.dataset.skin,
        body: !!m.root.querySelector('.km-core .km-round'), eyes: m.root.querySelectorAll('.km-eye rect').length,
        gaze: m.root.querySelector('.km-look').style.transform, hitSame: m.root.querySelector('.km-hit').outerHTML === hit,
        poseSame: m.cur === pose, peekBody: !!m.peek.querySelector('.km-round'),
        extraStyle: [...document.head.querySelectorAll('style')].some((s) => s.textContent === '.km-round{rx:1}')
      };
    });
    assert.deepEqual(got, { ok: true, refused: false, skin: 'round', peek: 'round', body: true, eyes: 2,
      gaze: 'translate(0.7px, 0px)', hitSame: true, poseSame: true, peekBody: true, extraStyle: true });
  }));
