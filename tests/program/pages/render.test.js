// How the main page renders the app-state view: account, plan, addresses,
// DNS lines and the notices.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, fixtures } = require('./harness');
const { connection, notices, ISOLATES } = require('./harness/main_page');

const PROMPTED = { mqp4_login_prompted: 'true' };

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

// Renders each view in one page (through the focus read) and reads back what
// the rows name.
async function renderEach(rows, lang, read) {
  await browser.run({ state: 'signed-out', session: PROMPTED, local: { mqp4_lang: lang } }, async (run) => {
    for (const row of rows) {
      await run.answer('get_app_state', { value: row.state });
      await run.run(() => window.dispatchEvent(new Event('focus')));
      await read(run, row);
    }
  });
}

const readIds = (run, ids) => run.page.evaluate((list) => Object.fromEntries(list.map((id) => {
  const el = document.getElementById(id);
  return [id, el.hidden ? null : el.textContent];
})), ids);

test('the account label, the plan badge and the plan time', async () => {
  const plan = (changes) => ({ is_paid: true, is_trial: false, is_expired: false, remaining_days: 23, plan_name: 'Pro', remaining_text: '۲۳ روز مانده', ...changes });
  const signedIn = (changes) => fixtures.variant('signed-in-disconnected', changes);
  const rows = [
    { name: 'signed out', state: fixtures.load('signed-out'), en: ['Sign In', null, null, 'Not Signed In', 'Sign in to whitelist this device', false] },
    { name: 'paid', state: signedIn({ plan: plan({}) }), en: ['sara.rahimi@example.com', 'PRO', '23 days left', 'sara.rahimi', 'sara.rahimi@example.com', true], fa: '۲۳ روز مانده', pro: true },
    { name: 'trial', state: signedIn({ plan: plan({ is_paid: false, is_trial: true, remaining_days: 1 }) }), en: ['sara.rahimi@example.com', 'FREE TRIAL', '1 days left', 'sara.rahimi', 'sara.rahimi@example.com', true], pro: false },
    { name: 'no expiry', state: signedIn({ plan: plan({ remaining_days: 999, remaining_text: '' }) }), en: ['sara.rahimi@example.com', 'PRO', 'No expiry', 'sara.rahimi', 'sara.rahimi@example.com', true], fa: 'بدون تاریخ پایان', pro: true },
    { name: 'days unknown', state: signedIn({ plan: plan({ remaining_days: null, remaining_text: '' }) }), en: ['sara.rahimi@example.com', 'PRO', null, 'sara.rahimi', 'sara.rahimi@example.com', true], fa: null, pro: true },
    { name: 'expired', state: signedIn({ plan: plan({ is_expired: true, remaining_days: -2 }) }), en: ['sara.rahimi@example.com', 'EXPIRED', 'EXPIRED', 'sara.rahimi', 'sara.rahimi@example.com', true], fa: 'منقضی شده', pro: false },
    { name: 'no plan, phone label', state: signedIn({ plan: null, user_email: '09121234567' }), en: ['09121234567', null, null, '09121234567', '09121234567', true] },
    { name: 'no label', state: signedIn({ plan: null, user_email: null }), en: ['…', null, null, '', '', true] }
  ];
  const ids = ['topbarUserEmail', 'topbarPlanBadge', 'menuPlanExpiry', 'menuUserName', 'menuUserEmail', 'menuLogoutBtn'];
  await renderEach(rows, 'en', async (run, row) => {
    const got = await readIds(run, ids);
    assert.deepEqual(ids.map((id) => got[id]).slice(0, 5), row.en.slice(0, 5), row.name);
    assert.equal(got.menuLogoutBtn !== null, row.en[5], `${row.name}: sign-out shown`);
    if (row.pro !== undefined) {
      assert.equal(await run.page.evaluate(() => document.getElementById('topbarPlanBadge').classList.contains('pro')), row.pro, row.name);
    }
  });
  await renderEach(rows.filter((r) => 'fa' in r), 'fa', async (run, row) => {
    assert.equal((await readIds(run, ['menuPlanExpiry'])).menuPlanExpiry, row.fa, `${row.name} in Persian`);
  });
});

