// The tray pop-up's page: what it shows for a view, the one notice, the
// switch, fitting the window to the card, the language, the route chart, its
// buttons and timers.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, fixtures, ORIGIN } = require('./harness');
const { ISOLATES } = require('./harness/main_page');

const TRAY = { page: 'tray.html', viewport: { width: 380, height: 640 } };
const PANEL = 'https://panel.kavro.example';
const TICKETS = 'https://panel.kavro.example#sec-tickets';

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

// Everything the card shows, isolates removed: hidden parts are null.
function card(run) {
  return run.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (id) => !$(id).hidden;
    return {
      title: $('trayStateTitle').textContent,
      sub: $('trayStateSub').textContent,
      on: $('trayHeroSwitch').classList.contains('on'),
      busy: $('trayHeroSwitch').classList.contains('busy'),
      ping: $('trayPingText').textContent,
      ip: $('trayPublicIp').textContent,
      badge: [$('ipSyncBadge').className, $('ipSyncText').textContent],
      pill: shown('planPill') ? [$('planPill').className, $('planPill').textContent] : null,
      primary: $('footerBtnText').textContent,
      server: $('exitName').textContent,
      badgeIcon: !!$('exitName').querySelector('.hub-ico > svg'),
      rank: shown('trayRankRow') ? [$('trayRank').textContent, $('trayRank').getAttribute('data-rank')] : null,
      update: shown('trayUpdate') ? $('trayUpdate').textContent : null,
      notice: shown('trayNotice') ? [$('trayNotice').className, $('trayNotice').textContent] : null,
      path: shown('trayPath')
    };
  }).then((c) => ({ ...c, sub: c.sub.replace(ISOLATES, ''), pill: c.pill && [c.pill[0], c.pill[1].replace(ISOLATES, '')] }));
}

// Renders `view` the way the page gets a new one: a window focus.
async function show(run, view) {
  await run.answer('get_app_state', { value: view });
  await run.run(() => window.dispatchEvent(new Event('focus')));
}

const NOTICE_FAILOVER = { kind: 'failover', path: 'ovh', standin: 'smart-fr', message: 'مسیر فرانسه ناپایدار است.' };
const NOTICE_UNSTABLE = { kind: 'unstable', path: 'hetzner', standin: '', message: '' };

test('the card for each view, in both languages', async () => {
  const v = fixtures.variant;
  const signedOut = {
    title: 'DISCONNECTED', sub: 'Sign in to connect', on: false, busy: false, ping: '41 ms', ip: '203.0.113.7',
    badge: ['state-pill warn', 'Not allowed'], pill: null, primary: 'Open Full App', server: '—', badgeIcon: false,
    rank: null, update: null, notice: null, path: false
  };
  const cases = {
    en: [
      ['signed out', fixtures.load('signed-out'), signedOut],
      ['signed out, still on the relays, an update on offer',
        v('signed-out', { connected: true, update: fixtures.load('connected').update }),
        { ...signedOut, title: 'CONNECTED', on: true, update: 'Version 0.1.28 is available. Download ↗' }],
      ['signed in, disconnected', fixtures.load('signed-in-disconnected'), {
        title: 'DISCONNECTED', sub: 'System DNS: 192.168.1.1', on: false, busy: false, ping: '41 ms', ip: '203.0.113.7',
        badge: ['state-pill warn', 'Not allowed'], pill: ['tp-pill', 'TRIAL · 5d'], primary: 'Open Full App',
        server: 'Finland', badgeIcon: true, rank: ['Friend', '1'], update: null, notice: null, path: false
      }],
      ['connected', fixtures.load('connected'), {
        title: 'CONNECTED', sub: 'KAVRO DNS active', on: true, busy: false, ping: '38 ms', ip: '203.0.113.7',
        badge: ['state-pill on', 'Allowed'], pill: ['tp-pill', 'PRO · 23d'], primary: 'Open Full App',
        server: 'France 1', badgeIcon: true, rank: ['Close Friend', '2'], update: 'Version 0.1.28 is available. Download ↗',
        notice: ['tp-notice', 'The Turkey route is unstable. You are on France 1 for now.'], path: false
      }],
      ['expired and blocked', fixtures.load('expired-blocked'), {
        title: 'DISCONNECTED', sub: 'System DNS: from your network (DHCP)', on: false, busy: false, ping: '-- ms',
        ip: '203.0.113.7', badge: ['state-pill warn', 'Not allowed'], pill: ['tp-pill expired', 'EXPIRED'],
        primary: 'Renew in the Web Panel', server: 'Turkey 2', badgeIcon: true, rank: null, update: null,
        notice: ['tp-notice danger', 'Your traffic limit for this period is used up, so your IPs are blocked.'], path: false
      }]
    ],
    fa: [
      ['connected', fixtures.load('connected'), {
        title: 'متصل', sub: 'دی‌ان‌اس KAVRO فعال است', on: true, busy: false, ping: '38 ms', ip: '203.0.113.7',
        badge: ['state-pill on', 'مجاز'], pill: ['tp-pill', 'PRO · 23 روز'], primary: 'باز کردن برنامه کامل',
        server: 'فرانسه ۱', badgeIcon: true, rank: ['دوست نزدیک', '2'], update: 'نسخه 0.1.28 آماده است. دریافت ↗',
        notice: ['tp-notice', 'مسیر ترکیه ناپایدار است. فعلاً از مسیر فرانسه ۱ متصل هستید.'], path: false
      }],
      ['signed in, disconnected', fixtures.load('signed-in-disconnected'), {
        title: 'غیرفعال', sub: 'دی‌ان‌اس سیستم: 192.168.1.1', on: false, busy: false, ping: '41 ms', ip: '203.0.113.7',
        badge: ['state-pill warn', 'ثبت نشده'], pill: ['tp-pill', 'آزمایشی · 5 روز'], primary: 'باز کردن برنامه کامل',
        server: 'فنلاند', badgeIcon: true, rank: ['دوست', '1'], update: null, notice: null, path: false
      }]
    ]
  };
  for (const [lang, rows] of Object.entries(cases)) {
    await browser.run({ ...TRAY, local: { mqp4_lang: lang } }, async (run) => {
      for (const [name, view, expected] of rows) {
        await show(run, view);
        assert.deepEqual(await card(run), expected, `${lang}: ${name}`);
      }
    });
  }
});

