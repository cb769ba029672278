// The mascot library's interface: lines in the speech bubble, the menu,
// confetti, the stored hidden flag, creation and tear-down.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch } = require('../harness');
const { lab, start } = require('./lab');

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const state = (run) => run.run(() => ({ talking: window.m.talking, text: window.m.bubble.textContent,
  menu: window.m.menuOpen }));

// [text, ms given, how long it shows]; characters are code points.
const DURATIONS = [
  ['abc', undefined, 1800 + 3 * 60],
  ['سلام', undefined, 1800 + 4 * 60],
  ['👋', undefined, 1800 + 60],
  ['✂️', undefined, 1800 + 2 * 60],
  ['abc', 500, 500]
];

test('a line stays 1800 ms plus 60 ms per code point, or as long as asked', () =>
  browser.run(lab(), async (run) => {
    await start(run);
    for (const [text, ms, shown] of DURATIONS) {
      await run.run(([t, d]) => window.m.say(t, d), [text, ms]);
      await run.tick(shown - 1);
      assert.deepEqual(await state(run), { talking: true, text, menu: false }, `${text} just before ${shown} ms`);
      await run.tick(1);
      assert.equal((await state(run)).talking, false, `${text} at ${shown} ms`);
    }
  }));

test('typing moves one code point every 28 ms from the transparent rest into view', () =>
  browser.run(lab(), async (run) => {
    await start(run);
    const steps = await run.run(() => {
      window.m.say('a👋b');
      window.widths = [window.m.bubble.offsetWidth];
      return null;
    });
    assert.equal(steps, null);
    const seen = [];
    for (let i = 0; i < 4; i++) {
      seen.push(await run.run(() => {
        const [typed, rest] = window.m.bubble.children;
        window.widths.push(window.m.bubble.offsetWidth);
        return [typed.textContent, rest.textContent, rest.className];
      }));
      await run.tick(28);
    }
    assert.deepEqual(seen, [['', 'a👋b', 'km-off'], ['a', '👋b', 'km-off'], ['a👋', 'b', 'km-off'], ['a👋b', '', 'km-off']]);
    const widths = await run.run(() => window.widths);
    assert.ok(widths.every((w) => w === widths[0]), widths.join());
  }));

test('a list gives one of its lines; an empty line, a hidden mascot or an open menu say nothing', () =>
  browser.run(lab(), async (run) => {
    await start(run, { menuLabels: ['one'] });
    const picked = await run.run(() => { window.m.say(['x', 'y', 'z']); return window.m.bubble.textContent; });
    assert.ok(['x', 'y', 'z'].includes(picked), picked);
    const silent = await run.run(() => {
      const m = window.m;
      const out = [];
      m.hush();
      m.say('');
      out.push(m.talking);
      m.say(() => '');
      out.push(m.talking);
      m.openMenu();
      m.say('while the menu is open');
      out.push(m.talking);
      m.closeMenu();
      m.hidden = true;
      m.say('while hidden');
      out.push(m.talking);
      return out;
    });
    assert.deepEqual(silent, [false, false, false, false]);
  }));

test('with reduced motion a line shows whole at once and no confetti is thrown', () =>
  browser.run(lab({ reducedMotion: 'reduce' }), async (run) => {
    await start(run);
    const got = await run.run(() => {
      window.m.celebrate('done');
      window.m.confetti(40);
      const [typed, rest] = window.m.bubble.children;
      return [typed.textContent, rest.textContent, window.m.root.querySelectorAll('.km-bit').length];
    });
    assert.deepEqual(got, ['done', '', 0]);
  }));

test('confetti: 26 bits by default, as many as asked, each gone when its flight ends', () =>
  browser.run(lab(), async (run) => {
    await start(run);
    const counts = await run.run(() => {
      window.m.celebrate();
      const a = window.m.root.querySelectorAll('.km-bit').length;
      window.m.confetti(40);
      return [a, window.m.root.querySelectorAll('.km-bit').length, window.m.act];
    });
    assert.deepEqual(counts, [26, 66, 'celebrate']);
    await run.tick(999);
    assert.equal(await run.run(() => window.m.root.querySelectorAll('.km-bit').length), 66);
    await run.tick(601);
    assert.equal(await run.run(() => window.m.root.querySelectorAll('.km-bit').length), 0);
  }));

