// An open dialog holds the keyboard and is where its messages are seen and
// heard; the exit-country list keeps the focus through a switch.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, fixtures } = require('./harness');
const { openDialogs } = require('./harness/main_page');

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const PROMPTED = { mqp4_login_prompted: 'true' };
const DEVICES = [{ ip_address: '198.51.100.24', label: 'Office laptop' }, { ip_address: '192.0.2.99', label: '' }];

// A name for the focused element (or "body").
function focused(run) {
  return run.page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    return el.id ? '#' + el.id : `${el.tagName.toLowerCase()}[${el.getAttribute('data-action') || el.type || ''}]`;
  });
}

// The dialogs and the keys that open each from the control named first.
const OPENINGS = [
  { dialog: 'settingsModal', opener: '#topbarMenuBtn', keys: ['Enter', 'Tab', 'Enter'] },
  { dialog: 'loginModal', opener: '#topbarProfileBtn', keys: ['Enter', 'Tab', 'Tab', 'Tab', 'Enter'] },
  { dialog: 'planModal', opener: '.quick-ip', keys: ['Enter'], returnsTo: 'button[open-modal]' },
  { dialog: 'quotaModal', opener: '#heroSwitch', keys: ['Space'] }
];

async function openByKeyboard(run, row) {
  await run.page.focus(row.opener);
  for (const key of row.keys) {
    await run.page.keyboard.press(key);
    await run.settle();
  }
  assert.deepEqual(await openDialogs(run), [row.dialog], `${row.dialog} is open`);
}

test('Tab and Shift+Tab go round inside each dialog, the page behind is inert, and closing returns the focus', () =>
  browser.run({
    state: 'signed-in-disconnected', session: PROMPTED,
    answers: { toggle_connection: { value: { quota_full: true, current_ips: DEVICES } } }
  }, async (run) => {
    for (const row of OPENINGS) {
      for (const close of ['Escape', 'close button']) {
        await openByKeyboard(run, row);
        const opener = row.returnsTo || await run.page.evaluate((sel) => {
          const el = document.querySelector(sel);
          return el.id ? '#' + el.id : sel;
        }, row.opener);
        const controls = await run.page.evaluate((id) => [...document.querySelectorAll(`#${id} button, #${id} input, #${id} select`)]
          .filter((el) => el.getClientRects().length > 0 && !el.disabled).length, row.dialog);
        for (const shift of [false, true]) {
          const reached = new Set();
          for (let i = 0; i < controls + 2; i++) {
            await run.page.keyboard.press(shift ? 'Shift+Tab' : 'Tab');
            const where = await run.page.evaluate((id) => ({
              inside: document.querySelector(`#${id} .modal-box`).contains(document.activeElement),
              name: document.activeElement.outerHTML.slice(0, 160),
              index: [...document.querySelectorAll(`#${id} button, #${id} input, #${id} select`)].indexOf(document.activeElement)
            }), row.dialog);
            assert.ok(where.inside, `${row.dialog}: ${shift ? 'Shift+Tab' : 'Tab'} ${i + 1} left the dialog for ${where.name}`);
            reached.add(where.index);
          }
          assert.equal(reached.size, controls, `${row.dialog}: every control is reached`);
        }
        // Nothing behind the dialog takes a click or a key.
        assert.deepEqual(await run.page.evaluate(() => ['heroSwitch', 'topbarMenuBtn', 'serverNodeCard']
          .filter((id) => !document.getElementById(id).closest('[inert]'))), [], `${row.dialog}: the page behind is inert`);

        if (close === 'Escape') await run.page.keyboard.press('Escape');
        else {
          await run.page.focus(`#${row.dialog} .close-btn`);
          await run.page.keyboard.press('Enter');
        }
        await run.settle();
        assert.deepEqual(await openDialogs(run), [], `${row.dialog} closed by ${close}`);
        assert.equal(await focused(run), opener, `${row.dialog} closed by ${close}: the focus is back on its opener`);
        assert.deepEqual(await run.page.evaluate(() => [...document.querySelectorAll('[inert]')].map((el) => el.id)), [],
          'nothing stays inert');
      }
    }
    // A dialog that opened over another hands the focus back to the one below.
    await openByKeyboard(run, OPENINGS[0]);
    await run.page.focus('#notificationsCheck');
    await run.emit('ip-watch', { status: 'quota_full', current_ips: DEVICES });
    assert.deepEqual((await openDialogs(run)).sort(), ['quotaModal', 'settingsModal']);
    await run.page.keyboard.press('Tab');
    assert.ok(await run.page.evaluate(() => document.querySelector('#quotaModal .modal-box').contains(document.activeElement)),
      'Tab stays in the top dialog');
    await run.page.focus('#quotaModal .close-btn');
    await run.page.keyboard.press('Enter');
    await run.settle();
    assert.deepEqual(await openDialogs(run), ['settingsModal']);
    assert.equal(await focused(run), '#notificationsCheck');
  }));