test('the plan pill, the rank chip, the address and the hub names at their edges', () =>
  browser.run({ ...TRAY, local: { mqp4_lang: 'en' } }, async (run) => {
    const base = fixtures.load('signed-in-disconnected');
    const plan = (changes) => ({ ...base.plan, ...changes });
    const table = [
      [{ plan: plan({ is_paid: true, remaining_days: 999 }) }, 'pill', ['tp-pill', 'PRO']],
      [{ plan: plan({ remaining_days: null }) }, 'pill', ['tp-pill', 'TRIAL']],
      [{ plan: plan({ remaining_days: 1200 }) }, 'pill', ['tp-pill', 'TRIAL']],
      [{ plan: null }, 'pill', null],
      [{ rank: { ...base.rank, rank: 7 } }, 'rank', ['Legend', '4']],
      [{ rank: { ...base.rank, rank: 'gold' } }, 'rank', ['Guest', '0']],
      [{ rank: { ...base.rank, rank: -2 } }, 'rank', ['Guest', '0']],
      [{ rank: null }, 'rank', null],
      [{ public_ip: '' }, 'badge', ['state-pill', '—']],
      [{ public_ip: '' }, 'ip', '—'],
      [{ ip_synced: true }, 'badge', ['state-pill on', 'Allowed']],
      [{ exit_hub: 'turkey7' }, 'server', 'Turkey 7'],
      [{ exit_hub: 'ovh5' }, 'server', 'France 5'],
      [{ exit_hub: 'nowhere' }, 'server', 'nowhere'],
      [{ exit_hub: 'nl', exit_hubs: [{ ...base.exit_hubs[0], id: 'nl', title: 'Amsterdam' }] }, 'server', 'Amsterdam']
    ];
    for (const [changes, field, expected] of table) {
      await show(run, { ...base, ...changes });
      assert.deepEqual((await card(run))[field], expected, JSON.stringify(changes));
    }
    // The numbered hubs borrow a country's badge; others have none.
    const badges = [['turkey7', true], ['ovh5', true], ['nowhere', false], ['smart-free', true]];
    for (const [hub, icon] of badges) {
      await show(run, { ...base, exit_hub: hub });
      assert.equal((await card(run)).badgeIcon, icon, hub);
    }
    await run.page.evaluate(() => localStorage.setItem('mqp4_lang', 'fa'));
    await show(run, { ...base, exit_hub: 'turkey7' });
    assert.equal((await card(run)).server, 'ترکیه ۷');
    // Isolated, the days read in Persian order after a Latin plan name.
    await show(run, fixtures.load('connected'));
    assert.equal(await run.text('#planPill'), 'PRO · \u206823 روز\u2069');
  }));

