// Nothing is cut off or out of reach, in either language: the default view
// at the window's least height, the tray's buttons and route line, the
// device-limit rows, the settings rows; Persian lines keep amounts whole and
// the texts' own words.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, fixtures } = require('./harness');
const { pageScript } = require('./harness/page_script');

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const PROMPTED = { mqp4_login_prompted: 'true' };
const LANGS = ['en', 'fa'];

// The controls of the default pane that are fully in the window now, and
// on top there (not under another element): their indexes.
function controlsInView(run) {
  return run.page.evaluate(() => {
    const controls = [...document.querySelectorAll('#defaultPane button, #defaultPane input, #defaultPane select')]
      .filter((el) => el.getClientRects().length > 0);
    const seen = [];
    controls.forEach((el, i) => {
      const r = el.getBoundingClientRect();
      const inside = r.top >= 44 && r.bottom <= window.innerHeight && r.left >= 0 && r.right <= window.innerWidth;
      const hit = inside && document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (hit && el.contains(hit)) seen.push(i);
    });
    return { count: controls.length, seen };
  });
}

test('at the least window size every control of the default view can be scrolled into view', async () => {
  for (const lang of LANGS) {
    for (const height of [580, 600]) {
      await browser.run({ state: 'expired-blocked', session: PROMPTED, local: { mqp4_lang: lang }, viewport: { width: 380, height } }, async (run) => {
        const reached = new Set();
        let { count, seen } = await controlsInView(run);
        seen.forEach((i) => reached.add(i));
        await run.page.mouse.move(190, 300);
        // The wheel moves the pane the way a person scrolls it; each turn waits
        // until the pane has moved or stands at its end (a pane that cannot
        // scroll never does: the wait fails).
        for (let turn = 0; turn < 20 && reached.size < count; turn++) {
          const before = await run.page.evaluate(() => document.getElementById('defaultPane').scrollTop);
          await run.page.mouse.wheel(0, 150);
          await run.page.waitForFunction((top) => {
            const pane = document.getElementById('defaultPane');
            return pane.scrollTop !== top || pane.scrollTop + pane.clientHeight >= pane.scrollHeight - 1;
          }, before, { timeout: 60000 });
          ({ count, seen } = await controlsInView(run));
          seen.forEach((i) => reached.add(i));
          const atEnd = await run.page.evaluate(() => {
            const pane = document.getElementById('defaultPane');
            return pane.scrollTop + pane.clientHeight >= pane.scrollHeight - 1;
          });
          if (atEnd) break;
        }
        const missed = await run.page.evaluate((got) => [...document.querySelectorAll('#defaultPane button, #defaultPane input, #defaultPane select')]
          .filter((el) => el.getClientRects().length > 0)
          .filter((el, i) => !got.includes(i))
          .map((el) => el.id || el.textContent.trim()), [...reached]);
        assert.deepEqual(missed, [], `${lang} at 380 x ${height}: controls never in view`);
      });
    }
  }
});

test('the tray: the primary button says all of its words, the route value sits at the line\'s end', async () => {
  const report = { avg: 61, hub: 'ovh', jitter: 9, last: 58, level: 'good', loss: 7, mode: 'exit', samples: [52, 60, 71] };
  for (const lang of LANGS) {
    await browser.run({
      page: 'tray.html', viewport: { width: 380, height: 640 }, state: 'expired-blocked', local: { mqp4_lang: lang },
      answers: { get_path_monitor: { value: report } }
    }, async (run) => {
      await run.run(() => window.dispatchEvent(new Event('focus')));
      const got = await run.page.evaluate(() => {
        const button = document.getElementById('renewOrWebBtn');
        const head = document.querySelector('.tp-path-head').getBoundingClientRect();
        const now = document.getElementById('pathNow').getBoundingClientRect();
        const rtl = document.documentElement.dir === 'rtl';
        return {
          cut: button.scrollWidth > button.clientWidth,
          // The distance from the value to the line's end edge.
          gap: Math.round(rtl ? now.left - head.left : head.right - now.right)
        };
      });
      assert.deepEqual(got, { cut: false, gap: 0 }, lang);
    });
  }
});

