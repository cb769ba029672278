// The sign-in dialog (e-mail, mobile number, browser) and the device-limit
// dialog.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, fixtures } = require('./harness');
const { toasts, openDialogs, ISOLATES } = require('./harness/main_page');
const { pageScript } = require('./harness/page_script');

const PROMPTED = { mqp4_login_prompted: 'true' };

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

async function openSignIn(run) {
  await run.clickAndSettle('#topbarProfileBtn');
  assert.deepEqual(await openDialogs(run), ['loginModal']);
}

// Which block shows and what its error line says.
function dialog(run) {
  return run.page.evaluate(() => {
    const shown = (id) => !document.getElementById(id).hidden;
    const error = (id) => (shown(id) ? document.getElementById(id).textContent : null);
    return {
      block: ['loginFormPart', 'phoneLoginBox', 'browserLoginBox'].filter(shown),
      error: error('loginError'),
      phoneError: error('phoneLoginError'),
      open: document.getElementById('loginModal').classList.contains('open')
    };
  });
}

const commands = (run, name) => run.calls(name).then((calls) => calls.map((c) => c.args));

test('e-mail sign-in: both fields needed; the button while signing in; success and failure', () =>
  browser.run({ state: 'signed-out', session: PROMPTED, answers: { login_user: [{ hold: true }, { hold: true }] } }, async (run) => {
    await openSignIn(run);
    assert.equal(await run.page.evaluate(() => document.activeElement.id), 'loginEmailInput', 'the focus is in the e-mail field');
    await run.clickAndSettle('#loginSubmitBtn');
    assert.equal((await dialog(run)).error, 'Please enter both email and password.');
    await run.page.fill('#loginEmailInput', '  sara@example.com ');
    await run.page.keyboard.press('Enter');
    await run.settle();
    assert.equal((await dialog(run)).error, 'Please enter both email and password.');
    assert.deepEqual(await run.calls('login_user'), [], 'nothing is sent');

    await run.page.fill('#loginPasswordInput', ' pass word ');
    await run.page.keyboard.press('Enter');
    await run.settle();
    assert.deepEqual(await commands(run, 'login_user'), [{ email: 'sara@example.com', password: ' pass word ' }]);
    assert.deepEqual([await run.text('#loginSubmitBtn'), await run.page.isDisabled('#loginSubmitBtn'), (await dialog(run)).error], ['Signing in…', true, null]);
    await run.release('login_user', { error: 'Wrong email or password.' });
    assert.deepEqual([await run.text('#loginSubmitBtn'), await run.page.isDisabled('#loginSubmitBtn'), (await dialog(run)).error], ['Sign In', false, 'Wrong email or password.']);

    await run.clickAndSettle('#loginSubmitBtn');
    await run.answer('get_app_state', { value: fixtures.load('signed-in-disconnected') });
    await run.answer('refresh_state', { value: fixtures.load('signed-in-disconnected') });
    const refreshes = (await run.calls('refresh_state')).length;
    await run.release('login_user', { value: null });
    assert.equal((await dialog(run)).open, false);
    assert.equal(await run.page.inputValue('#loginPasswordInput'), '', 'the password is not kept');
    assert.deepEqual(await toasts(run), [['info', 'Signed in.']]);
    assert.equal(await run.text('#topbarUserEmail'), 'sara.rahimi@example.com');
    assert.equal((await run.calls('refresh_state')).length, refreshes + 1);
    assert.ok(!(await run.logs()).some((line) => line.includes('pass word')), 'the password never reaches the log');
  }));

test('mobile numbers: the three digit sets, separators and prefixes; anything else is refused', () => {
  const { asciiDigits, IRAN_MOBILE } = pageScript('js/app.js', ['asciiDigits', 'IRAN_MOBILE']);
  const table = [
    ['09123456789', '09123456789', true],
    ['۰۹۱۲ ۳۴۵ ۶۷۸۹', '09123456789', true],
    ['٠٩١٢-٣٤٥-٦٧٨٩', '09123456789', true],
    ['+98 912 345 6789', '989123456789', true],
    ['0098 (912) 345-6789', '00989123456789', true],
    ['9123456789', '9123456789', true],
    ['۰۹12٣٤٥6789', '09123456789', true],
    ['0912345678', '0912345678', false],
    ['091234567890', '091234567890', false],
    ['08123456789', '08123456789', false],
    ['+1 212 555 0100', '12125550100', false],
    ['0099123456789', '0099123456789', false],
    ['', '', false],
    ['phone', '', false]
  ];
  for (const [typed, digits, valid] of table) {
    assert.equal(asciiDigits(typed), digits, typed);
    assert.equal(IRAN_MOBILE.test(digits), valid, typed);
  }
});

