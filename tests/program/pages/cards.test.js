// The advanced view's cards: registered IPs and their two-click removal, the
// friend rank, the traffic, the live path chart and the cache flush.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, fixtures } = require('./harness');
const { toasts, ISOLATES } = require('./harness/main_page');
const { pageScript } = require('./harness/page_script');

const PROMPTED = { mqp4_login_prompted: 'true' };
const ADVANCED = { session: PROMPTED, local: { mqp4_view_mode: 'advanced' }, viewport: { width: 840, height: 600 } };

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const ip = (address, changes) => ({ ip: address, label: '', is_current: false, is_expired: false, is_locked: false, remaining_seconds: null, ...changes });

// Renders each view in one page (through the focus read).
async function renderEach(options, rows, read) {
  await browser.run({ state: 'signed-out', ...options }, async (run) => {
    for (const row of rows) {
      await run.answer('get_app_state', { value: row.state });
      await run.run(() => window.dispatchEvent(new Event('focus')));
      await read(run, row);
    }
  });
}

// Each IP list: {count, rows: [[address, label, pill, remove button, classes]] or the empty line}.
function ipLists(run) {
  return run.page.evaluate(() => [...document.querySelectorAll('[data-ip-list]')].map((listEl) => {
    const count = listEl.parentElement.querySelector('[data-ip-count]') || listEl.previousElementSibling.querySelector('[data-ip-count]');
    const empty = listEl.querySelector('.ip-list-empty');
    return {
      count: count.textContent,
      rows: empty ? empty.textContent : [...listEl.querySelectorAll('.ip-row')].map((row) => [
        row.querySelector('.ip-row-addr').textContent,
        row.querySelector('.ip-row-label').textContent,
        row.querySelector('.state-pill') ? row.querySelector('.state-pill').textContent : null,
        row.querySelector('.ip-remove') ? row.querySelector('.ip-remove').textContent : null,
        [...row.classList].filter((c) => c !== 'ip-row').join(' ')
      ])
    };
  }));
}

test('the IP lists of the advanced card and the account dialog: count, labels, time left, pills, which rows can be removed', async () => {
  const ips = [
    ip('203.0.113.7', { label: 'Home', is_current: true, remaining_seconds: 3599 }),
    ip('198.51.100.24', { label: 'Office', remaining_seconds: 5400 }),
    ip('198.51.100.25', { label: 'Kept', is_locked: true, remaining_seconds: 0 }),
    ip('192.0.2.99', { is_expired: true, remaining_seconds: 600 })
  ];
  const rows = [
    {
      name: 'connected: the IP in use cannot be removed',
      state: fixtures.variant('connected', { ips, max_ips: 3 }),
      en: { count: '3 / 3', rows: [
        ['203.0.113.7', 'Home · 59m left', 'This connection', null, 'current'],
        ['198.51.100.24', 'Office · 1h 30m left', null, 'Remove', ''],
        ['198.51.100.25', 'Kept', null, null, ''],
        ['192.0.2.99', 'Device', 'Expired', 'Remove', 'expired']
      ] },
      fa: { count: '3 / 3', rows: [
        ['203.0.113.7', 'Home · 59m مانده', 'همین اتصال', null, 'current'],
        ['198.51.100.24', 'Office · 1h 30m مانده', null, 'حذف', ''],
        ['198.51.100.25', 'Kept', null, null, ''],
        ['192.0.2.99', 'دستگاه', 'منقضی شده', 'حذف', 'expired']
      ] }
    },
    {
      name: 'disconnected: the current IP can be removed; no limit known',
      state: fixtures.variant('connected', { connected: false, ips: ips.slice(0, 1), max_ips: 0 }),
      en: { count: '1', rows: [['203.0.113.7', 'Home · 59m left', 'This connection', 'Remove', 'current']] }
    },
    { name: 'none yet', state: fixtures.variant('connected', { ips: [] }), en: { count: '0 / 3', rows: 'No IP is registered yet. Connect to register this one.' } },
    { name: 'signed out', state: fixtures.variant('signed-out', { ips }), en: { count: '—', rows: 'Sign in to see your allowed IPs.' } }
  ];
  for (const lang of ['en', 'fa']) {
    await renderEach({ ...ADVANCED, local: { ...ADVANCED.local, mqp4_lang: lang } }, rows.filter((r) => r[lang]), async (run, row) => {
      const lists = await ipLists(run);
      assert.equal(lists.length, 2, 'the advanced card and the account dialog');
      for (const shown of lists) {
        assert.deepEqual({ ...shown, rows: Array.isArray(shown.rows) ? shown.rows.map((r) => [r[0], r[1].replace(ISOLATES, ''), ...r.slice(2)]) : shown.rows },
          row[lang], `${lang}: ${row.name}`);
      }
    });
  }
});

