// The mascot page's view around the figure: the page asks the native side
// to move the view, shifts its content only once the view has moved, and
// keeps the whole window's coordinates through the shift.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch } = require('../harness');
const { pet, mascot } = require('./pet_page');

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

// What the page reads of the window and of its mascot, in its own terms.
const seen = (run) => run.run(() => {
  const m = window.KavroMascot.instance;
  const r = m.root.getBoundingClientRect();
  const hit = m.hit.getBoundingClientRect();
  const x = hit.left + hit.width / 2, y = hit.top + hit.height / 2;
  const made = new PointerEvent('pointermove', { clientX: x, clientY: y });
  return {
    size: [window.innerWidth, window.innerHeight],
    box: [r.left, r.top, r.width, r.height],
    placed: [m.screen().x - 12 * m.u, m.screen().y - 19 * m.u, 24 * m.u, 24 * m.u],
    onMascot: m.isMine(document.elementFromPoint(x, y)),
    made: [made.clientX, made.clientY, x, y],
    shift: document.body.style.transform
  };
});

test('the view moves around the figure in two steps and the page keeps its coordinates', () =>
  browser.run(pet({ answers: { pet_cursor: { value: null }, pet_view: { hold: true } } }), async (run) => {
    await run.tick(100);
    const first = await run.calls('pet_view');
    assert.equal(first.length, 1, JSON.stringify(first));
    assert.equal((await seen(run)).shift, '', 'nothing shifted before the view has moved');
    // The mascot walks in meanwhile; each step of the handshake is answered.
    await run.tick(2500);
    for (let i = 0; i < 20 && (await run.held()).some((h) => h.name === 'pet_view'); i++) {
      await run.release('pet_view', { value: null });
    }
    const before = await seen(run);
    assert.equal(before.onMascot, true);
    const calls = (await run.calls('pet_view')).map((c) => c.args);
    calls.forEach((args, i) => assert.deepEqual(Object.keys(args), i % 2 ? [] : ['rect'], JSON.stringify(calls)));
    assert.equal(calls.length % 2, 0, 'every move ends with its second step');
    const [vx, vy, vw, vh] = calls[calls.length - 2].rect;
    // Nothing is drawn beyond the window's edges.
    const [bx, by, bw, bh] = before.box;
    assert.ok(vx <= bx && vy <= by && vx + vw >= Math.min(1920, bx + bw) && vy + vh >= Math.min(1080, by + bh),
      `the view ${[vx, vy, vw, vh]} holds the figure ${before.box}`);
    assert.ok(vw * vh < 1920 * 1080 / 8, `the view ${[vx, vy, vw, vh]} is a small part of the window`);
    assert.ok([vx, vy, vw, vh].every(Number.isInteger), 'whole pixels');
    assert.equal(before.shift, `translate(${-vx}px, ${-vy}px)`);
    assert.deepEqual(before.size, [1920, 1080]);
    assert.deepEqual(before.made.slice(0, 2), before.made.slice(2), 'events the page makes keep their coordinates');
    before.box.forEach((v, i) => assert.ok(Math.abs(v - before.placed[i]) < 1, `${before.box} vs ${before.placed}`));

  }));

test('a refused move leaves the content where it is', () =>
  browser.run(pet({ answers: { pet_cursor: { value: null }, pet_view: { error: 'no' } } }), async (run) => {
    await run.tick(2500);
    const got = await seen(run);
    assert.ok((await run.calls('pet_view')).length >= 1);
    assert.ok((await run.calls('pet_view')).every((c) => c.args.rect), 'no second step');
    assert.equal(got.shift, '');
    assert.equal(got.onMascot, true);
  }));

// The native side tells the page its window's place and size once the page
// is ready and again when the screen changes: the page takes the new size
// and work area, and the mascot its new floor.
test('a new screen size reaches the page and puts the mascot on the new floor', () =>
  browser.run(pet({ boot: { top: 27, floor: 1032 },
    answers: { pet_cursor: { value: null }, pet_view: { value: null } } }), async (run) => {
    await run.tick(2500);
    assert.equal((await mascot(run)).feet.y, 1032);
    const told = (screen) => run.run((s) => {
      window.__resized = window.__resized || 0;
      if (!window.__counting) {
        window.__counting = true;
        window.addEventListener('resize', () => { window.__resized++; });
      }
      window.KavroPetView.screen(s);
      return { resized: window.__resized, size: [window.innerWidth, window.innerHeight],
        floor: document.getElementById('floor').style.top };
    }, screen);
    const same = await told({ x: 0, y: 0, width: 1920, height: 1080, top: 27, floor: 1032 });
    assert.deepEqual(same, { resized: 0, size: [1920, 1080], floor: '1032px' }, 'the same screen: nothing changes');
    const smaller = await told({ x: 0, y: 0, width: 1280, height: 1024, top: 27, floor: 976 });
    assert.deepEqual(smaller, { resized: 1, size: [1280, 1024], floor: '976px' });
    await run.tick(1500);
    const now = await mascot(run);
    assert.equal(now.mode, 'perch');
    assert.equal(now.feet.y, 976, 'it stands on the new floor');
    assert.ok(now.feet.x > 0 && now.feet.x < 1280, `inside the screen: ${now.feet.x}`);
    const lines = (await run.calls('client_log')).map((c) => c.args.message);
    assert.ok(lines.includes('screen changed: 1280x1024, floor at 976, top 27'), JSON.stringify(lines));
    const views = (await run.calls('pet_view')).filter((c) => c.args.rect).map((c) => c.args.rect);
    const [vx, vy, vw, vh] = views[views.length - 1];
    assert.ok(vx + vw <= 1280 && vy + vh <= 1024, `the view ${views[views.length - 1]} lies inside the new window`);
  }));

test('a screen that shrinks under the mascot: the view asked for at once still meets the window', () =>
  browser.run(pet({ boot: { top: 0, floor: 1032 },
    answers: { pet_cursor: { value: null }, pet_view: { value: null } } }), async (run) => {
    await run.tick(2500);
    const feet = (await mascot(run)).feet;
    assert.ok(feet.x > 480, `the mascot stands beyond the coming edge: ${feet.x}`);
    const before = (await run.calls('pet_view')).length;
    await run.run(() => window.KavroPetView.screen({ x: 0, y: 0, width: 320, height: 1080, top: 0, floor: 1032 }));
    // The mascot still stands beyond the new edge; a view the window does
    // not show gets no frame, and the look that moves the mascot back in
    // waits for one.
    const asked = (await run.calls('pet_view')).slice(before).find((c) => c.args.rect);
    assert.ok(asked, 'the view moves at once');
    const [x, y, w, h] = asked.args.rect;
    assert.ok(x < 320 && y < 1080 && x + w > 0 && y + h > 0, `the view ${[x, y, w, h]} meets the 320 px window`);
  }));