test('mobile sign-in: a number typed with blanks in Persian digits, the code step, the countdown, a new account', () =>
  browser.run({
    state: 'signed-out', session: PROMPTED,
    answers: {
      phone_login_send: [{ hold: true }, { value: { phone: '+98 912 345 6789', expires_in: 120 } }, { value: { phone: '+98 912 345 6789', expires_in: 0, resend_in: 2.2 } }],
      phone_login_verify: [{ error: 'The code is wrong.' }, { hold: true }]
    }
  }, async (run) => {
    await openSignIn(run);
    await run.clickAndSettle('[data-action="phone-login"]');
    assert.deepEqual((await dialog(run)).block, ['phoneLoginBox']);
    assert.equal(await run.page.evaluate(() => document.activeElement.id), 'phoneLoginInput');

    await run.page.keyboard.type('0912345678');
    await run.page.keyboard.press('Enter');
    await run.settle();
    assert.equal((await dialog(run)).phoneError, 'Enter an Iranian mobile number (09…).');
    await run.page.fill('#phoneLoginInput', '');
    // Typed, so the field's length limit (14) applies.
    await run.page.keyboard.type('+۹۸ ۹۱۲۳۴۵۶۷۸۹');
    assert.equal(await run.page.inputValue('#phoneLoginInput'), '+۹۸ ۹۱۲۳۴۵۶۷۸۹');
    await run.clickAndSettle('#phoneSendBtn');
    assert.deepEqual(await commands(run, 'phone_login_send'), [{ phone: '989123456789' }]);
    assert.deepEqual([await run.text('#phoneSendBtn'), await run.page.isDisabled('#phoneSendBtn'), (await dialog(run)).phoneError], ['Sending…', true, null]);
    await run.release('phone_login_send', { error: 'Too many codes were sent. Wait a few minutes.' });
    assert.deepEqual([await run.text('#phoneSendBtn'), await run.page.isDisabled('#phoneSendBtn'), (await dialog(run)).phoneError],
      ['Send Code', false, 'Too many codes were sent. Wait a few minutes.']);

    await run.clickAndSettle('#phoneSendBtn');
    assert.equal(await run.page.isVisible('#phoneStepCode'), true);
    assert.equal(await run.page.isVisible('#phoneStepNumber'), false);
    assert.equal((await run.text('#phoneCodeDesc')).replace(ISOLATES, ''), 'We texted a 5-digit code to 989123456789. It is valid for 2 minutes.');
    assert.equal(await run.page.evaluate(() => document.activeElement.id), 'phoneCodeInput');
    assert.deepEqual([await run.text('#phoneResendBtn'), await run.page.isDisabled('#phoneResendBtn')], ['Send again (60)', true], 'no resend_in: 60 seconds');
    await run.tick(59000);
    assert.equal(await run.text('#phoneResendBtn'), 'Send again (1)');
    await run.tick(1000);
    assert.deepEqual([await run.text('#phoneResendBtn'), await run.page.isDisabled('#phoneResendBtn')], ['Send again', false]);

    // Send again uses the number the service wrote back, as digits.
    await run.clickAndSettle('#phoneResendBtn');
    assert.deepEqual((await commands(run, 'phone_login_send')).at(-1), { phone: '989123456789' });
    assert.equal((await run.text('#phoneCodeDesc')).replace(ISOLATES, ''), 'We texted a 5-digit code to 989123456789. It is valid for 10 minutes.', 'expires_in 0: ten minutes');
    assert.equal(await run.text('#phoneResendBtn'), 'Send again (3)');

    await run.page.fill('#phoneCodeInput', '۱۲۳۴');
    await run.page.keyboard.press('Enter');
    await run.settle();
    assert.equal((await dialog(run)).phoneError, 'Enter the 5-digit code.');
    assert.deepEqual(await run.calls('phone_login_verify'), []);
    await run.page.fill('#phoneCodeInput', '٥٤٣٢١');
    await run.clickAndSettle('#phoneVerifyBtn');
    assert.deepEqual(await commands(run, 'phone_login_verify'), [{ phone: '989123456789', code: '54321' }]);
    assert.equal((await dialog(run)).phoneError, 'The code is wrong.');
    assert.equal(await run.text('#phoneVerifyBtn'), 'Sign In');

    await run.clickAndSettle('#phoneVerifyBtn');
    assert.deepEqual([await run.text('#phoneVerifyBtn'), await run.page.isDisabled('#phoneVerifyBtn')], ['Signing in…', true]);
    await run.answer('get_app_state', { value: fixtures.variant('signed-in-disconnected', { user_email: '09123456789' }) });
    await run.release('phone_login_verify', { value: { success: true, email: '09123456789', is_new: true } });
    assert.deepEqual(await toasts(run), [['info', 'Your account was created and the free trial is on.']]);
    assert.equal((await dialog(run)).open, false);
    assert.deepEqual(await run.page.evaluate(() => [document.getElementById('phoneStepCode').hidden, document.getElementById('phoneCodeInput').value]),
      [true, ''], 'the flow is reset');
    assert.deepEqual((await dialog(run)).block, ['loginFormPart']);
  }));

