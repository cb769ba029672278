// Where the mascot stands: free spots, the bounded search, the dock, scenes,
// arrival lines, the float mood, dialogs and layout changes.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch } = require('../harness');
const { lab, start } = require('./lab');

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

// Six wide cards filling the viewport, all under one big button.
const CARDS = Array.from({ length: 6 }, (_, i) =>
  `<div class="card" style="position:absolute;left:50px;top:${i * 100}px;width:700px;height:100px"></div>`).join('');
const BUSY_PAGE = {
  body: `<section id="s" data-mascot="idle" style="position:relative;height:600px">${CARDS}</section>` +
    '<button id="cover" style="position:fixed;inset:0;z-index:10;opacity:.01">cover</button>'
};

test('a page busy everywhere: the search stops after 70 positions and the mascot waits in the dock', () =>
  browser.run(lab(BUSY_PAGE), async (run) => {
    await start(run, { topSafe: 0 });
    const got = await run.run(() => {
      const m = window.m;
      let tries = 0;
      const busyAt = m.busyAt;
      m.busyAt = function (x, y) { tries++; return busyAt.call(this, x, y); };
      const spots = m.freeSpots(m.scenes[0], 5);
      return { spots: spots.length, tries, mode: m.mode, feet: m.screen(), dock: m.dock(), u: m.u,
        probe: m.root.classList.contains('km-probe') };
    });
    assert.deepEqual({ spots: got.spots, tries: got.tries, mode: got.mode, probe: got.probe },
      { spots: 0, tries: 70, mode: 'float', probe: false });
    assert.deepEqual(got.feet, { x: 6.5 * got.u + 14, y: 600 - 14 });
    assert.deepEqual(got.dock, got.feet);
  }));

// [anchor width, height, the feet offsets below its top edge it can be stood on]
const ANCHORS = [
  [19, 100, []],
  [200, 3, []],
  [200, 4, [0, 4]],
  [200, 70, [0, 70]],
  [200, 71, [0, 62.4, 71]]
];

test('anchors too narrow or too low are never stood on; standing inside needs 16 units of height', () =>
  browser.run(lab({ body: '<div id="a" style="position:absolute;left:300px;top:250px"></div>' }), async (run) => {
    await start(run, { topSafe: 0 });
    for (const [w, h, offsets] of ANCHORS) {
      const got = await run.run(([aw, ah]) => {
        const a = document.getElementById('a');
        a.style.width = aw + 'px';
        a.style.height = ah + 'px';
        const spots = window.m.freeSpots({ el: a }, 50);
        return [...new Set(spots.map((s) => Math.round(s.dy * 10) / 10))].sort((p, q) => p - q);
      }, [w, h]);
      assert.deepEqual(got, offsets, `${w} x ${h}`);
    }
  }));

test('a free spot is on the scene, away from buttons and text; the figure never covers them', () =>
  browser.run(lab({
    body: '<section id="s" data-mascot="read" style="position:absolute;left:0;top:300px;width:800px;height:200px">' +
      '<button style="position:absolute;left:0;top:-40px;width:400px;height:30px">busy left half</button>' +
      '<p style="position:absolute;left:420px;top:-60px;width:380px;margin:0;text-align:justify;text-align-last:justify">' +
      'words of text across the whole width of this paragraph, words of text across the whole width</p></section>'
  }), async (run) => {
    await start(run, { topSafe: 0 });
    const got = await run.run(() => {
      const m = window.m;
      const spots = m.freeSpots(m.scenes[0], 50);
      return { mode: m.mode, pose: m.cur, scene: m.scene && m.scene.el.id, feet: m.screen(), u: m.u,
        spots: spots.map((s) => ({ dy: s.dy, x: s.el.getBoundingClientRect().left + s.el.getBoundingClientRect().width * s.fx })) };
    });
    assert.equal(got.mode, 'perch');
    assert.equal(got.scene, 's');
    assert.equal(got.pose, 'read');
    assert.ok(got.spots.length > 0);
    for (const s of [...got.spots, { dy: got.feet.y - 300, x: got.feet.x }]) {
      // On the top edge the head would reach the button (left half) or the text (right, up to 60 px above).
      if (s.dy === 0) assert.fail(`stood on the top edge at x ${s.x}`);
      assert.ok(s.x >= 12 * got.u + 2 && s.x <= 800 - 12 * got.u - 2, `x ${s.x}`);
    }
  }));