test('one notice at most: the first rule that applies chooses it', async () => {
  const base = fixtures.variant('connected', { notices: [NOTICE_FAILOVER, NOTICE_UNSTABLE] });
  const blocked = { ...base.bandwidth, blocked: true };
  const expired = { ...base.plan, is_expired: true };
  const table = [
    ['en', { logged_in: false, bandwidth: blocked, behind_vpn: true }, null],
    ['en', { bandwidth: blocked, plan: expired, behind_vpn: true },
      ['tp-notice danger', 'Your traffic limit for this period is used up, so your IPs are blocked.']],
    ['en', { plan: expired, behind_vpn: true }, ['tp-notice danger', 'Your plan has expired.']],
    ['en', { behind_vpn: true }, ['tp-notice', 'You are on the KAVRO VPN (WireGuard). Turn it off to use DNS.']],
    ['en', {}, ['tp-notice', 'The France 1 route is unstable. You are on Smart France for now.']],
    ['en', { notices: [NOTICE_UNSTABLE] }, ['tp-notice', 'The Finland route is unstable and is being looked at.']],
    ['en', { notices: [] }, null],
    ['fa', {}, ['tp-notice', 'مسیر فرانسه ناپایدار است.']],
    // A notice the service sent without words gets the page's own.
    ['fa', { notices: [{ ...NOTICE_FAILOVER, message: '' }] }, ['tp-notice', 'مسیر فرانسه ۱ ناپایدار است. فعلاً از مسیر Smart France متصل هستید.']],
    ['fa', { notices: [NOTICE_UNSTABLE] }, ['tp-notice', 'مسیر فنلاند ناپایدار است و در حال بررسی است.']]
  ];
  for (const lang of ['en', 'fa']) {
    await browser.run({ ...TRAY, local: { mqp4_lang: lang } }, async (run) => {
      for (const [l, changes, expected] of table.filter((row) => row[0] === lang)) {
        await show(run, { ...base, ...changes });
        assert.deepEqual((await card(run)).notice, expected, `${l} ${JSON.stringify(changes)}`);
      }
    });
  }
});

test('the switch: signed out and off it only brings the main window forward', async () => {
  const table = [
    ['signed out, off', fixtures.load('signed-out'), [], 1],
    ['signed out, still on the relays', fixtures.variant('signed-out', { connected: true }), [{ enable: false }], 0]
  ];
  for (const [name, view, toggles, shows] of table) {
    await browser.run({ ...TRAY, state: view }, async (run) => {
      await run.clickAndSettle('#trayHeroSwitch');
      assert.deepEqual((await run.calls('toggle_connection')).map((c) => c.args), toggles, name);
      assert.equal((await run.calls('show_main_window')).length, shows, name);
    });
  }
});

test('connecting: busy until the view is read back; clicks and refreshes meanwhile do nothing', () =>
  browser.run({ ...TRAY, state: 'signed-in-disconnected', answers: { toggle_connection: { hold: true } } }, async (run) => {
    await run.clickAndSettle('#trayHeroSwitch');
    const reads = (await run.calls('get_app_state')).length;
    assert.deepEqual(await card(run).then((c) => [c.on, c.busy, c.sub]), [false, true, 'Checking your IP with the relays…']);
    await run.clickAndSettle('#trayHeroSwitch');
    await run.run(() => window.dispatchEvent(new Event('focus')));
    await run.tick(10000);
    assert.equal((await run.calls('toggle_connection')).length, 1, 'a second click is ignored');
    assert.equal((await run.calls('get_app_state')).length, reads, 'no rendering while busy');
    assert.deepEqual(await card(run).then((c) => [c.busy, c.sub]), [true, 'Checking your IP with the relays…']);

    await run.answer('get_app_state', { value: fixtures.variant('signed-in-disconnected', { connected: true }) });
    await run.release('toggle_connection', { value: { connected: true, ip_synced: true, replaced_ip: null, message: 'ok' } });
    assert.deepEqual((await run.calls('toggle_connection')).map((c) => c.args), [{ enable: true }]);
    assert.deepEqual(await card(run).then((c) => [c.on, c.busy, c.title, c.sub]), [true, false, 'CONNECTED', 'KAVRO DNS active']);
    assert.equal(await run.page.getAttribute('#trayHeroSwitch', 'aria-checked'), 'true');
  }));