test('Send again: a number written back that is no mobile number keeps the number sent; a failed resend can be pressed again', () =>
  browser.run({
    state: 'signed-out', session: PROMPTED,
    answers: { phone_login_send: [{ value: { phone: '0912***6789', expires_in: 300, resend_in: 5 } }, { error: 'The service is busy.' }] }
  }, async (run) => {
    await openSignIn(run);
    await run.clickAndSettle('[data-action="phone-login"]');
    await run.page.fill('#phoneLoginInput', '0912 345 6789');
    await run.clickAndSettle('#phoneSendBtn');
    assert.equal((await run.text('#phoneCodeDesc')).replace(ISOLATES, ''), 'We texted a 5-digit code to 09123456789. It is valid for 5 minutes.');
    await run.tick(5000);
    await run.clickAndSettle('#phoneResendBtn');
    assert.deepEqual((await commands(run, 'phone_login_send')).map((a) => a.phone), ['09123456789', '09123456789']);
    assert.deepEqual([(await dialog(run)).phoneError, await run.page.isDisabled('#phoneResendBtn')], ['The service is busy.', false]);

    // The back link resets the flow; a reply that arrives afterwards is dropped.
    await run.clickAndSettle('[data-action="phone-back"]');
    assert.deepEqual(await dialog(run), { block: ['loginFormPart'], error: null, phoneError: null, open: true });
    await run.clickAndSettle('[data-action="phone-login"]');
    assert.equal(await run.page.isVisible('#phoneStepNumber'), true);
    assert.equal(await run.page.evaluate(() => document.activeElement.id), 'phoneLoginInput');
  }));

test('mobile sign-in in Persian: the texts and the countdown', () =>
  browser.run({
    state: 'signed-out', session: PROMPTED, local: { mqp4_lang: 'fa' },
    answers: { phone_login_send: { value: { phone: '09123456789', expires_in: 90, resend_in: 30 } } }
  }, async (run) => {
    await openSignIn(run);
    await run.clickAndSettle('[data-action="phone-login"]');
    await run.clickAndSettle('#phoneSendBtn');
    assert.equal((await dialog(run)).phoneError, 'شماره موبایل ایران را وارد کنید (۰۹…).');
    await run.page.fill('#phoneLoginInput', '۰۹۱۲۳۴۵۶۷۸۹');
    await run.clickAndSettle('#phoneSendBtn');
    assert.equal((await run.text('#phoneCodeDesc')).replace(ISOLATES, ''), 'کد ۵ رقمی به 09123456789 پیامک شد و 2 دقیقه اعتبار دارد.');
    assert.equal(await run.text('#phoneResendBtn'), 'ارسال دوباره (30)');
  }));