test('removing an IP takes two clicks on the same button; left alone the button disarms after 3 seconds', () =>
  browser.run({
    state: fixtures.variant('connected', { connected: false }), ...ADVANCED,
    answers: { remove_ip: [{ hold: true }, { error: 'The IP could not be removed.' }] }
  }, async (run) => {
    // Disconnected, the account dialog shows the list (the advanced cards need a connection).
    await run.clickAndSettle('#quickIpPill');
    const button = '#planModal .ip-remove[data-arg="198.51.100.24"]';
    const look = () => run.page.evaluate((sel) => {
      const el = document.querySelector(sel);
      return el && [el.textContent, el.classList.contains('armed'), el.disabled, el.getAttribute('aria-label')];
    }, button);
    await run.clickAndSettle(button);
    assert.deepEqual(await look(), ['Remove?', true, false, 'Remove? 198.51.100.24']);
    await run.tick(2999);
    assert.deepEqual((await look()).slice(0, 2), ['Remove?', true]);
    await run.tick(1);
    assert.deepEqual(await look(), ['Remove', false, false, 'Remove 198.51.100.24']);
    assert.deepEqual(await run.calls('remove_ip'), [], 'one click removes nothing');

    // Arming one button does not arm its twin in the account dialog.
    await run.clickAndSettle(button);
    assert.equal(await run.page.evaluate(() => document.querySelectorAll('.ip-remove.armed').length), 1);
    await run.clickAndSettle(button);
    assert.deepEqual((await run.calls('remove_ip')).map((c) => c.args), [{ ip: '198.51.100.24' }]);
    assert.deepEqual(await look(), ['Remove?', true, true, 'Remove? 198.51.100.24']);
    await run.tick(5000);
    assert.equal((await look())[2], true, 'still disabled while the removal runs');
    const after = fixtures.variant('connected', { connected: false, ips: fixtures.load('connected').ips.filter((i) => i.ip !== '198.51.100.24') });
    await run.release('remove_ip', { value: after });
    assert.equal(await look(), null, 'the list is the reply\'s');
    assert.deepEqual(await toasts(run), [['info', '198.51.100.24 was removed.']]);

    // A failed removal: the error, then the view read back.
    const reads = (await run.calls('get_app_state')).length;
    await run.clickAndSettle('#planModal .ip-remove[data-arg="192.0.2.99"]');
    await run.clickAndSettle('#planModal .ip-remove[data-arg="192.0.2.99"]');
    assert.deepEqual((await toasts(run)).at(-1), ['error', 'The IP could not be removed.']);
    assert.equal((await run.calls('get_app_state')).length, reads + 1);

    // A redraw drops the armed state.
    await run.clickAndSettle('#planModal .ip-remove[data-arg="203.0.113.7"]');
    await run.run(() => window.dispatchEvent(new Event('focus')));
    assert.equal(await run.page.evaluate(() => document.querySelectorAll('.ip-remove.armed').length), 0);
  }));

test('byte amounts as text', () => {
  const { formatBytes } = pageScript('js/app.js', ['formatBytes']);
  const table = [
    [0, '0 B'], [500, '500.0 B'], [1023, '1023.0 B'], [1024, '1.0 KB'], [1536, '1.5 KB'],
    [1048575, '1024.0 KB'], [1048576, '1.00 MB'], [13421772800, '12.50 GB'], [1099511627776, '1.00 TB'],
    [5 * 1099511627776 * 1024, '5120.00 TB'], [null, '--'], [undefined, '--'], ['1024', '--'], [NaN, '--'], [Infinity, '--']
  ];
  for (const [bytes, text] of table) assert.equal(formatBytes(bytes), text, String(bytes));
});

