// How the mascot reacts: pokes, messages, the pointer, typing, shyness,
// clicks on calls to action and copying.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch } = require('../harness');
const { lab, start } = require('./lab');

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const SECTION = '<section id="s" data-mascot style="position:absolute;left:0;top:400px;width:800px;height:100px"></section>';
const ZW = '\u200c';

// Pokes at the given times (ms from the first); what each one did.
async function pokes(run, times) {
  const out = [];
  let now = 0;
  for (const t of times) {
    await run.tick(t - now);
    now = t;
    out.push(await run.run(() => {
      const m = window.m;
      m.poke();
      return { act: m.act, menu: m.menuOpen, line: m.talking ? m.bubble.textContent : '' };
    }));
  }
  return out;
}

const REACTION = ['love', 'excited', 'spin'];

test('pokes: with a menu the presses open and close it, and the fourth counted poke (the seventh press) makes it dizzy', () =>
  browser.run(lab({ body: SECTION }), async (run) => {
    await start(run, { topSafe: 0, menuLabels: ['one'] });
    const got = await pokes(run, [0, 300, 600, 900, 1200, 1500, 1800, 2100]);
    const opened = [0, 2, 4, 7];
    got.forEach((p, i) => {
      if (i === 6) assert.deepEqual(p, { act: 'dizzy', menu: false, line: 'سرم گیج رفت…' }, 'press 7');
      else if (opened.includes(i)) assert.ok(REACTION.includes(p.act) && p.menu && !p.line, `press ${i + 1} ${JSON.stringify(p)}`);
      else assert.equal(p.menu, false, `press ${i + 1} closes the menu`);
    });
  }));

test('pokes without a menu say a poke line; four within 2.2 s make it dizzy and the count starts again', () =>
  browser.run(lab({ body: SECTION }), async (run) => {
    await start(run, { topSafe: 0 });
    const lines = await run.run(() => window.m.lines.poke);
    const got = await pokes(run, [0, 1000, 2000, 3000, 3100, 3200]);
    for (const i of [0, 1, 2, 3, 5]) {
      assert.ok(REACTION.includes(got[i].act) && lines.includes(got[i].line), `poke ${i + 1} ${JSON.stringify(got[i])}`);
    }
    assert.deepEqual(got[4], { act: 'dizzy', menu: false, line: 'سرم گیج رفت…' });
  }));

test('the Persian lines keep their zero-width non-joiners', () =>
  browser.run(lab(), async (run) => {
    await start(run, {}, 0);
    const all = (await run.run(() => Object.values(window.m.lines))).flat();
    for (const joined of ['ایکسام', 'دیاناس', 'میبری', 'میشم', 'نمیکنم', 'میآد', 'میاد']) {
      assert.ok(all.every((line) => !line.includes(joined)), joined);
    }
    for (const kept of ['ایکس' + ZW + 'ام', 'دی' + ZW + 'ان' + ZW + 'اس', 'می' + ZW + 'بری', 'می' + ZW + 'شم', 'نمی' + ZW + 'کنم']) {
      assert.ok(all.some((line) => line.includes(kept)), kept);
    }
  }));

// [message, reaction]: failure words are looked for first.
const MESSAGES = [
  ['تنظیمات ذخیره شد', 'celebrate'],
  ['Operation completed successfully', 'celebrate'],
  ['done ✓', 'celebrate'],
  ['حساب فعال شد', 'celebrate'],
  ['پیام ارسال شد', 'celebrate'],
  ['ورود ناموفق بود', 'sad'],
  ['اتصال برقرار نشد', 'sad'],
  ['Login unsuccessful', 'sad'],
  ['حساب غیرفعال است', 'sad'],
  ['حساب غیر' + ZW + 'فعال است', 'sad'],
  ['این کار نمی' + ZW + 'شود', 'sad'],
  ['این کار نمیشود', 'sad'],
  ['نمی' + ZW + 'توان وصل شد', 'sad'],
  ['کد نامعتبر است', 'sad'],
  ['Request DENIED', 'sad'],
  ['Saved, but with an ERROR', 'sad'],
  ['hello there', null],
  ['   ', null]
];

test('messages: the word table', () =>
  browser.run(lab({ body: SECTION }), async (run) => {
    await start(run, { topSafe: 0 });
    const { ok, fail } = await run.run(() => ({ ok: window.m.lines.ok, fail: window.m.lines.fail }));
    for (const [text, reaction] of MESSAGES) {
      const got = await run.run((t) => {
        const m = window.m;
        m.cancel('act');
        m.act = null;
        m.hush();
        m.root.querySelectorAll('.km-bit').forEach((b) => b.remove());
        m.feedback(t);
        return { act: m.act, line: m.talking ? m.bubble.textContent : '', bits: m.root.querySelectorAll('.km-bit').length };
      }, text);
      if (reaction === 'celebrate') assert.ok(got.act === 'celebrate' && ok.includes(got.line) && got.bits === 18, `${text} ${JSON.stringify(got)}`);
      else if (reaction === 'sad') assert.ok(got.act === 'sad' && fail.includes(got.line) && got.bits === 0, `${text} ${JSON.stringify(got)}`);
      else assert.deepEqual(got, { act: null, line: '', bits: 0 }, text);
    }
    const silent = await run.run(() => {
      const m = window.m;
      m.cancel('act');
      m.act = null;
      m.mode = 'drag';
      m.feedback('خطا');
      const whileDragged = m.act;
      m.mode = 'perch';
      m.hidden = true;
      m.feedback('خطا');
      return [whileDragged, m.act];
    });
    assert.deepEqual(silent, [null, null]);
  }));