test('disconnecting names the DNS the system gets back', async () => {
  const table = [
    [['8.8.8.8', '1.1.1.1'], 'Setting your DNS to 8.8.8.8, 1.1.1.1…'],
    [[], 'Setting your DNS to from your network (DHCP)…']
  ];
  for (const [servers, line] of table) {
    await browser.run({ ...TRAY, state: fixtures.variant('connected', { disconnect_dns: servers }), answers: { toggle_connection: { hold: true } } }, async (run) => {
      await run.clickAndSettle('#trayHeroSwitch');
      assert.deepEqual(await card(run).then((c) => [c.on, c.busy, c.sub]), [true, true, line]);
      assert.deepEqual((await run.calls('toggle_connection')).map((c) => c.args), [{ enable: false }]);
      assert.equal(await run.page.evaluate(() => /\u2066.*\u2069/.test(document.getElementById('trayStateSub').textContent)), servers.length > 0);
    });
  }
});

test('a refused or failed connect: the fresh view places the switch, the reason stands until the next rendering', async () => {
  const table = [
    ['device limit', { value: { quota_full: true, current_ips: [], new_ip: '203.0.113.7' } }, 'Device limit reached: open the dashboard', 1],
    ['failure', { error: 'Could not reach the KAVRO servers.' }, 'Could not reach the KAVRO servers.', 0]
  ];
  for (const [name, reply, line, shows] of table) {
    await browser.run({ ...TRAY, state: 'signed-in-disconnected', answers: { toggle_connection: reply } }, async (run) => {
      await run.clickAndSettle('#trayHeroSwitch');
      assert.deepEqual(await card(run).then((c) => [c.on, c.busy, c.title, c.sub]), [false, false, 'DISCONNECTED', line], name);
      assert.equal((await run.calls('show_main_window')).length, shows, name);
      await run.tick(10000);
      assert.equal((await card(run)).sub, 'System DNS: 192.168.1.1', `${name}: the next refresh puts the normal line back`);
    });
  }
});

test('the window is fitted to the card, and told only when its height changes', () =>
  browser.run({ ...TRAY, state: 'signed-in-disconnected', answers: { set_tray_height: [{ value: null }, { error: 'resize failed' }] } }, async (run) => {
    const cardHeight = () => run.page.evaluate(() => Math.ceil(document.getElementById('trayCard').getBoundingClientRect().height));
    const heights = async () => (await run.calls('set_tray_height')).map((c) => c.args.height);
    assert.deepEqual(await heights(), [await cardHeight()]);

    await show(run, fixtures.load('signed-in-disconnected'));
    await run.tick(10000);
    assert.deepEqual(await heights(), [await cardHeight()], 'the same height is not sent again');

    // A notice makes the card taller; the resize fails.
    await show(run, fixtures.variant('signed-in-disconnected', { behind_vpn: true }));
    const taller = await cardHeight();
    assert.equal((await heights()).length, 2);
    assert.equal((await heights())[1], taller);
    await show(run, fixtures.variant('signed-in-disconnected', { behind_vpn: true }));
    assert.equal((await heights()).length, 2, 'a failed height is not sent again');

    await show(run, fixtures.load('signed-in-disconnected'));
    assert.deepEqual((await heights()).slice(2), [await cardHeight()], 'a different one is');
    // The page never scrolls: the window shows the card alone.
    assert.deepEqual(await run.page.evaluate(() => [document.documentElement.scrollHeight, window.innerHeight]), [640, 640]);
  }));