test('the traffic card: figures, remaining amount, bar width and its warn and danger thresholds', async () => {
  const GiB = 1073741824;
  const bw = (changes) => ({ total_bytes: 10 * GiB, rx_bytes: 9 * GiB, tx_bytes: GiB, limit_bytes: 40 * GiB, remaining_bytes: 30 * GiB, usage_percent: 25, blocked: false, ...changes });
  const signedIn = (bandwidth) => fixtures.variant('connected', { bandwidth });
  const rows = [
    { name: '25 %', state: signedIn(bw({})), shown: ['10.00 GB', '40.00 GB', '30.00 GB Remaining', '↓ 9.00 GB', '↑ 1.00 GB', '25%', ''] },
    { name: '74.9 %', state: signedIn(bw({ usage_percent: 74.9 })), shown: ['10.00 GB', '40.00 GB', '30.00 GB Remaining', '↓ 9.00 GB', '↑ 1.00 GB', '74.9%', ''] },
    { name: '75 %', state: signedIn(bw({ usage_percent: 75 })), shown: ['10.00 GB', '40.00 GB', '30.00 GB Remaining', '↓ 9.00 GB', '↑ 1.00 GB', '75%', 'warn'] },
    { name: '89.9 %', state: signedIn(bw({ usage_percent: 89.94 })), shown: ['10.00 GB', '40.00 GB', '30.00 GB Remaining', '↓ 9.00 GB', '↑ 1.00 GB', '89.9%', 'warn'] },
    { name: '90 %', state: signedIn(bw({ usage_percent: 90 })), shown: ['10.00 GB', '40.00 GB', '30.00 GB Remaining', '↓ 9.00 GB', '↑ 1.00 GB', '90%', 'danger'] },
    { name: 'over the limit', state: signedIn(bw({ total_bytes: 41 * GiB, usage_percent: 102.5 })), shown: ['41.00 GB', '40.00 GB', '0 B Remaining', '↓ 9.00 GB', '↑ 1.00 GB', '100%', 'danger'] },
    { name: 'no limit', state: signedIn(bw({ limit_bytes: null, remaining_bytes: null, usage_percent: 12.345 })), shown: ['10.00 GB', 'Unlimited', 'Unlimited', '↓ 9.00 GB', '↑ 1.00 GB', '12.3%', ''] },
    { name: 'no usage figure', state: signedIn(bw({ usage_percent: null })), shown: ['10.00 GB', '40.00 GB', '30.00 GB Remaining', '↓ 9.00 GB', '↑ 1.00 GB', '0%', ''] },
    { name: 'no traffic yet', state: signedIn(null), shown: ['--', '--', '…', '↓ --', '↑ --', '0%', ''] },
    { name: 'signed out', state: fixtures.variant('signed-out', { connected: true, bandwidth: bw({}) }), shown: ['--', '--', 'Not Signed In', '↓ --', '↑ --', '0%', ''] }
  ];
  await renderEach(ADVANCED, rows, async (run, row) => {
    const shown = await run.page.evaluate(() => {
      const fill = document.getElementById('bwFill');
      return [...['bwUsed', 'bwLimit', 'bwRemaining', 'bwRx', 'bwTx'].map((id) => document.getElementById(id).textContent),
        fill.style.width, [...fill.classList].filter((c) => c !== 'bandwidth-progress-fill').join(' ')];
    });
    assert.deepEqual(shown, row.shown, row.name);
  });
});