test('a scene\'s line on arrival: the first time, then only after 25 s; an intro plays on the first visit only', () =>
  browser.run(lab({ body: '<div id="a" style="position:absolute;left:100px;top:300px;width:600px;height:40px"></div>' +
    '<div id="b" style="position:absolute;left:100px;top:450px;width:600px;height:40px"></div>' }), async (run) => {
    await start(run, { topSafe: 0 });
    await run.run(() => {
      const a = document.getElementById('a'), b = document.getElementById('b');
      window.A = { el: a, say: 'at a', spot: { el: a, fx: 0.5, dy: 0 } };
      window.B = { el: b, say: 'at b', intro: 'wave', introSay: 'first time at b', spot: { el: b, fx: 0.5, dy: 0 } };
    });
    const arrive = async (name, wait) => {
      await run.run((n) => window.m.jumpTo(window[n], false), name);
      await run.tick(1200);
      const got = await run.run(() => ({ text: window.m.talking ? window.m.bubble.textContent : '', act: window.m.act }));
      await run.tick(wait);
      return got;
    };
    assert.deepEqual(await arrive('A', 5000), { text: 'at a', act: null });
    assert.deepEqual(await arrive('B', 5000), { text: 'first time at b', act: 'wave' });
    assert.deepEqual(await arrive('A', 5000), { text: '', act: null });
    assert.deepEqual(await arrive('B', 20000), { text: '', act: null });
    assert.deepEqual(await arrive('A', 0), { text: 'at a', act: null });
  }));

test('the wanted scene: the last one whose top is above 45 % of the view, the last at the page\'s end, a linked one', () =>
  browser.run(lab({
    body: ['one', 'two', 'three', 'four'].map((id) => `<section id="${id}" data-mascot style="height:500px">${id}</section>`).join('') +
      '<a id="to-two" href="#two" style="position:fixed;top:0;left:0">two</a>'
  }), async (run) => {
    await start(run, { topSafe: 0 });
    const at = (y) => run.run((sy) => { window.scrollTo(0, sy); return window.m.pickScene().el.id; }, y);
    assert.equal(await at(0), 'one');
    assert.equal(await at(300), 'two');
    assert.equal(await at(1000), 'three');
    assert.equal(await at(1400), 'four');
    await run.run(() => window.scrollTo(0, 0));
    await run.clickAndSettle('#to-two');
    assert.equal(await run.run(() => { window.scrollTo(0, 1000); return window.m.pickScene().el.id; }), 'two');
    await run.tick(15000);
    assert.equal(await run.run(() => window.m.pickScene().el.id), 'three');
  }));

// [smoothed scroll speed px/ms, ms since the last scroll, float pose]
const MOODS = [[1.0, 10, 'fall'], [-1.0, 10, 'jet'], [0.5, 10, 'hover'], [-0.9, 10, 'hover'], [1.0, 200, null]];

