// The exit country: hub names and badges, the list with its locked and busy
// cards, quality lines, and switching with the warning in the page's language.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, fixtures } = require('./harness');
const { connection, toasts } = require('./harness/main_page');
const { pageScript } = require('./harness/page_script');

const PROMPTED = { mqp4_login_prompted: 'true' };

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const hub = (id, changes) => ({ id, title: id, subtitle: '', note: '', paid_only: false, quality: null, best: false, ...changes });

test('hub names in both languages: the table, numbered Turkey and France hubs, the service title, the id', () => {
  const page = pageScript('js/app.js', ['hubLabel']);
  page.set('appState', { exit_hubs: [hub('nl-ams', { title: 'Amsterdam' }), hub('no-title', { title: '' })] });
  const table = [
    ['ovh', 'France 1', 'فرانسه ۱'],
    ['hetzner', 'Finland', 'فنلاند'],
    ['turkey3', 'Turkey 3', 'ترکیه ۳'],
    ['smart-fr', 'Smart France', 'Smart France'],
    ['turkey7', 'Turkey 7', 'ترکیه ۷'],
    ['turkey12', 'Turkey 12', 'ترکیه ۱۲'],
    ['ovh5', 'France 5', 'فرانسه ۵'],
    ['turkeyx', 'turkeyx', 'turkeyx'],
    ['nl-ams', 'Amsterdam', 'Amsterdam'],
    ['no-title', 'no-title', 'no-title'],
    ['unlisted', 'unlisted', 'unlisted'],
    ['constructor', 'constructor', 'constructor'],
    ['', '—', '—'],
    [null, '—', '—']
  ];
  try {
    for (const [id, en, fa] of table) {
      page.set('currentLang', 'en');
      assert.equal(page.hubLabel(id), en, `en ${id}`);
      page.set('currentLang', 'fa');
      assert.equal(page.hubLabel(id), fa, `fa ${id}`);
    }
  } finally {
    page.set('currentLang', 'en');
    page.set('appState', null);
  }
});