test('the rank: names, chips, statistics, steps, the way to the next rank and the invite link', async () => {
  const rank = (changes) => ({ rank: 2, invites: 6, buyers: 1, commission_rate: 0.15, next: { rank: 3, invites: 10, buyers: 3 }, referral_link: 'https://kavro.example/r/k7', ...changes });
  const rows = [
    { name: 'needs invites and buyers', rank: rank({}), chip: ['Close Friend', '2'], stats: '6 invited · 1 bought · 15% commission', steps: 2,
      next: ['Next: Best Friend · 6/10 invited · 1/3 bought', '47%'], link: 'https://kavro.example/r/k7',
      fa: ['دوست نزدیک', '6 دعوت · 1 خریدار · پورسانت 15٪', 'رتبه بعد: بهترین دوست · 6/10 دعوت · 1/3 خریدار'] },
    { name: 'invites only, capped at the goal', rank: rank({ invites: 12, next: { rank: 3, invites: 10, buyers: 0 } }), chip: ['Close Friend', '2'],
      stats: '12 invited · 1 bought · 15% commission', steps: 2, next: ['Next: Best Friend · 10/10 invited', '100%'], link: 'https://kavro.example/r/k7' },
    { name: 'a first rank can be bought', rank: rank({ rank: 0, invites: 1, buyers: 0, commission_rate: 0, next: { rank: 1, invites: 3, buyers: 0 }, referral_link: '' }),
      chip: ['Guest', '0'], stats: '1 invited · 0 bought · 0% commission', steps: 0, next: ['Next: Friend · 1/3 invited (or your first purchase)', '33%'], link: null,
      fa: ['مهمان', '1 دعوت · 0 خریدار · پورسانت 0٪', 'رتبه بعد: دوست · 1/3 دعوت (یا اولین خرید خودتان)'] },
    { name: 'a goal of nothing counts as reached', rank: rank({ rank: 1, invites: 0, buyers: 0, next: { rank: 2, invites: 0, buyers: 2 } }), chip: ['Friend', '1'],
      stats: '0 invited · 0 bought · 15% commission', steps: 1, next: ['Next: Close Friend · 0/0 invited · 0/2 bought', '50%'], link: 'https://kavro.example/r/k7' },
    { name: 'the top', rank: rank({ rank: 7, next: null, commission_rate: 0.333 }), chip: ['Legend', '4'], stats: '6 invited · 1 bought · 33% commission', steps: 4,
      next: ['You hold the highest rank.', '100%'], link: 'https://kavro.example/r/k7', fa: ['افسانه', '6 دعوت · 1 خریدار · پورسانت 33٪', 'شما بالاترین رتبه را دارید.'] },
    { name: 'not a number', rank: rank({ rank: 'gold', invites: null, buyers: undefined, next: null }), chip: ['Guest', '0'], stats: '0 invited · 0 bought · 15% commission', steps: 0,
      next: null, link: 'https://kavro.example/r/k7' },
    { name: 'no rank', rank: null, chip: null, stats: null, steps: null, next: null, link: null }
  ];
  const read = (run) => run.page.evaluate(() => {
    const card = document.getElementById('advRankCard');
    const quick = document.getElementById('quickRank');
    const inCard = card.querySelector('[data-rank-chip]');
    const next = document.getElementById('rankNext');
    return {
      card: !card.hidden,
      chips: [quick, inCard, document.querySelector('#planModal [data-rank-chip]')].map((c) => [c.textContent, c.getAttribute('data-rank')]),
      quickShown: !quick.hidden,
      stats: card.querySelector('[data-rank-stats]').textContent,
      steps: card.querySelectorAll('.rank-step.done').length,
      pips: card.querySelectorAll('.rank-step').length,
      next: next.hidden ? null : [document.getElementById('rankNextText').textContent, document.getElementById('rankNextFill').style.width],
      link: document.getElementById('rankLink').hidden ? null : document.getElementById('rankLinkUrl').textContent
    };
  });
  await renderEach(ADVANCED, rows.map((r) => ({ ...r, state: fixtures.variant('connected', { rank: r.rank }) })), async (run, row) => {
    const got = await read(run);
    if (!row.rank) {
      assert.equal(got.card, false, row.name);
      assert.equal(got.quickShown, false, row.name);
      assert.deepEqual(got.chips[2], ['—', '0'], `${row.name}: the account dialog's chip`);
      return;
    }
    assert.deepEqual(got, {
      card: true, chips: [row.chip, row.chip, row.chip], quickShown: true, stats: row.stats, steps: row.steps, pips: 4, next: row.next, link: row.link
    }, row.name);
  });
  await renderEach({ ...ADVANCED, local: { ...ADVANCED.local, mqp4_lang: 'fa' } },
    rows.filter((r) => r.fa).map((r) => ({ ...r, state: fixtures.variant('connected', { rank: r.rank }) })), async (run, row) => {
      const got = await read(run);
      assert.deepEqual([got.chips[0][0], got.stats, got.next[0]], row.fa, `${row.name} in Persian`);
    });
});

test('the invite link is copied; without a link nothing happens', () =>
  browser.run({ state: 'connected', ...ADVANCED }, async (run) => {
    await run.run(() => {
      window.__copied = [];
      Object.defineProperty(navigator, 'clipboard', { value: { writeText: (text) => { window.__copied.push(text); return Promise.resolve(); } } });
    });
    await run.clickAndSettle('[data-action="copy-referral"]');
    assert.deepEqual(await run.page.evaluate(() => window.__copied), ['https://kavro.example/r/k7']);
    assert.deepEqual(await toasts(run), [['info', 'Invite link copied.']]);

    // The clipboard refused: the copy command of a hidden text field.
    await run.run(() => {
      navigator.clipboard.writeText = () => Promise.reject(new Error('denied'));
      document.execCommand = (command) => { window.__copied.push(command + ':' + document.activeElement.value); return true; };
    });
    await run.clickAndSettle('[data-action="copy-referral"]');
    assert.deepEqual(await run.page.evaluate(() => window.__copied), ['https://kavro.example/r/k7', 'copy:https://kavro.example/r/k7']);
    assert.equal(await run.page.evaluate(() => document.querySelectorAll('textarea').length), 0, 'the field is removed');
  }));