test('browser sign-in: the poll period and the deadline from the reply', () => {
  const table = [
    { name: 'interval 2, expires_in 10', reply: { interval: 2, expires_in: 10 }, polls: [2000, 4000, 6000, 8000, 10000], expiresAt: 12000 },
    { name: 'interval 0', reply: { interval: 0, expires_in: 5 }, polls: [2000, 4000], expiresAt: 6000 },
    { name: 'interval 0.5', reply: { interval: 0.5, expires_in: 3 }, polls: [1000, 2000, 3000], expiresAt: 4000 },
    { name: 'interval missing', reply: { expires_in: 3 }, polls: [2000], expiresAt: 4000 },
    { name: 'expires_in missing', reply: { interval: 60 }, polls: [...Array(10)].map((_, i) => (i + 1) * 60000), expiresAt: 660000 }
  ];
  return browser.run({ state: 'signed-out', session: PROMPTED, answers: { browser_login_poll: { value: { status: 'pending' } } } }, async (run) => {
    await openSignIn(run);
    for (const row of table) {
      await run.answer('browser_login_start', { value: { code: 'K7Q-4XM', url: 'https://kavro.example/app-login', ...row.reply } });
      await run.clickAndSettle('[data-action="google-login"]');
      const started = (await run.calls('browser_login_start')).at(-1).at;
      const since = async (name) => (await run.calls(name)).filter((c) => c.at > started).map((c) => c.at - started);
      assert.deepEqual((await dialog(run)).block, ['browserLoginBox'], row.name);
      assert.equal(await run.text('#browserLoginCode'), 'K7Q-4XM');
      await run.tick(row.expiresAt + 10000);
      assert.deepEqual(await since('browser_login_poll'), row.polls, row.name);
      assert.deepEqual(await dialog(run), { block: ['loginFormPart'], error: 'The sign-in timed out. Try again.', phoneError: null, open: true }, row.name);
      assert.deepEqual(await since('browser_login_cancel'), [row.expiresAt], `${row.name}: the native side forgets the pending sign-in`);
    }
  });
});

test('browser sign-in: confirmed, failed, cancelled with a late poll, closed, or hidden by Escape', async () => {
  const start = { value: { code: 'K7Q-4XM', url: 'https://kavro.example/app-login?c=1', expires_in: 600, interval: 2 } };
  const signedIn = fixtures.load('signed-in-disconnected');

  await browser.run({ state: 'signed-out', session: PROMPTED, answers: { browser_login_start: [{ hold: true }, start], browser_login_poll: [{ value: { status: 'pending', offline: true } }, { value: { status: 'ok' } }] } }, async (run) => {
    await openSignIn(run);
    await run.clickAndSettle('[data-action="google-login"]');
    // Said in words below the box, which holds only the code; nothing to open yet.
    assert.equal(await run.text('#browserLoginCode'), '———');
    assert.equal(await run.text('#browserLoginWait'), 'Opening the browser…');
    assert.equal(await run.page.isDisabled('#browserLoginReopenBtn'), true);
    await run.release('browser_login_start', { error: 'The server did not start the sign-in.' });
    assert.deepEqual(await dialog(run), { block: ['loginFormPart'], error: 'The server did not start the sign-in.', phoneError: null, open: true });

    await run.clickAndSettle('[data-action="google-login"]');
    assert.equal((await dialog(run)).error, null);
    await run.clickAndSettle('[data-action="google-login-reopen"]');
    assert.deepEqual(await commands(run, 'opener:open_url'), [{ url: 'https://kavro.example/app-login?c=1' }]);
    await run.answer('get_app_state', { value: signedIn });
    await run.tick(4000);
    assert.equal((await run.calls('browser_login_poll')).length, 2);
    assert.deepEqual(await toasts(run), [['info', 'Signed in.']]);
    assert.equal((await dialog(run)).open, false);
    assert.deepEqual(await run.calls('browser_login_cancel'), []);
  });

  await browser.run({ state: 'signed-out', session: PROMPTED, answers: { browser_login_start: start, browser_login_poll: { error: 'The sign-in was refused.' } } }, async (run) => {
    await openSignIn(run);
    await run.clickAndSettle('[data-action="google-login"]');
    await run.tick(2000);
    assert.deepEqual(await dialog(run), { block: ['loginFormPart'], error: 'The sign-in was refused.', phoneError: null, open: true });
    assert.equal((await run.calls('browser_login_cancel')).length, 1, 'a failed poll ends the sign-in on the native side too');
    await run.tick(10000);
    assert.equal((await run.calls('browser_login_poll')).length, 1);
  });

  await browser.run({ state: 'signed-out', session: PROMPTED, answers: { browser_login_start: start, browser_login_poll: { hold: true } } }, async (run) => {
    await openSignIn(run);
    await run.clickAndSettle('[data-action="google-login"]');
    await run.tick(2000);
    await run.clickAndSettle('[data-action="google-login-cancel"]');
    assert.equal((await run.calls('browser_login_cancel')).length, 1);
    assert.deepEqual((await dialog(run)).block, ['loginFormPart']);
    await run.release('browser_login_poll', { value: { status: 'ok' } });
    assert.deepEqual(await toasts(run), [], 'a poll answered after Cancel is ignored');
    assert.equal((await dialog(run)).open, true);
    await run.tick(10000);
    assert.equal((await run.calls('browser_login_poll')).length, 1);
  });

  await browser.run({ state: 'signed-out', session: PROMPTED, answers: { browser_login_start: [{ hold: true }, start], browser_login_poll: { value: { status: 'pending' } } } }, async (run) => {
    await openSignIn(run);
    await run.clickAndSettle('[data-action="google-login"]');
    await run.clickAndSettle('#loginModal .close-btn');
    assert.deepEqual(await openDialogs(run), []);
    assert.equal((await run.calls('browser_login_cancel')).length, 1, 'closing tells the native side');
    await run.release('browser_login_start', start);
    assert.equal((await run.calls('browser_login_cancel')).length, 2, 'a start that finishes after the close is cancelled again');
    await run.tick(10000);
    assert.deepEqual(await run.calls('browser_login_poll'), []);

    // Escape only hides the dialog: the sign-in goes on and completes.
    await openSignIn(run);
    await run.clickAndSettle('[data-action="google-login"]');
    await run.page.keyboard.press('Escape');
    await run.settle();
    assert.deepEqual(await openDialogs(run), []);
    await run.tick(4000);
    assert.equal((await run.calls('browser_login_poll')).length, 2);
    await run.answer('browser_login_poll', { value: { status: 'ok' } });
    await run.answer('get_app_state', { value: signedIn });
    await run.tick(2000);
    assert.deepEqual(await toasts(run), [['info', 'Signed in.']]);
    assert.equal((await run.calls('browser_login_cancel')).length, 2, 'no cancel after a sign-in');
  });
});