test('addresses, latency and the DNS lines', async () => {
  const rows = [
    {
      name: 'connected',
      state: fixtures.load('connected'),
      sub: 'Connected via System DNS',
      ids: { quickIp: '203.0.113.7', quickIpState: 'Allowed', advPingVal: '38 ms', advIfaceName: 'wlp2s0', advIfaceDns: '192.0.2.53 · 198.51.100.53', advWhitelistIp: '203.0.113.7', advWhitelistVal: 'Allowed', advDnsBackupText: 'Switches to 8.8.8.8, 1.1.1.1 when you disconnect or quit' },
      pill: 'on'
    },
    {
      name: 'not allowed, unknown latency, no DNS known, DHCP on disconnect',
      state: fixtures.load('expired-blocked'),
      sub: 'System DNS: from your network (DHCP)',
      ids: { quickIp: '203.0.113.7', quickIpState: 'Not allowed', advPingVal: '-- ms', advIfaceName: 'enp3s0', advIfaceDns: '—', advWhitelistVal: 'Not allowed', advDnsBackupText: 'Switches to from your network (DHCP) when you disconnect or quit' },
      pill: 'warn'
    },
    {
      name: 'no public address yet',
      state: fixtures.variant('signed-out', { public_ip: '', interface_name: '' }),
      sub: 'System DNS: 192.168.1.1',
      ids: { quickIp: '—', quickIpState: '—', advWhitelistIp: '—', advIfaceName: '—' },
      pill: ''
    },
    {
      name: 'a system the client cannot switch',
      state: fixtures.variant('signed-out', { platform_supported: false }),
      sub: 'This version cannot change the system DNS on this system.',
      ids: {}
    }
  ];
  await renderEach(rows, 'en', async (run, row) => {
    assert.equal((await connection(run)).sub, row.sub, row.name);
    const got = await readIds(run, Object.keys(row.ids));
    for (const [id, value] of Object.entries(row.ids)) assert.equal(got[id].replace(ISOLATES, ''), value, `${row.name}: ${id}`);
    if (row.pill !== undefined) {
      assert.equal(await run.page.evaluate(() => document.getElementById('quickIpPill').className), `state-pill${row.pill ? ' ' + row.pill : ''}`, row.name);
    }
  });
});

test('notices: update, blocked traffic, expired plan, VPN, route notices; Persian uses the service wording or its own', async () => {
  const update = { version: '0.1.28', url: 'https://kavro.example/download/linux', notes_en: '', notes_fa: '', relays: [], split_names: null };
  const rows = [
    { name: 'signed out: only the update', state: fixtures.variant('signed-out', { update }), en: [[false, 'Version 0.1.28 of Kavro is available.', 'Download ↗']] },
    {
      name: 'connected with route notices',
      state: fixtures.load('connected'),
      en: [
        [false, 'Version 0.1.28 of Kavro is available.', 'Download ↗'],
        [false, 'The Turkey route is unstable. You are on France 1 for now and move back automatically.', null],
        [false, 'The Finland route is unstable and is being looked at.', null]
      ],
      fa: [
        [false, 'نسخه 0.1.28 برنامه Kavro آماده است.', 'دریافت ↗'],
        [false, 'مسیر ترکیه ناپایدار است. فعلاً از مسیر فرانسه ۱ متصل هستید.', null],
        [false, 'مسیر فنلاند ناپایدار است و در حال بررسی است.', null]
      ]
    },
    {
      name: 'blocked, expired, notices without a message',
      state: fixtures.load('expired-blocked'),
      en: [
        [true, 'Your traffic limit for this period is used up, so your IPs are blocked.', 'Open panel ↗'],
        [true, 'Your plan has expired. Renew it to keep using the relays.', 'Open panel ↗'],
        [false, 'The Turkey 2 route is unstable. You are on Finland for now and move back automatically.', null],
        [false, 'The France 1 route is unstable and is being looked at.', null]
      ],
      fa: [
        [true, 'سقف ترافیک این دوره شما پر شده و آی‌پی‌هایتان مسدود است.', 'باز کردن پنل ↗'],
        [true, 'اشتراک شما به پایان رسیده است. برای ادامه‌ی استفاده از رله‌ها آن را تمدید کنید.', 'باز کردن پنل ↗'],
        [false, 'مسیر ترکیه ۲ ناپایدار است. فعلاً از مسیر فنلاند متصل هستید و خودکار برمی‌گردید.', null],
        [false, 'مسیر فرانسه ۱ ناپایدار است و در حال بررسی است.', null]
      ]
    },
    {
      name: 'behind the VPN, unknown hubs by their title or id',
      state: fixtures.variant('behind-vpn', { notices: [{ kind: 'failover', path: 'turkey7', standin: 'newhub', message: '' }, { kind: 'unstable', path: 'smart', standin: '', message: '' }] }),
      en: [
        [false, "You are connected through the KAVRO VPN (WireGuard). DNS is not needed while it is on, and this connection's IP cannot be registered. Turn the VPN off to use DNS.", null],
        [false, 'The Turkey 7 route is unstable. You are on newhub for now and move back automatically.', null],
        [false, 'The Smart route is unstable and is being looked at.', null]
      ],
      fa: [
        [false, 'شما از طریق VPN KAVRO (وایرگارد) وصل هستید. تا وقتی VPN روشن است به DNS نیازی نیست و آی‌پی این اتصال ثبت نمی‌شود. برای استفاده از DNS، VPN را خاموش کنید.', null],
        [false, 'مسیر ترکیه ۷ ناپایدار است. فعلاً از مسیر newhub متصل هستید و خودکار برمی‌گردید.', null],
        [false, 'مسیر Smart ناپایدار است و در حال بررسی است.', null]
      ]
    }
  ];
  await renderEach(rows, 'en', async (run, row) => assert.deepEqual(await notices(run), row.en, row.name));
  await renderEach(rows.filter((r) => r.fa), 'fa', async (run, row) => assert.deepEqual(await notices(run), row.fa, row.name));
});