test("the main window's language reaches the pop-up at once through the storage event", () =>
  browser.run({ ...TRAY, state: 'connected' }, async (run) => {
    const look = () => run.page.evaluate(() => ({
      dir: document.documentElement.dir,
      lang: document.documentElement.lang,
      labels: [...document.querySelectorAll('[data-t]')].map((el) => el.textContent),
      head: getComputedStyle(document.querySelector('.tp-head')).direction,
      ip: getComputedStyle(document.getElementById('trayPublicIp')).direction,
      stats: getComputedStyle(document.querySelector('.tp-path-stats')).direction,
      chart: getComputedStyle(document.getElementById('pathSpark')).direction,
      switchDir: getComputedStyle(document.getElementById('trayHeroSwitch')).direction
    }));
    assert.deepEqual(await look(), {
      dir: 'ltr', lang: 'en', labels: ['Server', 'Change', 'Current IP', 'Your rank', 'Support Ticket'],
      head: 'ltr', ip: 'ltr', stats: 'ltr', chart: 'ltr', switchDir: 'ltr'
    });
    // The main window, another page of the same storage, changes the language;
    // the tray page hears of it by a storage event.
    await run.page.evaluate(() => {
      window.storageSeen = new Promise((resolve) => window.addEventListener('storage', resolve, { once: true }));
    });
    const main = await run.page.context().newPage();
    await main.goto(`${ORIGIN}/__storage__`);
    await main.evaluate(() => localStorage.setItem('mqp4_lang', 'fa'));
    await main.close();
    await run.page.evaluate(() => window.storageSeen.then(() => null));
    await run.settle();
    assert.deepEqual(await look(), {
      dir: 'rtl', lang: 'fa', labels: ['سرور خروجی', 'تغییر', 'آی‌پی فعلی', 'رتبه شما', 'تیکت پشتیبانی'],
      head: 'ltr', ip: 'ltr', stats: 'ltr', chart: 'ltr', switchDir: 'ltr'
    });
    assert.deepEqual(await card(run).then((c) => [c.title, c.server]), ['متصل', 'فرانسه ۱']);
  }));

// The route chart's children: [tag, class, numbers of its geometry].
function chart(run) {
  return run.page.evaluate(() => [...document.getElementById('pathSpark').children].map((el) => {
    const numbers = (names) => names.map((n) => Number(Number(el.getAttribute(n)).toFixed(1)));
    const geometry = el.tagName === 'line' ? numbers(['x1', 'y1', 'x2', 'y2'])
      : el.tagName === 'circle' ? numbers(['cx', 'cy', 'r']) : el.getAttribute('points');
    return [el.tagName, el.getAttribute('class'), geometry];
  }));
}

function pathBox(run) {
  return run.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      label: $('pathLabel').textContent,
      dot: $('pathDot').className,
      now: $('pathNow').textContent,
      stats: [$('pathAvg').textContent, $('pathJitter').textContent, $('pathLoss').textContent],
      title: $('trayPath').title
    };
  });
}

test('the route chart: labels, figures and the drawing', () =>
  browser.run({ ...TRAY, state: 'connected' }, async (run) => {
    const report = { mode: 'exit', hub: 'smart-fr', level: 'good', last: 30, avg: 20, jitter: 4.5, loss: 25, samples: [10, null, 20, 30] };
    const table = [
      [report, {
        label: 'Relay ↔ Smart France', dot: 'tp-path-dot good', now: '30 ms', stats: ['avg 20ms', 'jitter 4.5ms', 'loss 25%'],
        title: 'Round trip from our relays to Smart France, measured every minute (last 30 minutes)'
      }, [
        ['line', 'base', [0, 39.5, 300, 39.5]],
        // A run of one answered sample is a dot; a lost one a tick up from the bottom.
        ['circle', 'area', [269, 28.5, 1.5]],
        ['line', 'lost', [279.3, 40, 279.3, 30]],
        ['polygon', 'area', '289.7,40.0 289.7,20.0 300.0,11.5 300.0,40.0'],
        ['polyline', 'line', '289.7,20.0 300.0,11.5']
      ]],
      // The scale's top is 1.6 times the average when that is the largest.
      [{ ...report, mode: 'relay', hub: null, level: 'unknown', avg: 60, samples: [40, 80] }, {
        label: 'Ping to relay', dot: 'tp-path-dot unknown', now: '30 ms', stats: ['avg 60ms', 'jitter 4.5ms', 'loss 25%'], title: ''
      }, [
        ['line', 'base', [0, 39.5, 300, 39.5]],
        ['polygon', 'area', '289.7,40.0 289.7,22.8 300.0,8.7 300.0,40.0'],
        ['polyline', 'line', '289.7,22.8 300.0,8.7']
      ]],
      [{ mode: 'idle', hub: 'ovh', level: null, last: null, avg: null, jitter: null, loss: 0, samples: [] }, {
        label: 'Measuring…', dot: 'tp-path-dot', now: '-- ms', stats: ['avg —', 'jitter —', 'loss —'], title: ''
      }, [['line', 'base', [0, 39.5, 300, 39.5]]]],
      [{ mode: 'exit', hub: '', level: 'down', last: null, avg: null, jitter: null, loss: 100, samples: [null, null] }, {
        label: 'Relay ↔ France 1', dot: 'tp-path-dot down', now: '✕', stats: ['avg —', 'jitter —', 'loss 100%'],
        title: 'Round trip from our relays to France 1, measured every minute (last 30 minutes)'
      }, [
        ['line', 'base', [0, 39.5, 300, 39.5]],
        ['line', 'lost', [289.7, 40, 289.7, 30]],
        ['line', 'lost', [300, 40, 300, 30]]
      ]]
    ];
    for (const [answer, box, drawing] of table) {
      await run.answer('get_path_monitor', { value: answer });
      await run.tick(2000);
      assert.equal(await run.page.isVisible('#trayPath'), true);
      assert.deepEqual(await pathBox(run), box, JSON.stringify(answer));
      assert.deepEqual(await chart(run), drawing, JSON.stringify(answer));
    }

    // Only the newest 30 samples, the newest at the right edge.
    const samples = Array.from({ length: 45 }, (_, i) => 10 + i);
    await run.answer('get_path_monitor', { value: { ...report, samples } });
    await run.tick(2000);
    const points = (await chart(run)).find(([tag]) => tag === 'polyline')[2].split(' ');
    assert.equal(points.length, 30);
    assert.equal(points[0], '0.0,' + (37 - (25 / 54) * 34).toFixed(1));
    assert.equal(points[29], '300.0,3.0');

    // A failed reading keeps the last drawing; no report hides the box.
    const before = await chart(run);
    await run.answer('get_path_monitor', { error: 'no route' });
    await run.tick(2000);
    assert.deepEqual(await chart(run), before);
    await run.answer('get_path_monitor', { value: null });
    await run.tick(2000);
    assert.equal(await run.page.isVisible('#trayPath'), false);
  }));