test('the footer links open only the service\'s own https addresses', () => {
  const { serviceUrl } = pageScript('js/app.js', ['serviceUrl']);
  const table = [
    ['https://kavro.example/register', 'https://kavro.example/register'],
    ['https://panel.kavro.example/login?next=%2Fpanel', 'https://panel.kavro.example/login?next=%2Fpanel'],
    ['HTTPS://KAVRO.EXAMPLE/login', 'https://kavro.example/login'],
    ['https://kavro.example', 'https://kavro.example/'],
    ['http://kavro.example/register', null],
    ['javascript:alert(1)', null],
    ['data:text/html,<b>x</b>', null],
    ['https://kavro.example.evil.test/register', null],
    ['https://evilkavro.example/register', null],
    ['https://kavro.example@evil.test/register', null],
    ['https://user:pw@kavro.example/register', null],
    ['https://kavro.example:8443/register', null],
    ['https://www.kavro.example/register', null],
    ['//kavro.example/register', null],
    ['/register', null],
    ['', null],
    [null, null]
  ];
  for (const [url, opened] of table) assert.equal(serviceUrl(url), opened, String(url));
});

test('the footer buttons of the sign-in dialog', () =>
  browser.run({ state: 'signed-out', session: PROMPTED }, async (run) => {
    await openSignIn(run);
    for (const selector of ['[data-i18n="create_account"]', '[data-i18n="forgot_password"]']) await run.clickAndSettle(selector);
    // A look-alike address put on the button is not opened.
    await run.run(() => document.querySelector('[data-i18n="create_account"]').setAttribute('data-arg', 'https://kavro.example.evil.test/register'));
    await run.clickAndSettle('[data-i18n="create_account"]');
    assert.deepEqual((await commands(run, 'opener:open_url')).map((a) => a.url), ['https://kavro.example/register', 'https://kavro.example/login']);
  }));

