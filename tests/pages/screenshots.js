// Writes screenshots of the main page (English and Persian; signed out,
// connected, and the advanced view) for a person to look at.
//   node screenshots.js [folder]
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { launch } = require('./harness');

const SHOTS = [
  { name: 'signed-out', state: 'signed-out' },
  { name: 'connected', state: 'connected' },
  { name: 'expired-blocked', state: 'expired-blocked' },
  { name: 'connected-advanced', state: 'connected', view: 'advanced', viewport: { width: 840, height: 600 } }
];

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
        await browser.run({ state: shot.state, local, session, viewport: shot.viewport }, async (run) => {
          await run.tick(1000);
          const file = path.join(folder, `main-${shot.name}-${lang}.png`);
          await run.page.screenshot({ path: file });
          console.log(file);
        });
      }
    }
  } finally {
    await browser.close();
  }
}

main().catch((error) => { console.error(error); process.exit(1); });