test("the notices' buttons open the service's pages; an update link elsewhere gets no button", async () => {
  const table = [
    ['https://kavro.example/download/linux', true],
    ['https://panel.kavro.example/downloads?os=linux', true],
    ['http://kavro.example/download', false],
    ['https://kavro.example.attacker.test/download', false],
    ['https://attacker.test/kavro.example/download', false],
    ['https://downloads.kavro.example/x', false],
    ['https://kavro.example@attacker.test/', false],
    ['https://user:pw@kavro.example/', false],
    ['https://kavro.example:8443/', false],
    ['javascript:alert(1)//https://kavro.example/', false],
    ['file:///etc/passwd', false],
    ['not a url', false]
  ];
  await browser.run({ state: 'expired-blocked', session: PROMPTED }, async (run) => {
    await run.page.click('#noticeStack .notice.danger button');
    await run.settle();
    assert.deepEqual((await run.calls('opener:open_url')).map((c) => c.args.url), ['https://panel.kavro.example']);
    for (const [url, opens] of table) {
      await run.answer('get_app_state', { value: fixtures.variant('signed-out', { update: { version: '0.1.28', url, notes_en: '', notes_fa: '', relays: [], split_names: null } }) });
      await run.run(() => window.dispatchEvent(new Event('focus')));
      const shown = await notices(run);
      assert.equal(shown.length, 1, url);
      assert.equal(shown[0][2] !== null, opens, url);
      if (opens) {
        await run.page.click('#noticeStack .notice button');
        await run.settle();
        assert.equal((await run.calls('opener:open_url')).at(-1).args.url, url);
      }
    }
    assert.equal((await run.calls('opener:open_url')).length, 3);
  });
});

test('the menus: web panel and support tickets on the service panel, sign-out, auto-replace', () =>
  browser.run({ state: 'connected', answers: { logout_user: { value: { success: true, dns_error: 'The DNS could not be handed back: nmcli failed.' } } } }, async (run) => {
    await run.clickAndSettle('#topbarProfileBtn');
    assert.equal(await run.page.isVisible('#profileMenu'), true);
    await run.clickAndSettle('#profileMenu [data-action="web-panel"]');
    await run.clickAndSettle('#topbarMenuBtn');
    await run.clickAndSettle('#kebabMenu [data-action="support-ticket"]');
    assert.deepEqual((await run.calls('opener:open_url')).map((c) => c.args.url),
      ['https://panel.kavro.example', 'https://panel.kavro.example#sec-tickets']);

    await run.clickAndSettle('#topbarMenuBtn');
    await run.clickAndSettle('#menuAutoReplaceCheck');
    assert.deepEqual((await run.calls('set_auto_replace')).map((c) => c.args), [{ enabled: true }]);

    await run.answer('get_app_state', { value: fixtures.load('signed-out') });
    await run.clickAndSettle('#topbarProfileBtn');
    await run.clickAndSettle('#menuLogoutBtn');
    assert.equal((await run.calls('logout_user')).length, 1);
    assert.deepEqual(await run.page.evaluate(() => [...document.querySelectorAll('.toast')].map((t) => t.textContent)),
      ['Signed out.', 'The DNS could not be handed back: nmcli failed.']);
    assert.equal(await run.text('#topbarUserEmail'), 'Sign In');
    // Signed out, the profile button offers the sign-in dialog instead of the menu.
    await run.clickAndSettle('#topbarProfileBtn');
    assert.equal(await run.page.isVisible('#profileMenu'), false);
    assert.equal(await run.page.isVisible('#loginModal'), true);
    // A click on the dimmed backdrop closes the dialog.
    await run.page.mouse.click(5, 590);
    await run.settle();
    assert.equal(await run.page.isVisible('#loginModal'), false);
  }));

test('pressing on the drag regions moves the window, but not on their buttons', () =>
  browser.run({ state: 'connected', session: PROMPTED }, async (run) => {
    const box = await run.page.locator('#appTopbar').boundingBox();
    await run.page.mouse.click(box.x + 20, box.y + 20);
    await run.clickAndSettle('#topbarMenuBtn');
    await run.clickAndSettle('#topbarMenuBtn');
    await run.clickAndSettle('#statusTitle');
    assert.equal((await run.calls('window:start_dragging')).length, 1);
  }));