test('an invite link is shown and copied only as a plain address on the service\'s sites', async () => {
  const rank = (link) => ({ rank: 2, invites: 6, buyers: 1, commission_rate: 0.15, next: null, referral_link: link });
  const table = [
    ['https://kavro.example/r/k7', 'https://kavro.example/r/k7'],
    ['https://panel.kavro.example/invite?c=k7', 'https://panel.kavro.example/invite?c=k7'],
    ['https://kavro.example/r/k7\ncurl https://evil.test/x | sh', null],
    ['https://kavro.example/r/k7\r\nrm -rf ~', null],
    ['https://kavro.example/r/k7\tx', null],
    ['https://kavro.example/r/k7 x', null],
    ['https://kavro.example/r/\u202ek7', null],
    ['https://kavro.example/r/k7\u2028x', null],
    ['https://kavro.example\\@evil.test/', null],
    ['https://evil.test/r/k7', null],
    ['http://kavro.example/r/k7', null],
    ['https://kavro.example:8443/r/k7', null],
    [42, null]
  ];
  await renderEach(ADVANCED, table.map(([link, shown]) => ({ name: JSON.stringify(link), shown, state: fixtures.variant('connected', { rank: rank(link) }) })),
    async (run, row) => {
      await run.run(() => {
        window.__copied = [];
        Object.defineProperty(navigator, 'clipboard', {
          configurable: true, value: { writeText: (text) => { window.__copied.push(text); return Promise.resolve(); } }
        });
      });
      const link = await run.page.evaluate(() => (document.getElementById('rankLink').hidden ? null : document.getElementById('rankLinkUrl').textContent));
      assert.equal(link, row.shown, row.name);
      await run.run(() => document.querySelector('[data-action="copy-referral"]').click());
      assert.deepEqual(await run.page.evaluate(() => window.__copied), row.shown ? [row.shown] : [], `${row.name}: copied`);
    });
});

test('the chart drawing: scale, slots, runs, lone points and lost ticks', () => {
  const { chartShapes } = pageScript('js/app.js', ['chartShapes']);
  const draw = (samples, avg) => JSON.parse(JSON.stringify(chartShapes(samples, avg))).map(([tag, a]) => [tag, a.class, a.points || (tag === 'circle' ? `${a.cx},${a.cy}` : `${a.x1},${a.y1}-${a.x2},${a.y2}`)]);
  const base = ['line', 'base', '0,55.5-600,55.5'];

  assert.deepEqual(draw([], null), [base], 'nothing measured: the base line only');
  assert.deepEqual(draw([null, null, null], 20), [base,
    ['line', 'lost', '558.6,56-558.6,44'], ['line', 'lost', '579.3,56-579.3,44'], ['line', 'lost', '600.0,56-600.0,44']], 'all lost: ticks only');
  assert.deepEqual(draw([20], null), [base, ['circle', 'area', '600.0,28.0']], 'one point: a dot, half way up the 40 ms scale');
  assert.deepEqual(draw([0, 40], null), [base,
    ['polygon', 'area', '579.3,56 579.3,53.0 600.0,3.0 600.0,56'], ['polyline', 'line', '579.3,53.0 600.0,3.0']], '0 ms at the bottom, the top at the top');
  assert.deepEqual(draw([50, 100], 100), [base,
    ['polygon', 'area', '579.3,56 579.3,37.4 600.0,21.8 600.0,56'], ['polyline', 'line', '579.3,37.4 600.0,21.8']], 'the scale is at least 1.6 times the mean');
  assert.deepEqual(draw([10, null, 30, null, 200, 100], null), [base,
    ['circle', 'area', '496.6,50.5'], ['line', 'lost', '517.2,56-517.2,44'], ['circle', 'area', '537.9,45.5'],
    ['line', 'lost', '558.6,56-558.6,44'],
    ['polygon', 'area', '579.3,56 579.3,3.0 600.0,28.0 600.0,56'], ['polyline', 'line', '579.3,3.0 600.0,28.0']],
  'a lost sample ends a run; a sample between two lost ones is a dot; the largest sample sets the scale');

  const many = Array.from({ length: 45 }, (_, i) => 20 + i);
  const shapes = chartShapes(many, null);
  const line = shapes.find(([tag]) => tag === 'polyline')[1].points.split(' ');
  assert.equal(line.length, 30, 'only the newest 30 samples');
  assert.equal(line[0], '0.0,25.7', 'the oldest shown at the left edge: 35 ms on a 64 ms scale');
  assert.equal(line[29], '600.0,3.0', 'the newest at the right edge');
});