test('the device-limit dialog: the devices, a replacement, one still full, a failure; no replacement during a connect', () =>
  browser.run({
    state: 'signed-in-disconnected', session: PROMPTED,
    answers: {
      replace_quota_ip: [
        { hold: true },
        { value: { quota_full: true, current_ips: [{ ip_address: '192.0.2.5', label: 'Phone' }], new_ip: '203.0.113.7' } },
        { error: "This connection's public IP is not known yet. Try connecting again." }
      ],
      toggle_connection: { hold: true }
    }
  }, async (run) => {
    const rows = () => run.page.evaluate(() => [...document.querySelectorAll('#replaceableIpList > *')].map((row) => row.classList.contains('ip-list-empty')
      ? row.textContent : [row.querySelector('.dev-label').textContent, row.querySelector('.dev-ip').textContent, row.querySelector('button').getAttribute('data-arg')]));
    await run.emit('ip-watch', { status: 'quota_full', ip: '203.0.113.7' });
    assert.deepEqual(await openDialogs(run), ['quotaModal']);
    assert.deepEqual(await rows(run), ['No registered devices found.']);

    await run.emit('ip-watch', { status: 'quota_full', current_ips: [{ ip_address: '198.51.100.24', label: 'Office' }, { ip_address: '192.0.2.99', label: '' }, null] });
    assert.deepEqual(await rows(run), [['Office', '198.51.100.24', '198.51.100.24'], ['Device', '192.0.2.99', '192.0.2.99']]);

    await run.clickAndSettle('#replaceableIpList button[data-arg="198.51.100.24"]');
    await run.clickAndSettle('#replaceableIpList button[data-arg="192.0.2.99"]');
    assert.deepEqual(await commands(run, 'replace_quota_ip'), [{ replaceIp: '198.51.100.24' }], 'one replacement at a time');
    assert.equal(await run.page.evaluate(() => document.getElementById('heroSwitch').classList.contains('busy')), true);
    await run.run(() => document.getElementById('heroSwitch').click());
    assert.deepEqual(await run.calls('toggle_connection'), [], 'no connect during a replacement');
    await run.answer('get_app_state', { value: fixtures.load('connected') });
    await run.release('replace_quota_ip', { value: { connected: true, ip_synced: true, replaced_ip: '198.51.100.24', message: 'ok' } });
    assert.deepEqual(await openDialogs(run), []);
    assert.deepEqual(await toasts(run), [['info', 'Device replaced. This IP is now allowed.']]);
    assert.equal(await run.page.evaluate(() => document.getElementById('heroSwitch').className), 'tactile-switch on');

    await run.emit('ip-watch', { status: 'quota_full', current_ips: [{ ip_address: '198.51.100.24', label: 'Office' }] });
    await run.clickAndSettle('#replaceableIpList button');
    assert.deepEqual(await openDialogs(run), ['quotaModal'], 'still full: the dialog stays open');
    assert.deepEqual(await rows(run), [['Phone', '192.0.2.5', '192.0.2.5']]);
    await run.clickAndSettle('#replaceableIpList button');
    assert.deepEqual((await toasts(run)).at(-1), ['error', "This connection's public IP is not known yet. Try connecting again."]);
    assert.deepEqual(await openDialogs(run), ['quotaModal']);

    await run.clickAndSettle('#quotaModal [data-action="web-panel"]');
    assert.deepEqual((await commands(run, 'opener:open_url')).map((a) => a.url), ['https://panel.kavro.example']);
    await run.clickAndSettle('#quotaModal [data-i18n="cancel"]');
    assert.deepEqual(await openDialogs(run), []);
  }));

test('the three auto-replace boxes show one value and each changes it', () =>
  browser.run({ state: 'signed-in-disconnected', session: PROMPTED, answers: { set_auto_replace: [{ value: null }, { error: 'Settings could not be saved.' }] } }, async (run) => {
    const boxes = () => run.page.evaluate(() => ['menuAutoReplaceCheck', 'rememberAutoReplaceCheck', 'settingsAutoReplaceCheck']
      .map((id) => document.getElementById(id).checked));
    assert.deepEqual(await boxes(), [false, false, false]);
    await run.emit('ip-watch', { status: 'quota_full', current_ips: [] });
    await run.clickAndSettle('#rememberAutoReplaceCheck');
    assert.deepEqual(await boxes(), [true, true, true]);
    await run.run(() => document.getElementById('settingsAutoReplaceCheck').click());
    assert.deepEqual(await boxes(), [false, false, false]);
    assert.deepEqual(await commands(run, 'set_auto_replace'), [{ enabled: true }, { enabled: false }]);
    await run.answer('get_app_state', { value: fixtures.variant('signed-in-disconnected', { auto_replace_ip: true }) });
    await run.run(() => window.dispatchEvent(new Event('focus')));
    assert.deepEqual(await boxes(), [true, true, true], 'the view sets them again');
  }));