// The bubble (or menu) with the feet at viewport x, in a viewport of the
// given width: its left and right edges, the shift, and the tail's offset.
function fit([x, width, menu]) {
  const m = window.m;
  m.setFixed(true);
  m.place(x, 400);
  if (menu) m.openMenu(); else m.say('a line long enough to be wrapped over two lines of the bubble', 9000);
  const el = menu ? m.menu : m.bubble;
  const r = el.getBoundingClientRect();
  const tail = parseFloat(getComputedStyle(m.bubble, '::after').left);
  const out = { left: Math.round(r.left), right: Math.round(r.right), width: Math.round(r.width),
    shift: m.root.style.getPropertyValue('--km-sdx'), tail: Math.round(tail), viewport: width };
  m.closeMenu();
  m.hush();
  return out;
}

const near = (a, b, what) => assert.ok(Math.abs(a - b) <= 1, `${what}: ${a} is not ${b}`);

test('the bubble keeps 10 px inside the viewport and its tail still points at the figure', () =>
  browser.run(lab({ reducedMotion: 'reduce' }), async (run) => {
    await start(run);
    for (const [x, edge] of [[20, 'left'], [790, 'right'], [400, 'middle']]) {
      const got = await run.run(fit, [x, 800]);
      const shift = parseFloat(got.shift);
      if (edge === 'left') near(got.left, 10, 'left edge');
      if (edge === 'right') near(got.right, 790, 'right edge');
      if (edge === 'middle') assert.equal(shift, 0);
      near(got.left + got.width / 2 - shift, x, `${edge}: the bubble's unshifted centre`);
      near(got.left + got.tail, x, `${edge}: the tail`);
    }
  }));

test('a menu wider than a narrow viewport keeps 10 px from its right edge', () =>
  browser.run(lab({ viewport: { width: 180, height: 600 }, reducedMotion: 'reduce' }), async (run) => {
    await start(run, { menuLabels: ['one'] });
    const got = await run.run(fit, [90, 180, true]);
    assert.equal(got.width, 190);
    near(got.right, 170, 'right edge');
  }));

test('near the top the bubble and the menu open below the figure', () =>
  browser.run(lab({ reducedMotion: 'reduce' }), async (run) => {
    await start(run, { menuLabels: ['one'], edgeTop: 12 });
    const got = await run.run(() => {
      const m = window.m;
      const out = [];
      m.setFixed(true);
      for (const y of [300, 80]) {
        m.place(400, y);
        m.say('hello');
        out.push(m.root.classList.contains('km-say-down'));
        m.hush();
        m.openMenu();
        out.push(m.root.classList.contains('km-menu-down'));
        const feetY = m.root.getBoundingClientRect().top + 19 * m.u;
        const menu = m.menu.getBoundingClientRect();
        out.push(m.root.classList.contains('km-menu-down') ? menu.top > feetY : menu.bottom < feetY);
        m.closeMenu();
      }
      return out;
    });
    assert.deepEqual(got, [false, false, true, true, true, true]);
  }));

// A scene halfway down for the mascot to hop onto as it enters.
const SCENE = '<section id="s" data-mascot style="position:absolute;left:0;top:400px;width:800px;height:100px"></section>';

// The bubble's or the menu's side, and whether its box lies wholly inside
// the viewport and off the figure's feet (runs in the page).
function sideOf(kind) {
  const m = window.m;
  const box = (kind === 'say' ? m.bubble : m.menu).getBoundingClientRect();
  const feetY = m.root.getBoundingClientRect().top + 19 * m.u;
  return { down: m.root.classList.contains(kind === 'say' ? 'km-say-down' : 'km-menu-down'),
    inside: box.top >= 0 && box.bottom <= window.innerHeight, above: box.bottom < feetY, y: m.screen().y };
}