test('in the dock the pose follows the scroll speed, holds a change 350 ms, and cries out at most every 8 s', () =>
  browser.run(lab(), async (run) => {
    await start(run);
    const mood = (vy, ago) => run.run(([v, a]) => {
      const m = window.m;
      m.hush();
      m.vy = v;
      m.lastScrollT = performance.now() - a;
      m.floatMood();
      return { pose: m.floatPose, drawn: m.cur, text: m.talking ? m.bubble.textContent : '' };
    }, [vy, ago]);
    for (const [vy, ago, pose] of MOODS) {
      await run.tick(400);
      assert.deepEqual(await mood(vy, ago), { pose, drawn: pose || 'idle', text: '' }, `${vy} px/ms`);
    }
    await run.tick(400);
    assert.equal((await mood(1.0, 10)).pose, 'fall');
    await run.tick(100);
    assert.equal((await mood(-1.0, 10)).pose, 'fall', 'held back within 350 ms');
    assert.equal((await mood(1.0, 300)).pose, null, 'becoming still is never held back');
    await run.tick(400);
    assert.deepEqual(await mood(2.3, 10), { pose: 'fall', drawn: 'fall', text: 'وااای!' });
    await run.tick(400);
    await mood(0, 300);
    await run.tick(400);
    assert.equal((await mood(2.3, 10)).text, '', 'the fall line at most every 8 s');
    await run.tick(400);
    assert.deepEqual(await mood(-2.3, 10), { pose: 'jet', drawn: 'jet', text: 'برگشتیم بالا!' });
  }));

test('in the dock and calm for 2.6 s it tucks into the corner; a reaction pops it out', () =>
  browser.run(lab(), async (run) => {
    await start(run);
    const peeking = () => run.run(() => window.m.root.classList.contains('km-peeking'));
    assert.equal(await run.run(() => window.m.mode), 'float');
    await run.tick(3000);
    assert.equal(await peeking(), true);
    await run.run(() => window.m.feedback('saved'));
    assert.equal(await peeking(), false);
    await run.tick(2600);
    assert.equal(await peeking(), false);
    await run.tick(1000);
    assert.equal(await peeking(), true);
  }));

test('a dialog that opens gets the mascot on top of it, above the page; when it closes the mascot goes back', () =>
  browser.run(lab({
    body: '<section id="s" data-mascot style="position:absolute;left:0;top:400px;width:800px;height:100px"></section>' +
      '<div class="dialog" hidden style="position:fixed;left:200px;top:200px;width:400px;height:200px;background:#333"></div>'
  }), async (run) => {
    await start(run, { topSafe: 0, modals: [['.dialog', 'celebrate', 'a dialog!']] });
    assert.equal(await run.run(() => window.m.scene.el.id), 's');
    await run.run(() => { document.querySelector('.dialog').hidden = false; });
    await run.tick(2000);
    const on = await run.run(() => ({ modal: !!window.m.scene.modal, feet: window.m.screen(), fixed: window.m.fixed,
      z: window.m.root.style.getPropertyValue('--km-z'), said: window.m.visited.size }));
    assert.deepEqual(on, { modal: true, feet: { x: 400, y: 200 }, fixed: true, z: '110', said: 2 });
    await run.run(() => { document.querySelector('.dialog').hidden = true; });
    await run.tick(2000);
    const back = await run.run(() => ({ scene: window.m.scene && window.m.scene.el.id, modal: window.m.modalEl,
      z: window.m.root.style.getPropertyValue('--km-z'), mode: window.m.mode }));
    assert.deepEqual(back, { scene: 's', modal: null, z: '', mode: 'perch' });
  }));

test('when the layout changes under it and it would cover something, it moves to a free spot', () =>
  browser.run(lab({
    body: '<section id="s" data-mascot style="position:absolute;left:0;top:400px;width:800px;height:100px"></section>'
  }), async (run) => {
    await start(run, { topSafe: 0 });
    const before = await run.run(() => window.m.screen());
    await run.run(([x, y]) => {
      const b = document.createElement('button');
      b.textContent = 'new';
      b.style.cssText = `position:absolute;left:${x - 30}px;top:${y - 40}px;width:60px;height:30px`;
      document.body.appendChild(b);
      window.m.onLayout();
    }, [before.x, before.y]);
    await run.tick(3000);
    const after = await run.run(() => ({ feet: window.m.screen(), mode: window.m.mode, scene: window.m.scene.el.id }));
    assert.equal(after.mode, 'perch');
    assert.equal(after.scene, 's');
    assert.ok(Math.abs(after.feet.x - before.x) > 30, `${before.x} -> ${after.feet.x}`);
  }));