test('Escape on the sign-in dialog offered at start leaves the focus on the switch', () =>
  browser.run({ state: 'signed-out' }, async (run) => {
    await run.tick(400);
    assert.deepEqual(await openDialogs(run), ['loginModal'], 'the dialog is offered at start');
    assert.equal(await focused(run), '#loginEmailInput');
    await run.page.keyboard.press('Escape');
    await run.settle();
    assert.deepEqual(await openDialogs(run), []);
    assert.equal(await focused(run), '#heroSwitch');
  }));

test('the sign-in offered at start leaves the focus where the person is typing', () =>
  browser.run({ state: 'signed-out' }, async (run) => {
    // The dialog opened from the switch before the offer at start comes;
    // the e-mail typed, Tab, the password begun.
    await run.clickAndSettle('#heroSwitch');
    assert.equal(await focused(run), '#loginEmailInput');
    await run.page.keyboard.type('sara@example.com');
    await run.page.keyboard.press('Tab');
    await run.page.keyboard.type('sec');
    await run.tick(400);
    assert.deepEqual(await openDialogs(run), ['loginModal']);
    await run.page.keyboard.type('ret');
    assert.equal(await focused(run), '#loginPasswordInput');
    assert.deepEqual(await run.page.evaluate(() => ['loginEmailInput', 'loginPasswordInput'].map((id) => document.getElementById(id).value)), ['sara@example.com', 'secret']);
  }));

test('the settings dialog holds the focus through long runs of Tab and Shift+Tab', () =>
  browser.run({ state: 'signed-in-disconnected', session: PROMPTED }, async (run) => {
    await openByKeyboard(run, OPENINGS[0]);
    const inside = () => run.page.evaluate(() => ({
      inside: document.querySelector('#settingsModal .modal-box').contains(document.activeElement),
      name: document.activeElement.outerHTML.slice(0, 120)
    }));
    for (const [key, times] of [['Tab', 16], ['Shift+Tab', 8], ['Tab', 3], ['Shift+Tab', 25]]) {
      for (let i = 1; i <= times; i++) {
        await run.page.keyboard.press(key);
        const where = await inside();
        assert.ok(where.inside, `${key} ${i} of ${times} left the dialog for ${where.name}`);
      }
    }
  }));

test('the mobile number field takes at most 14 characters', () =>
  browser.run({ state: 'signed-out', session: PROMPTED }, async (run) => {
    await run.clickAndSettle('#topbarProfileBtn');
    await run.clickAndSettle('[data-action="phone-login"]');
    await run.page.focus('#phoneLoginInput');
    await run.page.keyboard.type('00989123456789123');
    assert.equal(await run.page.inputValue('#phoneLoginInput'), '00989123456789');
  }));

test('the exit-country list by keyboard: arrows move the focus only, Enter or Space chooses, the focus stays through a switch', () =>
  browser.run({
    state: 'connected',
    answers: { switch_exit_hub: [{ hold: true }, { error: 'The relays refused the switch.' }] }
  }, async (run) => {
    await run.page.focus('#serverNodeCard');
    await run.page.keyboard.press('Enter');
    await run.settle();
    await run.page.keyboard.press('Tab');
    const entry = () => run.page.evaluate(() => {
      const card = document.activeElement.closest('.server-radio-card');
      return card ? card.querySelector('input[name="exitHub"]').value : document.activeElement.id || 'body';
    });
    const switches = async () => (await run.calls('switch_exit_hub')).map((c) => c.args.hub);
    const order = await run.page.evaluate(() => [...document.querySelectorAll('#exitHubList input[name="exitHub"]')]
      .filter((r) => !r.disabled).map((r) => r.value));
    assert.equal(await entry(), 'ovh');
    assert.ok(order.length >= 3, `enough entries to walk: ${order}`);

    // The arrows walk the list round, switching nothing and leaving it open.
    const walk = [['ArrowDown', 1], ['ArrowDown', 2], ['ArrowUp', 1], ['End', order.length - 1], ['ArrowDown', 0],
      ['ArrowUp', order.length - 1], ['Home', 0], ['ArrowRight', 1]];
    for (const [key, at] of walk) {
      await run.page.keyboard.press(key);
      await run.settle();
      assert.equal(await entry(), order[at], `${key} moves the focus to ${order[at]}`);
    }
    assert.deepEqual(await switches(), [], 'no arrow switched the exit');
    assert.equal(await run.page.isVisible('#hubMenu'), true, 'the list stays open');
    assert.equal(await run.page.evaluate(() => document.querySelector('#exitHubList input:checked').value), 'ovh');

    // Enter chooses the focused entry; the focus waits on it during the switch.
    await run.page.keyboard.press('Enter');
    await run.settle();
    assert.deepEqual(await switches(), [order[1]]);
    assert.equal(await entry(), order[1], 'during the switch the focus waits on its target');
    await run.release('switch_exit_hub', { error: 'The relays refused the switch.' });
    assert.equal(await run.page.isVisible('#hubMenu'), true);
    assert.equal(await entry(), 'ovh', 'after a refused switch the focus is on the hub still chosen');

    // Space chooses too; a switch that goes through closes the list and
    // hands the focus to its card.
    await run.page.keyboard.press('ArrowDown');
    await run.page.keyboard.press('Space');
    await run.settle();
    assert.deepEqual(await switches(), [order[1], order[1]]);
    await run.page.keyboard.press('End');
    const last = order[order.length - 1];
    await run.answer('switch_exit_hub', { value: { exit_hub: last } });
    await run.answer('get_app_state', { value: fixtures.variant('connected', { exit_hub: last }) });
    await run.page.keyboard.press('Enter');
    await run.settle();
    assert.equal((await switches()).length, 3);
    assert.equal(await run.page.isVisible('#hubMenu'), false);
    assert.equal(await focused(run), '#serverNodeCard');
  }));