test('the toast: the same text within 3 s is handled once; an inline error box reacts again after it was hidden', () =>
  browser.run(lab({ body: SECTION + '<div id="toast"></div><div class="alert"></div>' }), async (run) => {
    await start(run, { topSafe: 0, toast: '#toast', alerts: '.alert' });
    const show = (sel, text, cls) => run.run(([s, t, c]) => {
      const el = document.querySelector(s);
      el.textContent = t;
      el.className = c;
    }, [sel, text, cls]);
    const reacted = () => run.run(() => {
      const act = window.m.act;
      window.m.cancel('act');
      window.m.act = null;
      return act;
    });
    await show('#toast', 'ذخیره شد', 'show');
    assert.equal(await reacted(), 'celebrate');
    await show('#toast', '', '');
    await run.tick(1000);
    await show('#toast', 'ذخیره شد', 'show');
    assert.equal(await reacted(), null);
    await show('#toast', '', '');
    await run.tick(2100);
    await show('#toast', 'ذخیره شد', 'visible');
    assert.equal(await reacted(), 'celebrate');
    await show('#toast', 'not shown yet', '');
    assert.equal(await reacted(), null);

    await show('.alert', 'Wrong password', 'alert');
    assert.equal(await reacted(), 'sad');
    await show('.alert', 'Wrong password', 'alert again');
    assert.equal(await reacted(), null);
    await show('.alert', 'Wrong password', 'alert hidden');
    assert.equal(await reacted(), null);
    await show('.alert', 'Wrong password', 'alert');
    assert.equal(await reacted(), 'sad');
  }));

// Moves the pointer (as the desktop page does, a pointer move on the window)
// to a distance from the head, straight to its right; what it did.
function pointerAt(distance) {
  const m = window.m;
  const s = m.screen();
  window.dispatchEvent(new PointerEvent('pointermove', { pointerType: 'mouse', clientX: s.x + distance, clientY: s.y - 6 * m.u }));
}

test('the pointer: the eyes follow it; coming within 110 px (but not onto the figure) pops a reaction, at most every 7 s', () =>
  browser.run(lab({ body: SECTION }), async (run) => {
    await start(run, { topSafe: 0, idleSleep: 1e9 });
    const at = async (d) => {
      await run.run(pointerAt, d);
      await run.tick(16);
      return run.run(() => {
        const out = { act: window.m.act, gaze: window.m.look.style.transform };
        window.m.cancel('act');
        window.m.act = null;
        return out;
      });
    };
    const u = await run.run(() => window.m.u);
    assert.deepEqual(await at(200), { act: null, gaze: 'translate(0.7px, 0px)' });
    assert.deepEqual(await at(110), { act: null, gaze: 'translate(0.7px, 0px)' });
    assert.equal((await at(12 * u - 0.5)).act, null);
    assert.equal((await at(60)).act, 'excited');
    await run.tick(6900);
    assert.equal((await at(60)).act, null);
    await run.tick(200);
    assert.equal((await at(60)).act, 'excited');
  }));

test('hovering shows the close button and, after 1.1 s, a heart; leaving hides the button 1.6 s later', () =>
  browser.run(lab({ body: SECTION }), async (run) => {
    await start(run, { topSafe: 0, idleSleep: 1e9 });
    const r = await run.run(() => { const b = window.m.hit.getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2]; });
    await run.page.mouse.move(r[0], r[1]);
    await run.run(() => { window.m.cancel('act'); window.m.act = null; });
    const look = () => run.run(() => ({ hover: window.m.root.classList.contains('km-hover'), act: window.m.act }));
    assert.deepEqual(await look(), { hover: true, act: null });
    await run.tick(1100);
    assert.deepEqual(await look(), { hover: true, act: 'love' });
    await run.page.mouse.move(r[0] + 300, r[1] - 200);
    await run.tick(1599);
    assert.equal((await look()).hover, true);
    await run.tick(1);
    assert.equal((await look()).hover, false);
  }));