// The list as shown: [{id, name, chips, sub, quality, checked, disabled, classes, spinner, badge}].
function hubList(run) {
  return run.page.evaluate(() => [...document.querySelectorAll('#exitHubList .server-radio-card')].map((card) => {
    const radio = card.querySelector('input[type=radio]');
    const title = card.querySelector('.hub-card-title');
    const quality = card.querySelector('.hub-quality');
    return {
      id: radio.value,
      name: [...title.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join(''),
      chips: [...title.querySelectorAll('.chip-sm')].map((c) => c.textContent),
      sub: card.querySelector('.hub-card-sub') ? card.querySelector('.hub-card-sub').textContent : null,
      quality: quality ? [quality.querySelector('.q-dot').className, quality.textContent] : null,
      checked: radio.checked,
      disabled: radio.disabled,
      classes: [...card.classList].filter((c) => c !== 'server-radio-card').sort(),
      spinner: !!card.querySelector('.hub-spinner'),
      badge: !!title.querySelector('.hub-ico svg')
    };
  }));
}

test('the list: badges, chips, sub-lines, quality lines; paid-only hubs locked without the right to switch', async () => {
  const hubs = [
    hub('ovh', { title: 'France 1', subtitle: 'Paris', note: 'Low latency', best: true, quality: { level: 'excellent', loss_1h: 0, loss_24h: 0, rtt_ms: 52 } }),
    hub('turkey7', { title: 'Istanbul 7', subtitle: 'Istanbul', note: 'For games', paid_only: true, quality: { level: 'down', loss_1h: 100, loss_24h: 40, rtt_ms: 90 } }),
    hub('nl-ams', { title: 'Amsterdam', quality: { level: 'fair', loss_1h: 6, loss_24h: 2, rtt_ms: null } }),
    hub('smart-free', { subtitle: 'Any exit', quality: { level: 'great', loss_1h: 0, loss_24h: 0, rtt_ms: 10 } })
  ];
  for (const [canSwitch, lang] of [[false, 'en'], [true, 'fa']]) {
    const state = fixtures.variant('connected', { exit_hubs: hubs, exit_hub_can_switch: canSwitch });
    await browser.run({ state, session: PROMPTED, local: { mqp4_lang: lang } }, async (run) => {
      const shown = await hubList(run);
      const fa = lang === 'fa';
      assert.deepEqual(shown, [
        { id: 'ovh', name: fa ? 'فرانسه ۱' : 'France 1', chips: [fa ? 'بهترین' : 'Best'], sub: 'Paris · Low latency',
          quality: ['q-dot q-excellent', fa ? 'عالی · 52 میلی‌ثانیه' : 'Excellent · 52 ms'], checked: true, disabled: false, classes: [], spinner: false, badge: true },
        { id: 'turkey7', name: fa ? 'ترکیه ۷' : 'Turkey 7', chips: ['PRO'],
          sub: canSwitch ? 'Istanbul · For games' : 'Istanbul · Paid plans only',
          quality: ['q-dot q-down', fa ? 'در دسترس نیست' : 'Unavailable'], checked: false, disabled: !canSwitch,
          classes: canSwitch ? [] : ['locked'], spinner: false, badge: true },
        { id: 'nl-ams', name: 'Amsterdam', chips: [], sub: null, quality: ['q-dot q-fair', fa ? 'شلوغ' : 'Busy'],
          checked: false, disabled: false, classes: [], spinner: false, badge: false },
        { id: 'smart-free', name: 'Smart Free', chips: [], sub: 'Any exit', quality: null,
          checked: false, disabled: false, classes: [], spinner: false, badge: true }
      ], `${lang} can_switch=${canSwitch}`);
    });
  }
});

test('the server card and the server lines: badge, name and quality dot while signed in; the globe and "—" signed out', async () => {
  const rows = [
    { state: fixtures.variant('connected', { exit_hub: 'turkey7' }), name: 'Turkey 7', badge: true, dot: null, other: false },
    { state: fixtures.load('connected'), name: 'France 1', badge: true, dot: ['q-dot q-excellent', 'Excellent'], other: false },
    { state: fixtures.variant('connected', { exit_hub: 'nl-ams', ip_other_account: true }), name: 'nl-ams', badge: false, dot: null, other: true },
    { state: fixtures.load('signed-out'), name: '—', badge: false, dot: null, other: false, list: 'Sign in to choose an exit country.' },
    { state: fixtures.variant('connected', { exit_hubs: [] }), name: 'France 1', badge: true, dot: null, other: false, list: '…' }
  ];
  await browser.run({ state: 'signed-out', session: PROMPTED }, async (run) => {
    for (const row of rows) {
      await run.answer('get_app_state', { value: row.state });
      await run.run(() => window.dispatchEvent(new Event('focus')));
      const got = await run.page.evaluate(() => {
        const dot = document.getElementById('exitNodeQuality');
        const icon = document.getElementById('serverNodeIcon');
        return {
          name: document.getElementById('exitNodeName').textContent,
          badge: icon.classList.contains('has-hub-ico') && !!icon.querySelector('.hub-ico.hub-ico-lg svg'),
          globe: !icon.classList.contains('has-hub-ico') && !!icon.querySelector('svg'),
          dot: dot.hidden ? null : [dot.className, dot.title],
          lines: ['advExitNodeName', 'modalExitHub'].map((id) => document.getElementById(id).textContent),
          other: !document.getElementById('hubOtherAccount').hidden,
          list: document.querySelector('#exitHubList .hub-menu-empty')?.textContent ?? null
        };
      });
      assert.deepEqual(got, {
        name: row.name, badge: row.badge, globe: !row.badge, dot: row.dot, lines: [row.name, row.name], other: row.other, list: row.list ?? null
      }, row.name);
    }
  });
});

test('switching: busy radios and a busy switch, then the view read back', () =>
  browser.run({ state: 'connected', session: PROMPTED, answers: { switch_exit_hub: { hold: true } } }, async (run) => {
    await run.clickAndSettle('#serverNodeCard');
    assert.equal(await run.page.getAttribute('#serverNodeCard', 'aria-expanded'), 'true');
    const reads = (await run.calls('get_app_state')).length;
    await run.page.check('#exitHubList input[value="hetzner"]');
    await run.settle();
    assert.deepEqual((await run.calls('switch_exit_hub')).map((c) => c.args), [{ hub: 'hetzner' }]);

    const busy = await hubList(run);
    assert.ok(busy.every((h) => h.disabled), 'every radio is disabled during the switch');
    assert.deepEqual(busy.map((h) => [h.id, h.classes, h.spinner, h.checked]), [
      ['ovh', ['locked-busy'], false, false],
      ['hetzner', ['switching'], true, true],
      ['turkey', ['locked-busy'], false, false],
      ['smart', ['locked-busy'], false, false]
    ]);
    assert.equal(busy[1].sub, 'Switching to Finland…');
    assert.deepEqual(await connection(run), { on: true, busy: true, title: 'CONNECTED', sub: 'Switching to Finland…' });

    // A second choice while one is under way is ignored.
    await run.run(() => {
      const radio = document.querySelector('#exitHubList input[value="ovh"]');
      radio.disabled = false;
      radio.checked = true;
      radio.dispatchEvent(new Event('change', { bubbles: true }));
    });
    assert.equal((await run.calls('switch_exit_hub')).length, 1);

    await run.answer('get_app_state', { value: fixtures.variant('connected', { exit_hub: 'hetzner' }) });
    await run.release('switch_exit_hub', { value: { success: true, exit_hub: 'hetzner', message: 'ok', warning: null, warning_en: null } });
    assert.deepEqual(await toasts(run), [['info', 'Exit country changed to Finland.']]);
    assert.equal((await run.calls('get_app_state')).length, reads + 1, 'the view is read back');
    const done = await hubList(run);
    assert.ok(done.every((h) => h.classes.length === 0 && !h.spinner && !h.disabled), 'no card is busy or locked afterwards');
    assert.equal(done.find((h) => h.checked).id, 'hetzner');
    assert.deepEqual(await connection(run), { on: true, busy: false, title: 'CONNECTED', sub: 'Connected via System DNS' });
    assert.equal(await run.page.isVisible('#hubMenu'), false, 'the dropdown closes after a switch');
  }));

test('the switch\'s outcome in the page\'s language: the warning, else the change; a failure', async () => {
  const warned = (warning, warningEn) => ({ value: { success: true, exit_hub: 'hetzner', message: 'ok', warning, warning_en: warningEn } });
  const table = [
    { lang: 'en', answer: warned('هشدار', 'Warning'), toast: ['error', 'Warning'] },
    { lang: 'en', answer: warned('هشدار', null), toast: ['error', 'هشدار'] },
    { lang: 'en', answer: warned(null, null), toast: ['info', 'Exit country changed to Finland.'] },
    { lang: 'en', answer: { error: 'This exit is not available on your plan.' }, toast: ['error', 'This exit is not available on your plan.'], failed: true },
    { lang: 'fa', answer: warned('هشدار', 'Warning'), toast: ['error', 'هشدار'] },
    { lang: 'fa', answer: warned(null, 'Warning'), toast: ['error', 'Warning'] },
    { lang: 'fa', answer: { value: { success: true, exit_hub: null, message: 'ok', warning: null, warning_en: null } }, toast: ['info', 'کشور خروجی به فنلاند تغییر کرد.'] }
  ];
  for (const lang of ['en', 'fa']) {
    await browser.run({ state: 'connected', session: PROMPTED, local: { mqp4_lang: lang } }, async (run) => {
      for (const row of table.filter((r) => r.lang === lang)) {
        const before = (await toasts(run)).length;
        await run.answer('switch_exit_hub', row.answer);
        await run.clickAndSettle('#serverNodeCard');
        await run.clickAndSettle('#exitHubList input[value="hetzner"]');
        assert.deepEqual((await toasts(run)).slice(before), [row.toast], JSON.stringify(row.answer));
        assert.equal(await run.page.isVisible('#hubMenu'), !!row.failed, 'the dropdown closes after a switch');
        await run.page.keyboard.press('Escape');
      }
    });
  }
});

test('no switch to the current hub, nor during a connect; the dropdown closes on a click outside and on Escape', () =>
  browser.run({ state: 'connected', session: PROMPTED, answers: { toggle_connection: { hold: true } } }, async (run) => {
    await run.clickAndSettle('#serverNodeCard');
    await run.run(() => {
      const radio = document.querySelector('#exitHubList input[value="ovh"]');
      radio.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await run.page.keyboard.press('Escape');
    await run.clickAndSettle('#heroSwitch');
    await run.clickAndSettle('#serverNodeCard');
    await run.page.click('#exitHubList input[value="hetzner"]');
    await run.settle();
    assert.deepEqual(await run.calls('switch_exit_hub'), []);
    assert.equal(await run.page.isChecked('#exitHubList input[value="ovh"]'), true, 'the list shows the current hub again');
    await run.release('toggle_connection', { value: { connected: false } });

    await run.clickAndSettle('#topbarMenuBtn');
    await run.clickAndSettle('#serverNodeCard');
    assert.equal(await run.page.isVisible('#kebabMenu'), false, 'opening the dropdown closes the popovers');
    await run.clickAndSettle('.brand-hero');
    assert.equal(await run.page.isVisible('#hubMenu'), false);
    await run.clickAndSettle('#serverNodeCard');
    await run.page.keyboard.press('Escape');
    await run.settle();
    assert.equal(await run.page.isVisible('#hubMenu'), false);
    assert.equal(await run.page.getAttribute('#serverNodeCard', 'aria-expanded'), 'false');
  }));

test('badges: the drawings of the known hubs; an unknown hub has none', () => {
  const { hubBadge, HUB_ICONS } = pageScript('js/app.js', ['hubBadge', 'HUB_ICONS']);
  assert.deepEqual(Object.keys(HUB_ICONS).sort(),
    ['hetzner', 'ovh', 'smart', 'smart-fr', 'smart-free', 'smart-turkey', 'turkey', 'usa']);
  assert.equal(HUB_ICONS.usa.filter(([tag, a]) => tag === 'rect' && a.fill === '#B22234').length, 7);
  assert.equal(HUB_ICONS.usa.filter(([tag, a]) => tag === 'circle' && a.r === 0.5).length, 9);
  const star = HUB_ICONS.turkey.find(([tag]) => tag === 'polygon')[1].points.split(' ');
  assert.equal(star.length, 10);
  for (const [, attrs] of [...HUB_ICONS.smart, ...HUB_ICONS['smart-free']]) {
    assert.ok(!('fill' in attrs && attrs.fill !== 'none'), 'the smart badges take their colours from classes');
  }
  assert.equal(hubBadge('unknown'), null);
  assert.equal(hubBadge('turkeys'), null);
});

test('the tray pop-up names and draws every hub as the main page does', () => {
  const names = ['hubLabel', 'HUB_NAMES', 'HUB_ICONS'];
  const pages = [[pageScript('js/app.js', names), 'currentLang', 'appState'], [pageScript('js/tray.js', names), 'trayLang', 'trayState']];
  const [main, tray] = pages.map(([page]) => page);
  assert.equal(JSON.stringify(tray.HUB_NAMES), JSON.stringify(main.HUB_NAMES), 'the names');
  assert.equal(JSON.stringify(tray.HUB_ICONS), JSON.stringify(main.HUB_ICONS), 'the badges');
  const view = { exit_hubs: [hub('nl-ams', { title: 'Amsterdam' })] };
  const ids = [...Object.keys(main.HUB_NAMES), 'turkey7', 'ovh12', 'nl-ams', 'unlisted', ''];
  try {
    for (const lang of ['en', 'fa']) {
      const labels = pages.map(([page, langName, stateName]) => {
        page.set(langName, lang);
        page.set(stateName, view);
        return ids.map((id) => page.hubLabel(id));
      });
      assert.deepEqual(labels[1], labels[0], `the labels in ${lang}`);
    }
  } finally {
    for (const [page, langName, stateName] of pages) {
      page.set(langName, 'en');
      page.set(stateName, null);
    }
  }
});
