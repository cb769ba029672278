// Writes PNGs for looking at the mascot: a contact sheet of the 29 poses
// (each frozen part-way through its animations) and the desktop page with its
// speech bubble and menu in English and Persian.
//   node contact_sheet.js [folder]      (default /tmp/kavro-mascot-shots)
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { launch } = require('../harness');

const out = process.argv[2] || '/tmp/kavro-mascot-shots';

const SHEET_HTML = `<!DOCTYPE html><html><head><meta charset="utf-8"><title>poses</title>
<link rel="stylesheet" href="/pet.css"><link rel="stylesheet" href="/sheet.css"></head>
<body><div id="grid"></div><script src="/mascot/mqp4-mascot.js"></script><script src="/sheet.js"></script></body></html>`;
const SHEET_CSS = `html,body{background:#2a2f36!important;overflow:visible}
#grid{display:grid;grid-template-columns:repeat(6,150px);gap:6px;padding:8px}
.cell{position:relative;height:170px;background:#1a1d22;border-radius:8px}
.cell .km{position:absolute;left:3px;top:0;--km-u:6px}
.cell span{position:absolute;bottom:4px;width:100%;text-align:center;color:#eceef1;font:12px sans-serif}`;
const SHEET_JS = `(function () {
  var grid = document.getElementById('grid');
  KavroMascot.poses.forEach(function (pose) {
    var cell = document.createElement('div');
    cell.className = 'cell';
    var box = document.createElement('div');
    box.className = 'km km-p-' + pose + (pose === 'point' ? ' km-aim-r' : '');
    if (pose === 'point') box.style.setProperty('--km-pa', '-60deg');
    box.innerHTML = KavroMascot.svg('x');
    var label = document.createElement('span');
    label.textContent = pose;
    cell.appendChild(box);
    cell.appendChild(label);
    grid.appendChild(cell);
  });
})();`;

// Freezes every running animation at a fraction of its duration.
function freeze(fraction) {
  document.getAnimations().forEach((a) => {
    const d = a.effect.getComputedTiming().duration;
    a.pause();
    a.currentTime = (a.effect.getTiming().delay || 0) + d * fraction;
  });
}

async function main() {
  fs.mkdirSync(out, { recursive: true });
  const browser = await launch();
  try {
    for (const fraction of [0.3, 0.6]) {
      await browser.run({ page: 'sheet.html', viewport: { width: 940, height: 900 },
        files: { '/sheet.html': SHEET_HTML, '/sheet.css': SHEET_CSS, '/sheet.js': SHEET_JS } }, async (run) => {
        await run.page.evaluate(freeze, fraction);
        await run.page.screenshot({ path: path.join(out, `poses-${Math.round(fraction * 100)}.png`), fullPage: true });
      });
    }
    for (const lang of ['en', 'fa']) {
      await browser.run({ page: 'pet.html', viewport: { width: 1000, height: 400 }, state: 'connected',
        local: { mqp4_lang: lang } }, async (run) => {
        await run.tick(2400);
        await run.page.screenshot({ path: path.join(out, `bubble-${lang}.png`) });
        await run.run(() => KavroMascot.instance.openMenu());
        await run.animationsDone();
        await run.page.screenshot({ path: path.join(out, `menu-${lang}.png`) });
      });
    }
    // The close button while hovered, the tucked-in dock and the peek tab, on a plain page.
    const page = '<!DOCTYPE html><html><head><meta charset="utf-8"><title>states</title>' +
      '<link rel="stylesheet" href="/pet.css"></head><body><script src="/mascot/mqp4-mascot.js"></script></body></html>';
    await browser.run({ page: 'states.html', viewport: { width: 600, height: 300 }, files: { '/states.html': page } }, async (run) => {
      await run.run(() => { window.m = window.KavroMascot.init({ dock: 'right' }); });
      await run.tick(4000);
      await run.page.screenshot({ path: path.join(out, 'dock-peeking.png') });
      await run.run(() => { window.m.settleInDock(); window.m.pop(); window.m.root.classList.add('km-hover'); });
      await run.animationsDone();
      await run.page.screenshot({ path: path.join(out, 'hover-close.png') });
      await run.run(() => window.m.hide());
      await run.tick(3000);
      await run.animationsDone();
      await run.page.screenshot({ path: path.join(out, 'peek-tab.png') });
    });
  } finally {
    await browser.close();
  }
  console.log(`written to ${out}`);
}

main().catch((error) => { console.error(error); process.exitCode = 1; });