// The toasts shown now, each with whether its middle is on top of the page
// (toasts let the mouse through, so the probe lets them take it for a moment).
function toastsOnTop(run) {
  return run.page.evaluate(() => {
    const stack = document.getElementById('toastStack');
    const toasts = [...stack.querySelectorAll('.toast')];
    stack.style.pointerEvents = 'auto';
    toasts.forEach((t) => { t.style.pointerEvents = 'auto'; });
    const seen = toasts.map((t) => {
      const r = t.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return [t.textContent, !!hit && t.contains(hit)];
    });
    stack.style.pointerEvents = '';
    toasts.forEach((t) => { t.style.pointerEvents = ''; });
    return seen;
  });
}

// The texts a screen reader is given (not ignored) in the accessibility tree.
async function exposedTexts(run) {
  const cdp = await run.page.context().newCDPSession(run.page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  await cdp.detach();
  return nodes.filter((n) => !n.ignored && n.name && n.name.value).map((n) => String(n.name.value));
}

test('a message given while a dialog is open is seen above the backdrop and read from inside the dialog', async () => {
  const sent = 'A test notification was sent. If none appeared, allow KAVRO in the system\'s notification settings.';
  const changed = 'Your IP changed to 203.0.113.9 and is now allowed.';
  const rows = [
    { dialog: 'settingsModal', act: (run) => run.clickAndSettle('#testNotificationBtn'), text: sent },
    { dialog: 'settingsModal', act: (run) => run.clickAndSettle('#settingsModal [data-action="open-logs"]'), text: 'The log folder could not be opened.' },
    { dialog: 'planModal', act: (run) => run.emit('ip-watch', { status: 'registered', ip: '203.0.113.9' }), text: changed },
    { dialog: 'quotaModal', act: (run) => run.emit('ip-watch', { status: 'registered', ip: '203.0.113.9' }), text: changed },
    {
      dialog: 'loginModal', state: 'signed-out', open: false, act: (run) => run.clickAndSettle('#heroSwitch'),
      text: 'Sign in first: the relays only answer IPs registered to an account.'
    }
  ];
  for (const row of rows) {
    await browser.run({
      state: row.state || 'signed-in-disconnected', session: PROMPTED,
      answers: { open_log_dir: { error: 'The log folder could not be opened.' } }
    }, async (run) => {
      if (row.open !== false) await run.run((id) => document.getElementById(id).classList.add('open'), row.dialog);
      await row.act(run);
      assert.deepEqual(await openDialogs(run), [row.dialog]);
      assert.deepEqual(await toastsOnTop(run), [[row.text, true]], `${row.dialog}: the toast is above the backdrop`);
      assert.ok(await run.page.evaluate(([id, text]) => [...document.querySelectorAll(`#${id} .modal-box [aria-live]`)]
        .some((region) => region.textContent === text), [row.dialog, row.text]), `${row.dialog}: a live region of the dialog says it`);
      assert.ok((await exposedTexts(run)).some((t) => t.includes(row.text)), `${row.dialog}: a screen reader is given it`);
    });
  }
});