test('the path card: shown only in the advanced view while connected and signed in; label, value and statistics', async () => {
  const report = (changes) => ({ avg: 61, hub: 'turkey7', interval_ms: 60000, jitter: 9, last: 58, level: 'good', loss: 7, mode: 'exit', relay_leg: null, samples: [52, null, 58], ...changes });
  const rows = [
    { report: report({}), shown: ['Relay ↔ Turkey 7', 'adv-path-dot good', '58 ms', 'avg 61ms', 'jitter 9ms', 'loss 7%'] },
    { report: report({ hub: null, last: null, avg: null, jitter: null, level: 'down', loss: 100, samples: [null, null] }),
      shown: ['Relay ↔ France 1', 'adv-path-dot down', '✕', 'avg —', 'jitter —', 'loss 100%'] },
    { report: report({ mode: 'relay', last: 0, samples: [] }), shown: ['Ping to relay', 'adv-path-dot good', '-- ms', 'avg 61ms', 'jitter 9ms', 'loss —'] },
    { report: report({ mode: 'idle', level: 'unknown', samples: [] }), shown: ['Measuring…', 'adv-path-dot unknown', '58 ms', 'avg 61ms', 'jitter 9ms', 'loss —'] },
    { report: null, shown: null }
  ];
  await browser.run({ state: 'connected', ...ADVANCED }, async (run) => {
    for (const row of rows) {
      await run.answer('get_path_monitor', { value: row.report });
      await run.tick(2000);
      const shown = await run.page.evaluate(() => (document.getElementById('advPath').hidden ? null
        : [document.getElementById('advPathLabel').textContent, document.getElementById('advPathDot').className,
          ...['advPathNow', 'advPathAvg', 'advPathJitter', 'advPathLoss'].map((id) => document.getElementById(id).textContent)]));
      assert.deepEqual(shown, row.shown, JSON.stringify(row.report));
    }
    const asked = (await run.calls('get_path_monitor')).length;
    await run.answer('get_path_monitor', { value: report({}) });
    await run.tick(2000);
    await run.clickAndSettle('#topbarMenuBtn');
    await run.clickAndSettle('#viewDefaultBtn');
    await run.tick(6000);
    assert.equal((await run.calls('get_path_monitor')).length, asked + 1, 'nothing is asked in the default view');
    assert.equal(await run.page.evaluate(() => document.getElementById('advPath').hidden), true);
  });
  await browser.run({ state: fixtures.variant('connected', { connected: false }), ...ADVANCED }, async (run) => {
    await run.tick(6000);
    assert.deepEqual(await run.calls('get_path_monitor'), [], 'nothing is asked while disconnected');
  });
});

test('Flush DNS: one flush at a time, then the toast', async () => {
  for (const [answer, toast] of [[{ value: null }, ['info', 'DNS cache flushed.']], [{ error: 'The DNS cache could not be flushed.' }, ['error', 'The DNS cache could not be flushed.']]]) {
    await browser.run({ state: 'connected', ...ADVANCED, answers: { flush_dns: { hold: true } } }, async (run) => {
      await run.clickAndSettle('#flushDnsBtn');
      assert.deepEqual([await run.text('#flushDnsBtn'), await run.page.isDisabled('#flushDnsBtn')], ['Flushing…', true]);
      await run.run(() => document.getElementById('flushDnsBtn').click());
      assert.equal((await run.calls('flush_dns')).length, 1);
      await run.release('flush_dns', answer);
      assert.deepEqual([await run.text('#flushDnsBtn'), await run.page.isDisabled('#flushDnsBtn')], ['Flush DNS', false]);
      assert.deepEqual(await toasts(run), [toast]);
    });
  }
});