test('typing in a text field plays the typing pose at most every 1.2 s; password, checkbox and the shy state bring none', () =>
  browser.run(lab({ body: SECTION + '<input id="text" style="position:absolute;top:10px"><textarea id="area" style="position:absolute;top:10px;left:300px"></textarea>' +
    '<input id="pw" type="password" style="position:absolute;top:60px"><input id="box" type="checkbox" style="position:absolute;top:100px">' }), async (run) => {
    await start(run, { topSafe: 0, idleSleep: 1e9 });
    const typed = async (sel, key) => {
      await run.page.focus(sel);
      await run.page.keyboard.press(key);
      await run.settle();
      const act = await run.run(() => window.m.act);
      await run.page.evaluate(() => document.activeElement.blur());
      await run.settle();
      return act;
    };
    assert.equal(await typed('#text', 'a'), 'type');
    await run.run(() => { window.m.cancel('act'); window.m.act = null; });
    await run.tick(1000);
    assert.equal(await typed('#area', 'b'), null);
    await run.tick(300);
    assert.equal(await typed('#area', 'c'), 'type');
    await run.tick(3000);
    assert.equal(await typed('#box', 'Space'), null);
    assert.equal(await typed('#pw', 'x'), null);
  }));

test('a password field with the focus: it covers its eyes, says so at most every 15 s, and uncovers them on blur', () =>
  browser.run(lab({ body: SECTION + '<input id="pw" type="password" style="position:absolute;top:60px">' }), async (run) => {
    await start(run, { topSafe: 0, idleSleep: 1e9 });
    const focus = async () => {
      await run.page.focus('#pw');
      await run.settle();
      return run.run(() => ({ pose: window.m.cur, line: window.m.talking ? window.m.bubble.textContent : '' }));
    };
    const blur = async () => {
      await run.run(() => { document.activeElement.blur(); window.m.hush(); });
      return run.run(() => window.m.cur);
    };
    assert.deepEqual(await focus(), { pose: 'shy', line: 'نگاه نمی' + ZW + 'کنم، قول! 🙈' });
    assert.equal(await blur(), 'idle');
    await run.tick(10000);
    assert.deepEqual(await focus(), { pose: 'shy', line: '' });
    await blur();
    await run.tick(6000);
    assert.equal((await focus()).line, 'نگاه نمی' + ZW + 'کنم، قول! 🙈');
  }));

test('calls to action: a celebration, a copy line, a rule\'s pose and line, an element\'s own pose; a broken rule is ignored', () =>
  browser.run(lab({
    body: SECTION + '<button class="btn-accent" id="go">go</button><button data-copy id="copy">copy</button>' +
      '<button class="buy" id="buy">buy</button><button data-mascot-cta="spin" data-mascot-say="whee" id="own">own</button>' +
      '<a class="plain" id="plain" href="#s">plain</a>'
  }), async (run) => {
    await run.run(() => {
      window.m = window.KavroMascot.init({ topSafe: 0, idleSleep: 1e9,
        ctaRules: [['[[broken', 'sad', 'never'], ['.buy', 'pay', () => 'paid!', { confetti: true, ms: 1500 }]] });
    });
    await run.tick(2500);
    const click = async (sel) => {
      await run.run(() => { window.m.cancel('act'); window.m.act = null; window.m.hush();
        window.m.root.querySelectorAll('.km-bit').forEach((b) => b.remove()); });
      await run.clickAndSettle(sel);
      await run.tick(100);
      return run.run(() => ({ act: window.m.act, line: window.m.talking ? window.m.bubble.textContent : '',
        bits: window.m.root.querySelectorAll('.km-bit').length }));
    };
    const cta = await run.run(() => window.m.lines.cta);
    const go = await click('#go');
    assert.ok(go.act === 'celebrate' && cta.includes(go.line) && go.bits === 26, JSON.stringify(go));
    assert.deepEqual(await click('#copy'), { act: 'celebrate', line: 'کپی شد! حالا بزنش تو دستگاهت', bits: 26 });
    assert.deepEqual(await click('#buy'), { act: 'pay', line: 'paid!', bits: 26 });
    await run.tick(1400);
    assert.equal(await run.run(() => window.m.act), null, 'the rule\'s 1500 ms');
    assert.deepEqual(await click('#own'), { act: 'spin', line: 'whee', bits: 0 });
    assert.deepEqual(await click('#plain'), { act: null, line: '', bits: 0 });
  }));

test('copying cheers, unless a call to action was clicked within 1 s; a success message does not cheer twice', () =>
  browser.run(lab({ body: SECTION + '<button class="btn-accent" id="go">go</button>' }), async (run) => {
    await start(run, { topSafe: 0, idleSleep: 1e9 });
    const bits = () => run.run(() => window.m.root.querySelectorAll('.km-bit').length);
    await run.run(() => document.dispatchEvent(new Event('copy')));
    assert.deepEqual(await run.run(() => [window.m.act, window.m.bubble.textContent]), ['celebrate', 'کپی شد! ✂️']);
    await run.tick(3000);
    await run.clickAndSettle('#go');
    await run.tick(500);
    await run.run(() => document.dispatchEvent(new Event('copy')));
    await run.run(() => window.m.feedback('done'));
    assert.equal(await bits(), 26);
    await run.tick(3000);
    await run.run(() => window.m.feedback('done'));
    assert.equal(await bits(), 18);
  }));