test('the main page in Persian: the traffic amount stays whole and left to right; the sign-in code box holds only the code', () =>
  browser.run({
    state: 'connected', session: PROMPTED, local: { mqp4_lang: 'fa', mqp4_view_mode: 'advanced' }, viewport: { width: 840, height: 600 },
    answers: { browser_login_start: { hold: true } }
  }, async (run) => {
    // Drawn order: the digits come before (left of) the unit.
    const order = await run.page.evaluate(() => {
      const chip = document.getElementById('bwRemaining');
      const at = (needle) => {
        const walker = document.createTreeWalker(chip, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const i = node.data.indexOf(needle);
          if (i < 0) continue;
          const range = document.createRange();
          range.setStart(node, i);
          range.setEnd(node, i + needle.length);
          return range.getBoundingClientRect().left;
        }
        return null;
      };
      return { text: chip.textContent, digits: at('37.50'), unit: at('GB') };
    });
    assert.equal(order.text, '37.50 GB باقی\u200cمانده');
    assert.ok(order.digits < order.unit, `the amount reads "37.50 GB" left to right: ${JSON.stringify(order)}`);

    await run.run(() => document.getElementById('loginModal').classList.add('open'));
    await run.run(() => document.querySelector('[data-action="google-login"]').click());
    assert.equal(await run.text('#browserLoginCode'), '———');
    assert.equal(await run.text('#browserLoginWait'), 'در حال باز کردن مرورگر…');
  }));

test('dialog rows: the device\'s address keeps its column beside Replace; a settings row keeps its words readable', async () => {
  const devices = [{ ip_address: '198.51.100.24', label: 'Office laptop' }, { ip_address: '2001:db8:85a3::8a2e:370', label: '' }];
  for (const lang of LANGS) {
    await browser.run({ state: 'signed-in-disconnected', session: PROMPTED, local: { mqp4_lang: lang }, viewport: { width: 380, height: 720 } }, async (run) => {
      await run.emit('ip-watch', { status: 'quota_full', current_ips: devices });
      const rows = await run.page.evaluate(() => [...document.querySelectorAll('#replaceableIpList .ip-replace-row')].map((row) => {
        const ip = row.querySelector('.dev-ip');
        const a = ip.getBoundingClientRect();
        const b = row.querySelector('button').getBoundingClientRect();
        const box = row.getBoundingClientRect();
        return { ip: ip.textContent, apart: a.right <= b.left || a.left >= b.right || a.bottom <= b.top || a.top >= b.bottom,
          whole: ip.scrollWidth <= ip.clientWidth + 0.5, inside: a.left >= box.left && a.right <= box.right };
      }));
      for (const row of rows) assert.deepEqual(row, { ip: row.ip, apart: true, whole: true, inside: true }, `${lang}: ${row.ip}`);
      await run.page.keyboard.press('Escape');

      await run.run(() => document.getElementById('settingsModal').classList.add('open'));
      const lines = await run.page.evaluate(() => [...document.querySelectorAll('#settingsModal .setting-desc')]
        .filter((d) => d.getClientRects().length > 0)
        .map((d) => [d.closest('.setting-row').querySelector('.setting-title').textContent,
          Math.round(d.getBoundingClientRect().height / parseFloat(getComputedStyle(d).lineHeight))]));
      for (const [title, count] of lines) assert.ok(count <= 3, `${lang}: "${title}" runs to ${count} lines`);
    });
  }
});

test('Persian texts use the tables\' own words, with their non-joiners', () => {
  const main = pageScript('js/app.js', ['i18n']).i18n.fa;
  const tray = pageScript('js/tray.js', ['TEXT']).TEXT.fa;
  const table = [
    [main.vpn_on_watch, 'VPN KAVRO (وایرگارد) روشن شد. تا وقتی روشن است به DNS نیازی نیست؛ برای استفاده دوباره از DNS، VPN را خاموش کنید.'],
    [main.rank_next, 'رتبه بعد: {name} · {invites}/{goal} دعوت'],
    [tray.rank, 'رتبه شما'],
    [tray.open_dashboard, 'باز کردن برنامه کامل']
  ];
  for (const [got, want] of table) assert.equal(got, want);
});