test('the same readings again leave the page untouched: a write, even of the same text, redraws the window', async () => {
  // The route is read every 2 s and the view every 10 s while the pop-up is
  // shown; at rest their answers do not change.
  const reports = [
    { mode: 'exit', hub: 'smart-fr', level: 'good', last: 30, avg: 20, jitter: 4.5, loss: 25, samples: [10, null, 20, 30] },
    { mode: 'relay', hub: null, level: 'unknown', last: 30, avg: 60, jitter: 4.5, loss: 25, samples: [40] },
    { mode: 'idle', hub: 'ovh', level: null, last: null, avg: null, jitter: null, loss: 0, samples: [] },
    { mode: 'exit', hub: '', level: 'down', last: null, avg: null, jitter: null, loss: 100, samples: [null, null] }
  ];
  const views = [['en', 'connected'], ['fa', 'connected'], ['en', 'expired-blocked']];
  for (const [lang, state] of views) {
    await browser.run({ ...TRAY, state, local: { mqp4_lang: lang } }, async (run) => {
      const reads = async () => [(await run.calls('get_app_state')).length, (await run.calls('get_path_monitor')).length];
      for (const report of reports) {
        const name = `${lang} ${state} ${report.mode} ${report.level}`;
        await run.answer('get_path_monitor', { value: report });
        await run.tick(2000);
        assert.equal(await run.page.isVisible('#trayPath'), true, name);
        await run.page.evaluate(() => {
          const where = (node) => (node.nodeType === 1 ? node : node.parentNode).closest('[id]').id;
          window.__writes = [];
          window.__watch = new MutationObserver((records) => records.forEach((r) => {
            window.__writes.push(`${r.type} ${r.attributeName || ''} in #${where(r.target)}`);
          }));
          window.__watch.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
        });
        const [views0, paths0] = await reads();
        await run.tick(10000);
        const writes = await run.page.evaluate(() => {
          window.__watch.disconnect();
          return window.__writes;
        });
        const [views1, paths1] = await reads();
        assert.deepEqual([views1 - views0, paths1 - paths0], [1, 5], `${name}: both were read again`);
        assert.deepEqual(writes, [], name);
      }
    });
  }
});

