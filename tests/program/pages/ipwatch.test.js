// The main page's handling of the native "ip-watch" event, and its toasts.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch } = require('./harness');
const { toasts, openDialogs } = require('./harness/main_page');

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

test('each "ip-watch" status', async () => {
  const table = [
    {
      event: { ip: '203.0.113.9', replaced_ip: '198.51.100.24', status: 'registered' },
      toasts: [['info', 'Device limit reached: 198.51.100.24 was replaced by this IP.']], reads: ['refresh_state']
    },
    {
      event: { ip: '203.0.113.9', replaced_ip: null, status: 'registered' },
      toasts: [['info', 'Your IP changed to 203.0.113.9 and is now allowed.']], reads: ['refresh_state']
    },
    { event: { ip: '203.0.113.9', status: 'moved' }, toasts: [], reads: ['refresh_state'] },
    {
      event: { current_ips: [{ ip_address: '198.51.100.24', label: 'Office' }], ip: '203.0.113.9', status: 'quota_full' },
      toasts: [], reads: ['get_app_state'], dialogs: ['quotaModal']
    },
    { event: { ip: '203.0.113.9', status: 'quota_full' }, toasts: [], reads: ['get_app_state'], dialogs: ['quotaModal'] },
    {
      event: { ip: '10.8.0.2', message: 'You are connected through the KAVRO VPN.', status: 'vpn' },
      toasts: [['error', 'The KAVRO VPN (WireGuard) was turned on. DNS is not needed while it is on; turn the VPN off to use DNS again.']],
      reads: ['refresh_state']
    },
    {
      event: { ip: '203.0.113.9', message: 'This IP is locked by the administrator.', status: 'refused' },
      toasts: [['error', 'Your new IP 203.0.113.9 is not allowed: This IP is locked by the administrator.']], reads: ['refresh_state']
    },
    {
      event: { ip: '203.0.113.9', status: 'refused' },
      toasts: [['error', 'Your new IP 203.0.113.9 is not allowed: ']], reads: ['refresh_state']
    },
    {
      lang: 'fa',
      event: { ip: '203.0.113.9', replaced_ip: null, status: 'registered' },
      toasts: [['info', 'آی‌پی شما به 203.0.113.9 تغییر کرد و مجاز شد.']], reads: ['refresh_state']
    },
    { event: { ip: '203.0.113.9', status: 'something new' }, toasts: [], reads: [] },
    { event: {}, toasts: [], reads: [] }
  ];
  await browser.run({ state: 'connected' }, async (run) => {
    for (const row of table) {
      const name = JSON.stringify(row.event);
      await run.run((lang) => {
        localStorage.setItem('mqp4_lang', lang);
        document.querySelectorAll('.modal-backdrop.open').forEach((m) => m.classList.remove('open'));
        document.getElementById('toastStack').textContent = '';
      }, row.lang || 'en');
      if (row.lang) {
        await run.page.reload();
        await run.settle();
      }
      const before = (await run.calls()).length;
      await run.emit('ip-watch', row.event);
      const reads = (await run.calls()).slice(before).map((c) => c.name).filter((n) => n !== 'client_log');
      assert.deepEqual(reads, row.reads, name);
      assert.deepEqual(await toasts(run), row.toasts, name);
      assert.deepEqual(await openDialogs(run), row.dialogs || [], name);
    }
  });
});

test('toasts: errors stay 7 seconds, others 4; an empty message shows nothing', () =>
  browser.run({ state: 'connected' }, async (run) => {
    await run.emit('ip-watch', { ip: '203.0.113.9', replaced_ip: null, status: 'registered' });
    await run.emit('ip-watch', { ip: '203.0.113.9', message: 'no', status: 'refused' });
    assert.deepEqual((await toasts(run)).map((t) => t[0]), ['info', 'error']);
    await run.tick(3999);
    assert.deepEqual((await toasts(run)).map((t) => t[0]), ['info', 'error']);
    await run.tick(1);
    assert.deepEqual((await toasts(run)).map((t) => t[0]), ['error']);
    await run.tick(2999);
    assert.deepEqual((await toasts(run)).map((t) => t[0]), ['error']);
    await run.tick(1);
    assert.deepEqual(await toasts(run), []);
    // A connect that fails with an empty text leaves no empty box.
    await run.answer('toggle_connection', { error: '' });
    await run.clickAndSettle('#heroSwitch');
    assert.deepEqual(await toasts(run), []);
  }));