// The native side speaks in English sentences: in the Persian page such a
// message keeps its own direction (its full stop at its end), and a Persian
// one stays right to left.
test('a toast takes its direction from its own words', async () => {
  const english = 'The log folder could not be opened.';
  await browser.run({
    state: 'signed-in-disconnected', session: PROMPTED, local: { mqp4_lang: 'fa' },
    answers: { open_log_dir: { error: english } }
  }, async (run) => {
    await run.run(() => document.getElementById('settingsModal').classList.add('open'));
    await run.clickAndSettle('#settingsModal [data-action="open-logs"]');
    await run.emit('ip-watch', { status: 'registered', ip: '203.0.113.9' });
    const seen = await run.page.evaluate(() => [...document.querySelectorAll('#toastStack .toast')]
      .map((t) => [t.textContent, getComputedStyle(t).direction]));
    assert.equal(seen.length, 2, JSON.stringify(seen));
    assert.deepEqual(seen[0], [english, 'ltr']);
    assert.equal(seen[1][1], 'rtl', `a Persian message: ${seen[1][0]}`);
  });
});

test('a long e-mail: the account menu stays in the window, its items whole, the address shortened with its tooltip', async () => {
  const email = 'someone.with.a.rather.long.address.for.testing.the.menu@mail.example.com';
  for (const lang of LANGS) {
    await browser.run({
      state: fixtures.variant('signed-in-disconnected', { user_email: email }), session: PROMPTED, local: { mqp4_lang: lang }
    }, async (run) => {
      await run.clickAndSettle('#topbarProfileBtn');
      await run.animationsDone('#profileMenu');
      const got = await run.page.evaluate(() => {
        const menu = document.getElementById('profileMenu').getBoundingClientRect();
        const cut = [...document.querySelectorAll('#profileMenu .menu-item')].filter((el) => el.getClientRects().length)
          .filter((el) => el.scrollWidth > el.clientWidth + 1 || [...el.children].some((c) => c.scrollWidth > c.clientWidth + 1))
          .map((el) => el.textContent);
        const line = document.getElementById('menuUserEmail');
        return {
          inside: menu.left >= 0 && menu.right <= window.innerWidth,
          cut,
          shortened: line.scrollWidth > line.clientWidth && getComputedStyle(line).textOverflow === 'ellipsis',
          tooltip: line.title
        };
      });
      assert.deepEqual(got, { inside: true, cut: [], shortened: true, tooltip: email }, lang);
    });
  }
});

// The number of lines the text of an element runs to.
const LINES = `(el) => {
  const range = document.createRange();
  range.selectNodeContents(el);
  return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
}`;

test('rows and cards keep their words: Replace on one line, an IP row\'s address and time left, the DNS on Disconnect card', async () => {
  const devices = [{ ip_address: '2001:db8:85a3::8a2e:370', label: 'Office laptop' }];
  const ips = [{ ip: '198.51.100.24', label: 'A laptop with a rather long name on the desk', is_current: false, is_expired: false, is_locked: false, remaining_seconds: 5400 }];
  for (const lang of LANGS) {
    await browser.run({
      state: fixtures.variant('connected', { ips }), session: PROMPTED, local: { mqp4_lang: lang, mqp4_view_mode: 'advanced' },
      viewport: { width: 840, height: 720 }
    }, async (run) => {
      const got = await run.page.evaluate((lines) => {
        const count = eval(lines); // eslint-disable-line no-eval
        const row = document.querySelector('#advIpsCard .ip-row');
        const addr = row.querySelector('.ip-row-addr');
        const label = row.querySelector('.ip-row-label');
        const time = row.querySelector('.ip-row-time');
        const start = (el) => {
          const range = document.createRange();
          range.selectNodeContents(el);
          const r = range.getBoundingClientRect();
          return Math.round(document.documentElement.dir === 'rtl' ? r.right : r.left);
        };
        return {
          aligned: Math.abs(start(addr) - start(label)) <= 1,
          timeWhole: !!time && time.scrollWidth <= time.clientWidth + 0.5 && time.getBoundingClientRect().width > 0,
          guardLines: count(document.getElementById('advDnsBackupText'))
        };
      }, LINES);
      assert.deepEqual(got, { aligned: true, timeWhole: true, guardLines: got.guardLines }, lang);
      assert.ok(got.guardLines <= 2, `${lang}: DNS on Disconnect runs to ${got.guardLines} lines`);
    });
    await browser.run({ state: 'signed-in-disconnected', session: PROMPTED, local: { mqp4_lang: lang } }, async (run) => {
      await run.emit('ip-watch', { status: 'quota_full', current_ips: devices });
      const lines = await run.page.evaluate((f) => eval(f)(document.querySelector('#replaceableIpList button')), LINES); // eslint-disable-line no-eval
      assert.equal(lines, 1, `${lang}: Replace with this device runs to ${lines} lines`);
    });
  }
});