test('timers: the view every 10 s and the route every 2 s, only while shown and focused; never the route signed out', async () => {
  await browser.run({ ...TRAY, state: 'connected' }, async (run) => {
    const count = async () => [(await run.calls('get_app_state')).length, (await run.calls('get_path_monitor')).length];
    assert.deepEqual(await count(), [1, 1], 'read once at load');
    await run.tick(10000);
    assert.deepEqual(await count(), [2, 6]);
    await run.run(() => { document.hasFocus = () => false; });
    await run.tick(20000);
    assert.deepEqual(await count(), [2, 6], 'nothing polled without focus');
    await run.run(() => { delete document.hasFocus; window.dispatchEvent(new Event('focus')); });
    assert.deepEqual(await count(), [3, 7], 'the focus event reads both at once');
    // The storage event re-reads the view even when not focused.
    await run.run(() => { document.hasFocus = () => false; window.dispatchEvent(new StorageEvent('storage', { key: 'mqp4_lang' })); });
    assert.deepEqual(await count(), [4, 7]);
  });
  await browser.run({ ...TRAY, state: 'signed-out' }, async (run) => {
    await run.tick(10000);
    await run.run(() => window.dispatchEvent(new Event('focus')));
    assert.deepEqual(await run.calls('get_path_monitor'), []);
    assert.equal(await run.page.isVisible('#trayPath'), false);
  });
});

test('a failed state read keeps the last rendering', () =>
  browser.run({ ...TRAY, state: 'connected' }, async (run) => {
    const before = await card(run);
    await run.answer('get_app_state', { error: 'state not managed yet' });
    await run.tick(10000);
    assert.deepEqual(await card(run), before);
  }));

test('the buttons: the main window, the web panel, support and the release download', () =>
  browser.run({ ...TRAY, state: 'connected' }, async (run) => {
    const update = (url) => fixtures.variant('connected', { update: { ...fixtures.load('connected').update, url } });
    const table = [
      ['#openMainBtn', fixtures.load('connected'), 'show_main_window'],
      ['#switchExitBtn', fixtures.load('connected'), 'show_main_window'],
      ['#renewOrWebBtn', fixtures.load('connected'), 'show_main_window'],
      ['#renewOrWebBtn', fixtures.load('expired-blocked'), PANEL],
      ['#renewOrWebBtn', fixtures.variant('expired-blocked', { logged_in: false }), 'show_main_window'],
      ['#supportBtn', fixtures.load('signed-out'), TICKETS],
      ['#trayUpdate', fixtures.load('connected'), 'https://kavro.example/download/linux'],
      // A download address off the service's sites is not opened.
      ['#trayUpdate', update('https://kavro.example.evil.test/x'), null],
      ['#trayUpdate', update('http://kavro.example/x'), null]
    ];
    const counts = async () => [(await run.calls('show_main_window')).length, (await run.calls('opener:open_url')).map((c) => c.args.url)];
    for (const [button, view, expected] of table) {
      await show(run, view);
      const [shownBefore, openedBefore] = await counts();
      await run.clickAndSettle(button);
      const [shown, opened] = await counts();
      const got = [shown - shownBefore, opened.slice(openedBefore.length)];
      const name = `${button} ${JSON.stringify(view.update && view.update.url)} ${view.logged_in}`;
      if (expected === 'show_main_window') assert.deepEqual(got, [1, []], name);
      else assert.deepEqual(got, [0, expected ? [expected] : []], name);
    }
  }));