test('a line or the menu opened as the figure drops in from above goes above it once it lands', async () => {
  for (const kind of ['say', 'menu']) {
    await browser.run(lab({ body: SCENE }), async (run) => {
      // It enters at 600 ms from above the top edge and hops down onto the scene.
      await start(run, { menuLabels: ['one'], edgeTop: 12 }, 700);
      await run.page.evaluate(`window.sideOf = ${sideOf}`);
      const dropping = await run.run((k) => {
        if (k === 'say') window.m.say('hello there, a line of a few words', 20000);
        else window.m.openMenu();
        return window.sideOf(k);
      }, kind);
      assert.ok(dropping.down && dropping.y < 0, `${kind} while dropping in: ${JSON.stringify(dropping)}`);
      await run.tick(2500);
      const landed = await run.run((k) => window.sideOf(k), kind);
      assert.deepEqual({ down: landed.down, inside: landed.inside, above: landed.above },
        { down: false, inside: true, above: true }, `${kind} once landed: ${JSON.stringify(landed)}`);
    });
  }
});

test('the menu: its title and labels are text, hidden items are left out, items run after it closes', () =>
  browser.run(lab({ reducedMotion: 'reduce' }), async (run) => {
    await start(run);
    const got = await run.run(() => {
      window.ran = [];
      const m = window.KavroMascot.instance;
      m.opts.menuTitle = '<img src="x" onerror="window.pwned=1"><b>Title</b>';
      m.opts.menu = (inst) => [
        ['<i>first</i>', (i) => window.ran.push([i === inst, i.menuOpen])],
        null,
        [],
        ['hidden', () => {}, () => false],
        ['shown', () => {}, () => true]
      ];
      const opened = m.openMenu();
      const head = m.menu.querySelector('.km-menu-h');
      const buttons = [...m.menu.querySelectorAll('button')];
      return { opened, title: head.textContent, titleElements: head.children.length,
        labels: buttons.map((b) => b.textContent), roles: buttons.map((b) => b.getAttribute('role')),
        labelElements: buttons.reduce((n, b) => n + b.children.length, 0), open: m.root.classList.contains('km-menu-on') };
    });
    assert.deepEqual(got, { opened: true, title: '<img src="x" onerror="window.pwned=1"><b>Title</b>', titleElements: 0,
      labels: ['<i>first</i>', 'shown'], roles: ['menuitem', 'menuitem'], labelElements: 0, open: true });
    await run.clickAndSettle('.km-menu button');
    assert.deepEqual(await run.run(() => [window.ran, window.m.menuOpen, window.pwned]), [[[true, false]], false, undefined]);
    const fallback = await run.run(() => {
      window.m.opts.menuTitle = null;
      window.m.openMenu();
      return window.m.menu.querySelector('.km-menu-h').textContent;
    });
    assert.equal(fallback, 'چی کار کنم؟');
    const none = await run.run(() => {
      window.m.closeMenu();
      window.m.opts.menu = [['hidden', () => {}, () => false]];
      return [window.m.openMenu(), window.m.menuOpen];
    });
    assert.deepEqual(none, [false, false]);
  }));

test('an open menu closes by itself after 9 s, counted again from a second opening; Escape and a click elsewhere close it', () =>
  browser.run(lab({ body: '<p id="elsewhere">elsewhere</p>' }), async (run) => {
    await start(run, { menuLabels: ['one'] });
    await run.run(() => { window.m.say('talking'); window.m.openMenu(); });
    assert.deepEqual(await state(run), { talking: false, text: 'talking', menu: true });
    await run.tick(5000);
    await run.run(() => window.m.openMenu());
    await run.tick(8999);
    assert.equal((await state(run)).menu, true);
    await run.tick(1);
    assert.equal((await state(run)).menu, false);
    await run.run(() => window.m.openMenu());
    await run.page.keyboard.press('Escape');
    assert.equal((await state(run)).menu, false);
    await run.run(() => window.m.openMenu());
    await run.clickAndSettle('#elsewhere');
    assert.equal((await state(run)).menu, false);
  }));