test('device rows in both languages: the address starts where the label does, a long label keeps its beginning', async () => {
  const devices = [
    { ip_address: '198.51.100.24', label: 'Office laptop' },
    { ip_address: '2001:db8:85a3::8a2e:370', label: 'لپ‌تاپ خانه' },
    { ip_address: '192.0.2.99', label: '' }
  ];
  const long = 'Office laptop with a rather long name on the desk by the window';
  const ips = [
    { ip: '198.51.100.24', label: long, is_current: false, is_expired: false, is_locked: false, remaining_seconds: 5400 },
    { ip: '203.0.113.7', label: 'لپ‌تاپ خانه با نامی بسیار بلند که در یک خط جا نمی‌شود', is_current: true, is_expired: false, is_locked: false, remaining_seconds: null }
  ];
  // The x of the start edge of an element's text, in the page's direction.
  const START = `(el, rtl) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    const rects = [...range.getClientRects()].filter((r) => r.width > 0);
    return Math.round(rtl ? Math.max(...rects.map((r) => r.right)) : Math.min(...rects.map((r) => r.left)));
  }`;
  for (const lang of LANGS) {
    await browser.run({ state: 'signed-in-disconnected', session: PROMPTED, local: { mqp4_lang: lang } }, async (run) => {
      await run.emit('ip-watch', { status: 'quota_full', current_ips: devices });
      const rows = await run.page.evaluate(([start, rtl]) => [...document.querySelectorAll('#replaceableIpList .ip-replace-row')]
        .map((row) => [eval(start)(row.querySelector('.dev-label'), rtl), eval(start)(row.querySelector('.dev-ip'), rtl)]), // eslint-disable-line no-eval
      [START, lang === 'fa']);
      assert.equal(rows.length, devices.length);
      for (const [i, [label, address]] of rows.entries()) assert.equal(address, label, `${lang}: device ${i}'s address under its label's start`);
    });
    await browser.run({
      state: fixtures.variant('connected', { ips }), session: PROMPTED, local: { mqp4_lang: lang }, viewport: { width: 380, height: 720 }
    }, async (run) => {
      await run.run(() => document.getElementById('planModal').classList.add('open'));
      const names = await run.page.evaluate(() => [...document.querySelectorAll('#planModal .ip-row-name')].map((name) => {
        // The first letter of the label is inside the box that shows it.
        const box = name.getBoundingClientRect();
        const walker = document.createTreeWalker(name, NodeFilter.SHOW_TEXT);
        const node = walker.nextNode();
        const range = document.createRange();
        range.setStart(node, 0);
        range.setEnd(node, 1);
        const first = range.getBoundingClientRect();
        return { shortened: name.scrollWidth > name.clientWidth, firstShown: first.left >= box.left - 0.5 && first.right <= box.right + 0.5 };
      }));
      assert.deepEqual(names, ips.map(() => ({ shortened: true, firstShown: true })), lang);
    });
  }
});

