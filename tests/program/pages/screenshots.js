// Writes screenshots of the main page, its cards and its dialogs, and of the
// tray pop-up's card, in English and Persian, for a person to look at.
//   node screenshots.js [folder]
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { launch } = require('./harness');

const WIDE = { width: 840, height: 600 };
const PATH_REPORT = {
  avg: 61, hub: 'ovh', interval_ms: 60000, jitter: 9, last: 58, level: 'good', loss: 7, mode: 'exit',
  relay_leg: null, samples: [52, 60, 71, null, 66, 58, 49, 90, 64, null, null, 62, 57, 55, 61, 70, 65, 59, null, 63, 58, 54, 56, 60, 66, 72, 61, 59, 57, 58]
};
const DEVICES = [
  { ip_address: '198.51.100.24', label: 'Office laptop' },
  { ip_address: '192.0.2.99', label: '' }
];

const open = (id) => (run) => run.run((dialog) => document.getElementById(dialog).classList.add('open'), id);

const SHOTS = [
  { name: 'signed-out', state: 'signed-out' },
  { name: 'connected', state: 'connected' },
  { name: 'expired-blocked', state: 'expired-blocked' },
  {
    name: 'connected-advanced', state: 'connected', view: 'advanced', viewport: WIDE,
    answers: { get_path_monitor: { value: PATH_REPORT } },
    prepare: (run) => run.tick(2000)
  },
  { name: 'disconnected-advanced', state: 'signed-in-disconnected', view: 'advanced', viewport: WIDE },
  { name: 'advanced-scrolled', state: 'connected', view: 'advanced', viewport: WIDE,
    prepare: (run) => run.run(() => { document.getElementById('advancedPane').scrollTop = 10000; }) },
  { name: 'hub-menu', state: 'connected', prepare: (run) => run.clickAndSettle('#serverNodeCard') },
  { name: 'hub-menu-locked', state: 'expired-blocked', prepare: (run) => run.clickAndSettle('#serverNodeCard') },
  { name: 'sign-in', state: 'signed-out', prepare: open('loginModal') },
  {
    name: 'sign-in-phone-code', state: 'signed-out',
    answers: { phone_login_send: { value: { phone: '09121234567', expires_in: 120, resend_in: 45 } } },
    prepare: async (run) => {
      await open('loginModal')(run);
      await run.clickAndSettle('[data-action="phone-login"]');
      await run.page.fill('#phoneLoginInput', '0912 123 4567');
      await run.clickAndSettle('#phoneSendBtn');
    }
  },
  {
    name: 'sign-in-browser', state: 'signed-out',
    answers: { browser_login_start: { value: { code: 'K7Q-4XM', url: 'https://kavro.example/app-login', expires_in: 600, interval: 2 } } },
    prepare: async (run) => {
      await open('loginModal')(run);
      await run.clickAndSettle('[data-action="google-login"]');
    }
  },
  { name: 'device-limit', state: 'signed-in-disconnected', prepare: (run) => run.emit('ip-watch', { status: 'quota_full', current_ips: DEVICES }) },
  { name: 'account', state: 'connected', prepare: open('planModal') },
  { name: 'settings', state: 'connected', viewport: { width: 380, height: 720 }, prepare: open('settingsModal') }
];

const TRAY_SHOTS = ['signed-out', 'signed-in-disconnected', 'connected', 'expired-blocked'];

// Transitions at their end, endless animations at their start.
const STILL = { animations: 'disabled' };

async function main() {
  const folder = path.resolve(process.argv[2] || '/tmp/kavro-page-shots');
  fs.mkdirSync(folder, { recursive: true });
  const browser = await launch();
  try {
    for (const lang of ['en', 'fa']) {
      for (const shot of SHOTS) {
        const local = { mqp4_lang: lang, ...(shot.view ? { mqp4_view_mode: shot.view } : {}) };
        // Seen once already: the sign-in dialog would cover the page.
        const session = { mqp4_login_prompted: 'true' };
        await browser.run({ state: shot.state, local, session, viewport: shot.viewport, answers: shot.answers }, async (run) => {
          await run.tick(1000);
          if (shot.prepare) await shot.prepare(run);
          await run.tick(500);
          const file = path.join(folder, `main-${shot.name}-${lang}.png`);
          await run.page.screenshot({ path: file, ...STILL });
          console.log(file);
        });
      }
      for (const state of TRAY_SHOTS) {
        const answers = { get_path_monitor: { value: PATH_REPORT } };
        await browser.run({ page: 'tray.html', state, local: { mqp4_lang: lang }, answers, viewport: { width: 380, height: 640 } }, async (run) => {
          await run.tick(100);
          const file = path.join(folder, `tray-${state}-${lang}.png`);
          await run.page.locator('#trayCard').screenshot({ path: file, ...STILL });
          console.log(file);
        });
      }
    }
  } finally {
    await browser.close();
  }
}

main().catch((error) => { console.error(error); process.exit(1); });