// [stored value, starts hidden]
const STORED = [['1', true], ['0', false], ['yes', false], [null, false]];

test('a stored hidden flag of "1" starts the mascot hidden with the peek tab up; anything else lets it enter', async () => {
  for (const [value, hidden] of STORED) {
    await browser.run(lab({ local: value === null ? {} : { km_test_hidden: value } }), async (run) => {
      await start(run, { storageKey: 'km_test_hidden' }, 599);
      const before = await run.run(() => window.m.mode);
      await run.tick(1);
      const got = await run.run(() => ({ hidden: window.m.hidden, display: window.m.root.style.display,
        peek: window.m.peek.classList.contains('on'), mode: window.m.mode }));
      assert.equal(before, 'enter', String(value));
      if (hidden) assert.deepEqual(got, { hidden: true, display: 'none', peek: true, mode: 'enter' }, String(value));
      else assert.deepEqual({ ...got, entered: got.mode !== 'enter' },
        { hidden: false, display: '', peek: false, mode: got.mode, entered: true }, String(value));
    });
  }
});

test('hiding stores the flag and parks the mascot; the peek tab brings it back and clears the flag', () =>
  browser.run(lab(), async (run) => {
    await start(run);
    await run.run(() => window.m.hide());
    const saying = await run.run(() => [window.m.bubble.textContent, window.m.hidden, localStorage.getItem('km_hidden_v1')]);
    assert.deepEqual(saying, ['باشه، قایم می\u200cشم', true, '1']);
    await run.tick(2500);
    assert.deepEqual(await run.run(() => [window.m.root.style.display, window.m.peek.classList.contains('on'), window.m.mode]),
      ['none', true, 'float']);
    await run.clickAndSettle('.km-peek');
    const back = await run.run(() => [window.m.hidden, localStorage.getItem('km_hidden_v1'), window.m.root.style.display,
      window.m.bubble.textContent]);
    assert.deepEqual(back, [false, null, '', 'برگشتم!']);
  }));

test('one instance per page until destroyed; destroy leaves no element, timer or listener behind', () =>
  browser.run(lab({ body: '<button class="btn-accent" id="cta">go</button>' }), async (run) => {
    await start(run, { modals: [['.dialog', 'idle', 'hi']] });
    const got = await run.run(() => {
      const K = window.KavroMascot;
      const same = K.init({ dock: 'right' }) === window.m && K.instance === window.m;
      window.m.destroy();
      return { same, instance: K.instance, layers: document.querySelectorAll('.km-layer,.km-peek').length,
        timers: window.__kavroClock.pending(), style: !!document.getElementById('km-style') };
    });
    assert.deepEqual(got, { same: true, instance: null, layers: 0, timers: 0, style: true });
    await run.clickAndSettle('#cta');
    const again = await run.run(() => {
      const n = window.KavroMascot.init({});
      return [n !== window.m, document.querySelectorAll('.km-layer').length, document.querySelectorAll('#km-style').length];
    });
    assert.deepEqual(again, [true, 1, 1]);
  }));

test('a second load of the script keeps the first global; data-mascot-auto starts it with the element\'s options', () =>
  browser.run(lab({ script: 'data-mascot-auto data-dock="right" data-color="#ff0000"' }), async (run) => {
    const got = await run.run(() => new Promise((resolve) => {
      const first = window.KavroMascot;
      const s = document.createElement('script');
      s.src = '/mascot/mqp4-mascot.js';
      s.onload = () => resolve({ same: window.KavroMascot === first, dock: first.instance.opts.dock,
        color: first.instance.root.style.getPropertyValue('--km-color'),
        right: first.instance.peek.classList.contains('km-right') });
      document.body.appendChild(s);
    }));
    assert.deepEqual(got, { same: true, dock: 'right', color: '#ff0000', right: true });
  }));