test('markup from the service stays text in the pop-up', async () => {
  for (const lang of ['en', 'fa']) {
    await browser.run({
      ...TRAY, state: 'injection', local: { mqp4_lang: lang },
      answers: { get_path_monitor: { value: { mode: 'exit', hub: '<b class="injected">x</b>', level: '<b class="injected">', last: '<b class="injected">', avg: null, jitter: null, loss: 0, samples: [] } } }
    }, async (run) => {
      assert.equal(await run.page.evaluate(() => document.querySelectorAll('.injected, img, b, [onerror]').length), 0, lang);
      assert.ok((await run.page.evaluate(() => document.body.innerText)).includes('<button data-action="toggle-connection" class="injected">'), lang);
      for (const selector of ['#trayPublicIp', '#exitName', '#trayNotice', '#planPill', '#trayUpdate']) {
        if (await run.page.isVisible(selector)) await run.page.click(selector, { force: true });
        await run.settle();
      }
      assert.deepEqual(await run.calls('toggle_connection'), [], lang);
      for (const call of await run.calls('opener:open_url')) {
        assert.ok(call.args.url.startsWith('https://kavro.example/') && !/[<>"]/.test(call.args.url), call.args.url);
      }
    });
  }
});

test('every control of the pop-up has a name and works by keyboard', async () => {
  for (const lang of ['en', 'fa']) {
    await browser.run({ ...TRAY, state: 'connected', local: { mqp4_lang: lang }, answers: { toggle_connection: { hold: true } } }, async (run) => {
      const cdp = await run.page.context().newCDPSession(run.page);
      const { nodes } = await cdp.send('Accessibility.getFullAXTree');
      await cdp.detach();
      const controls = nodes.filter((n) => !n.ignored && n.role && ['button', 'switch'].includes(n.role.value))
        .map((n) => [n.role.value, n.name ? String(n.name.value).trim() : '']);
      assert.equal(controls.length, 6, `${lang}: ${JSON.stringify(controls)}`);
      for (const [role, name] of controls) assert.match(name, /\p{L}/u, `${lang}: a ${role} named "${name}"`);
      assert.ok(controls.some(([role, name]) => role === 'switch' && name === 'Toggle KAVRO DNS Connection'));

      const ids = await run.page.evaluate(() => [...document.querySelectorAll('button')].filter((b) => b.getClientRects().length).map((b) => b.id));
      const reached = [];
      for (let i = 0; i < ids.length; i++) {
        await run.page.keyboard.press('Tab');
        reached.push(await run.page.evaluate(() => document.activeElement.id));
      }
      assert.deepEqual(reached.sort(), [...ids].sort(), `${lang}: Tab reaches every button`);
      await run.page.focus('#trayHeroSwitch');
      await run.page.keyboard.press('Space');
      await run.settle();
      await run.page.focus('#supportBtn');
      await run.page.keyboard.press('Enter');
      await run.settle();
      assert.deepEqual((await run.calls('toggle_connection')).map((c) => c.args), [{ enable: false }], lang);
      assert.deepEqual((await run.calls('opener:open_url')).map((c) => c.args.url), [TICKETS], lang);
    });
  }
});

test('a failed toggle\'s reason stands a whole refresh period, however soon the next reading was due', async () => {
  // The periodic reading falls due every 10 s from the start; the click
  // comes at different points of that period.
  for (const since of [0, 4000, 9500]) {
    await browser.run({ ...TRAY, state: 'signed-in-disconnected', answers: { toggle_connection: { error: 'Could not reach the KAVRO servers.' } } }, async (run) => {
      await run.tick(since);
      await run.clickAndSettle('#trayHeroSwitch');
      await run.tick(9900);
      assert.equal((await card(run)).sub, 'Could not reach the KAVRO servers.', `clicked ${since} ms in: still shown 9.9 s later`);
      await run.tick(100);
      assert.equal((await card(run)).sub, 'System DNS: 192.168.1.1', `clicked ${since} ms in: the next reading puts the normal line back`);
    });
  }
});

test('heard, not only shown: the state lines while connecting, and the sentence of a failed toggle', () =>
  browser.run({ ...TRAY, state: 'signed-in-disconnected', answers: { toggle_connection: [{ hold: true }, { error: 'Could not reach the KAVRO servers.' }] } }, async (run) => {
    // Lines added to a live region are what a screen reader in the
    // client's engine hears; a line that changes its text is not.
    await run.page.evaluate(() => {
      window.__said = [];
      new MutationObserver((records) => records.forEach((record) => {
        if (!record.target.closest || !record.target.closest('[aria-live]')) return;
        record.addedNodes.forEach((n) => { if (n.nodeType === 1) window.__said.push(n.textContent.replace(/[\u2066-\u2069]/g, '')); });
      })).observe(document.body, { childList: true, subtree: true });
    });
    const said = () => run.page.evaluate(() => window.__said);
    await run.clickAndSettle('#trayHeroSwitch');
    assert.deepEqual(await said(), ['Checking your IP with the relays…']);
    await run.answer('get_app_state', { value: fixtures.variant('signed-in-disconnected', { connected: true }) });
    await run.release('toggle_connection', { value: { connected: true, ip_synced: true, replaced_ip: null, message: 'ok' } });
    assert.deepEqual((await said()).slice(1), ['CONNECTED. KAVRO DNS active']);

    await run.answer('get_app_state', { value: fixtures.load('signed-in-disconnected') });
    await run.clickAndSettle('#trayHeroSwitch');
    assert.equal((await card(run)).sub, 'Could not reach the KAVRO servers.');
    assert.equal((await said()).at(-1), 'Could not reach the KAVRO servers.');
    const count = (await said()).length;
    await run.run(() => window.dispatchEvent(new Event('focus')));
    await run.run(() => window.dispatchEvent(new Event('focus')));
    assert.equal((await said()).length, count + 1, 'the normal line back is said once, an unchanged one not again');
  }));