test('the top bar\'s tooltips: shown on hover, gone while their menu is open, never an old account', async () => {
  const email = 'someone.with.a.rather.long.address@mail.example.com';
  const tip = (run, id) => run.page.evaluate((tipId) => {
    const el = document.getElementById(tipId);
    return el ? [getComputedStyle(el).opacity, el.textContent] : null;
  }, id);
  // Whether the first line of the open menu is on top at its middle.
  const firstLineOnTop = (run, selector) => run.page.evaluate((sel) => {
    const line = document.querySelector(sel);
    const r = line.getBoundingClientRect();
    return line.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
  }, selector);
  const hover = async (run, selector) => {
    const box = await run.page.locator(selector).boundingBox();
    await run.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await run.animationsDone('.app-topbar');
  };
  for (const lang of LANGS) {
    await browser.run({
      state: fixtures.variant('signed-in-disconnected', { user_email: email }), session: PROMPTED, local: { mqp4_lang: lang }
    }, async (run) => {
      assert.deepEqual(await run.page.evaluate(() => [...document.querySelectorAll('.app-topbar [title]')].map((el) => el.id)), [],
        `${lang}: no tooltip of the window in the top bar`);
      const table = [
        ['#topbarProfileBtn', 'topbarProfileTip', email, '#menuUserName'],
        ['#topbarMenuBtn', 'topbarMenuTip', 'Options', '#kebabMenu .menu-item']
      ];
      for (const [button, id, text, firstLine] of table) {
        await hover(run, button);
        assert.deepEqual(await tip(run, id), ['1', text], `${lang} ${button}: shown on hover`);
        await run.clickAndSettle(button);
        await run.animationsDone('.popover-menu');
        assert.equal((await tip(run, id))[0], '0', `${lang} ${button}: gone while the menu is open`);
        assert.equal(await firstLineOnTop(run, firstLine), true, `${lang} ${button}: the menu's first line is in view`);
        await run.page.keyboard.press('Escape');
        await run.settle();
      }

      // Signing out from the menu with the pointer back on the account
      // button: the tooltip does not show the address that left.
      await run.clickAndSettle('#topbarProfileBtn');
      await run.answer('get_app_state', { value: fixtures.load('signed-out') });
      await run.clickAndSettle('#menuLogoutBtn');
      await hover(run, '#topbarProfileBtn');
      const after = await tip(run, 'topbarProfileTip');
      assert.equal(after[0], '0', `${lang}: "Sign In" is whole, so no tooltip`);
      assert.notEqual(after[1], email, `${lang}: the old address is gone`);
    });
  }
});

test('the switch\'s tooltip shows on hover and stays under an open dialog; EXPIRED is red as in the tray', async () => {
  await browser.run({ state: 'signed-out', session: PROMPTED }, async (run) => {
    assert.equal(await run.page.getAttribute('#heroSwitch', 'title'), null, 'no tooltip of the window');
    const box = await run.page.locator('#heroSwitch').boundingBox();
    await run.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await run.animationsDone('.hero-switch-area');
    assert.equal(await run.page.evaluate(() => getComputedStyle(document.getElementById('heroSwitchTip')).opacity), '1', 'shown on hover');
    await run.run(() => document.getElementById('loginModal').classList.add('open'));
    const onTop = await run.page.evaluate(() => {
      const r = document.getElementById('heroSwitchTip').getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return hit && hit.id === 'heroSwitchTip';
    });
    assert.equal(onTop, false, 'the open dialog covers the tooltip');
  });
  const colours = {};
  await browser.run({ state: 'expired-blocked', session: PROMPTED }, async (run) => {
    colours.main = await run.page.evaluate(() => getComputedStyle(document.getElementById('topbarPlanBadge')).color);
    colours.dialog = await run.page.evaluate(() => getComputedStyle(document.getElementById('planModalBadge')).color);
  });
  await browser.run({ page: 'tray.html', viewport: { width: 380, height: 640 }, state: 'expired-blocked' }, async (run) => {
    colours.tray = await run.page.evaluate(() => getComputedStyle(document.getElementById('planPill')).color);
  });
  assert.deepEqual(colours, { main: colours.tray, dialog: colours.tray, tray: 'rgb(248, 113, 113)' });
});

test('the address row is as tall as its items need, in both languages, whatever the pill says', async () => {
  // The row's height is set by rule (so that the pill's pulse lays out the
  // row alone); it must stay what the items would take by themselves.
  for (const lang of LANGS) {
    for (const state of ['connected', 'signed-out']) {
      await browser.run({ state, session: PROMPTED, local: { mqp4_lang: lang } }, async (run) => {
        const sizes = await run.page.evaluate(() => {
          const row = document.querySelector('.quick-ip');
          const set = row.getBoundingClientRect().height;
          row.style.contain = 'none';
          row.style.height = 'auto';
          const natural = row.getBoundingClientRect().height;
          return { set, natural };
        });
        assert.ok(Math.abs(sizes.set - sizes.natural) < 0.05, `${lang} ${state}: ${JSON.stringify(sizes)}`);
      });
    }
  }
});
