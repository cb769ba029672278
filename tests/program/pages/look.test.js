// The look of both windows as the style sheet draws it: the class hooks the
// page scripts switch, the fixed sizes, right to left and reduced motion.
// The main window's hooks are checked on a probe page of bare elements that
// carry them, so that the sheet is checked apart from the page's scripts.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch } = require('./harness');

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const PROBE = `<!DOCTYPE html>
<html lang="en" dir="ltr" data-theme="dark">
<head><meta charset="utf-8"><title>probe</title><link rel="stylesheet" href="style.css"></head>
<body class="main-window mode-default" id="body">
<header class="app-topbar" id="topbar">
  <div class="topbar-left"></div>
  <div class="topbar-center"><button type="button" class="topbar-profile-btn"><span class="profile-name" id="profileName">someone.with.a.rather.long.address@example.com</span></button></div>
  <div class="topbar-right"></div>
</header>
<div class="popover-menu profile-menu" id="profileMenu"><button type="button" class="menu-item">Item</button></div>
<div class="popover-menu kebab-menu" id="kebabMenu"><button type="button" class="menu-item">Item</button></div>
<div class="window-split-body" id="split">
  <main class="default-view-pane" id="defaultPane">
    <div class="brand-hero" id="brand"><div class="brand-icon-wrap"><span class="brand-mark">KV</span></div></div>
    <div class="hero-switch-area">
      <button type="button" class="tactile-switch" id="sw"><span class="switch-halo" id="halo"></span><span class="switch-thumb" id="thumb"></span></button>
    </div>
    <div class="notice-stack"><div class="notice" id="notice"><span class="notice-text">Notice</span></div></div>
    <div class="hub-select" id="hubSelect">
      <button type="button" class="server-node-card"><span class="server-node-icon" id="nodeIcon"></span><span class="q-dot" id="qDot"></span><span class="server-node-caret" id="caret">^</span></button>
      <div class="hub-menu" id="hubMenu"><div class="server-radio-card" id="hubCard"><span class="hub-spinner" id="spinner"></span></div></div>
    </div>
    <div class="quick-strip">
      <span class="state-pill" id="pill"><span class="state-dot" id="pillDot"></span>Allowed</span>
      <span class="rank-chip" id="rank" data-rank="0">Guest</span>
      <span class="font-mono" id="mono">203.0.113.7</span>
    </div>
  </main>
  <section class="advanced-view-pane" id="advPane">
    <div class="telemetry-card adv-path" id="advPath">
      <span class="adv-path-dot" id="advDot"></span>
      <svg class="adv-spark" id="spark" viewBox="0 0 600 56" preserveAspectRatio="none">
        <line class="base" id="sparkBase" x1="0" y1="55.5" x2="600" y2="55.5"/>
        <polygon class="area" id="sparkArea" points="0,56 300,20 600,56"/>
        <polyline class="line" id="sparkLine" points="0,56 300,20 600,56"/>
        <line class="lost" id="sparkLost" x1="500" y1="56" x2="500" y2="44"/>
      </svg>
    </div>
    <div class="bandwidth-progress-track"><div class="bandwidth-progress-fill" id="fill"></div></div>
    <div class="ip-row" id="ipRow"><button type="button" class="ip-remove" id="ipRemove">Remove</button></div>
    <div class="rank-steps"><span class="rank-step" id="step"></span></div>
    <button type="button" class="flush-dns-btn" id="flush">Flush DNS</button>
    <div class="setting-row" id="settingRow"><span>Row</span></div>
    <span class="chip-sm" id="chip">Free</span>
    <span class="hub-ico" id="hubIco"><svg viewBox="0 0 16 16"><rect class="hi-accent" id="hiAccent" width="16" height="16"/></svg></span>
  </section>
</div>
<div class="modal-backdrop" id="modal"><div class="modal-box">Dialog</div></div>
<div class="toast-stack" id="toasts"><div class="toast" id="toast">Toast</div></div>
</body>
</html>`;

const probe = (options) => ({ page: 'probe.html', files: { '/probe.html': PROBE }, ...options });

// Theme colours as [r, g, b, alpha].
const ACCENT = [198, 244, 50, 1];
const WARN = [251, 191, 36, 1];
const DANGER = [248, 113, 113, 1];
const MUTED = [139, 146, 156, 1];
const FAINT = [92, 99, 109, 1];
const SURFACE_3 = [31, 35, 43, 1];
const LINE = [255, 255, 255, 0.08];
const mix = (colour, share) => [colour[0], colour[1], colour[2], share];

// A computed colour ("rgb()", "rgba()" or "color(srgb …)") as [r, g, b, a].
function rgba(text) {
  let m = /^rgba?\(([^)]*)\)$/.exec(text);
  if (m) {
    const [r, g, b, a = 1] = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return [r, g, b, Math.round(a * 100) / 100];
  }
  m = /^color\(srgb ([^)]*)\)$/.exec(text);
  if (m) {
    const [r, g, b, a = 1] = m[1].split(/[\s/]+/).filter(Boolean).map(Number);
    return [Math.round(r * 255), Math.round(g * 255), Math.round(b * 255), Math.round(a * 100) / 100];
  }
  throw new Error(`not a colour: ${text}`);
}

// Computed values of `props` of element `id` (optionally of a pseudo
// element), after `setup` ({id: {class, attrs, hidden}}); the page is put
// back afterwards.
async function styled(run, setup, id, props, pseudo) {
  return run.page.evaluate(([setup, id, props, pseudo]) => {
    const undo = [];
    for (const [target, change] of Object.entries(setup || {})) {
      const el = document.getElementById(target);
      const before = { className: el.getAttribute('class'), attrs: {}, hidden: el.hidden };
      if (change.class !== undefined) el.setAttribute('class', change.class);
      for (const [name, value] of Object.entries(change.attrs || {})) {
        before.attrs[name] = el.getAttribute(name);
        el.setAttribute(name, value);
      }
      if (change.hidden !== undefined) el.hidden = change.hidden;
      undo.push([el, before]);
    }
    for (const a of document.getAnimations()) if (a instanceof CSSTransition) a.finish();
    const style = getComputedStyle(document.getElementById(id), pseudo || null);
    const out = Object.fromEntries(props.map((p) => [p, style.getPropertyValue(p)]));
    for (const [el, before] of undo.reverse()) {
      el.setAttribute('class', before.className);
      for (const [name, value] of Object.entries(before.attrs)) {
        if (value === null) el.removeAttribute(name); else el.setAttribute(name, value);
      }
      el.hidden = before.hidden;
    }
    return out;
  }, [setup, id, props, pseudo]);
}

// Compares computed values with the expected ones: colours by their numbers,
// a RegExp by match, anything else exactly.
function check(actual, expected, what) {
  for (const [prop, want] of Object.entries(expected)) {
    const got = actual[prop];
    if (Array.isArray(want)) assert.deepEqual(rgba(got), want, `${what}: ${prop} ${got}`);
    else if (want instanceof RegExp) assert.match(got, want, `${what}: ${prop}`);
    else assert.equal(got, want, `${what}: ${prop}`);
  }
}

async function checkTable(run, table) {
  for (const [what, setup, id, expected, pseudo] of table) {
    check(await styled(run, setup, id, Object.keys(expected), pseudo), expected, what);
  }
}

test('the class hooks of the main window draw their states', () =>
  browser.run(probe({}), async (run) => {
    await checkTable(run, [
      // The power switch.
      ['switch off', {}, 'thumb', { transform: 'none', 'background-color': MUTED, width: '54px', top: '4px', left: '6px' }],
      ['switch off', {}, 'sw', { width: '120px', height: '64px', 'background-color': [32, 36, 44, 1], cursor: 'pointer' }],
      ['switch on', { sw: { class: 'tactile-switch on' } }, 'thumb', { transform: 'matrix(1, 0, 0, 1, 54, 0)', 'background-color': ACCENT, 'animation-name': 'none' }],
      ['switch on', { sw: { class: 'tactile-switch on' } }, 'sw', { 'background-color': mix(ACCENT, 0.2), 'border-top-color': mix(ACCENT, 0.5) }],
      ['switch on', { sw: { class: 'tactile-switch on' } }, 'halo', { 'background-image': /0\.25\)/, 'animation-name': 'none' }],
      ['connecting', { sw: { class: 'tactile-switch busy' } }, 'thumb', { 'animation-name': 'mqp4-tug-on', 'animation-duration': '0.9s', 'animation-iteration-count': 'infinite', transform: 'none' }],
      ['connecting', { sw: { class: 'tactile-switch busy' } }, 'thumb', { 'animation-name': 'mqp4-spin', 'animation-duration': '0.8s', 'border-top-color': ACCENT, 'border-bottom-color': [0, 0, 0, 0] }, '::after'],
      ['connecting', { sw: { class: 'tactile-switch busy' } }, 'sw', { cursor: 'progress' }],
      ['connecting', { sw: { class: 'tactile-switch busy' } }, 'halo', { 'animation-name': 'mqp4-halo', 'animation-duration': '1.2s', 'background-image': /0\.22\)/ }],
      ['disconnecting', { sw: { class: 'tactile-switch on busy' } }, 'thumb', { 'animation-name': 'mqp4-tug-off', transform: 'matrix(1, 0, 0, 1, 54, 0)' }],
      ['disconnecting: the busy halo wins', { sw: { class: 'tactile-switch on busy' } }, 'halo', { 'animation-name': 'mqp4-halo', 'background-image': /0\.22\)/ }],
      // Status pills and rank chips.
      ['pill', {}, 'pill', { color: MUTED, 'background-color': SURFACE_3, 'border-top-color': LINE, 'flex-shrink': '0', cursor: 'pointer' }],
      ['pill', {}, 'pillDot', { opacity: '0.6', 'animation-name': 'none' }],
      ['pill on', { pill: { class: 'state-pill on' } }, 'pill', { color: ACCENT, 'background-color': mix(ACCENT, 0.12), 'border-top-color': mix(ACCENT, 0.35) }],
      ['pill on', { pill: { class: 'state-pill on' } }, 'pillDot', { opacity: '1', 'animation-name': 'statePulse', 'animation-duration': '2.2s' }],
      ['pill warn', { pill: { class: 'state-pill warn' } }, 'pill', { color: WARN, 'background-color': mix(WARN, 0.12), 'border-top-color': mix(WARN, 0.35) }],
      ['rank 0', {}, 'rank', { color: MUTED, 'background-color': SURFACE_3, 'border-top-color': LINE }],
      ...['1', '2', '3'].map((r) => [`rank ${r}`, { rank: { attrs: { 'data-rank': r } } }, 'rank', { color: ACCENT, 'background-color': mix(ACCENT, 0.12), 'border-top-color': mix(ACCENT, 0.3) }]),
      ['rank 4', { rank: { attrs: { 'data-rank': '4' } } }, 'rank', { color: [26, 18, 0, 1], 'background-image': /linear-gradient\(to right, rgb\(251, 191, 36\), rgb\(245, 158, 11\)\)/, 'border-top-color': [0, 0, 0, 0] }],
      // Level dots.
      ...[['q-excellent', ACCENT], ['q-good', ACCENT], ['q-fair', WARN], ['q-poor', DANGER], ['q-down', DANGER], ['q-best', FAINT], ['', FAINT]]
        .map(([level, colour]) => [`quality ${level || 'none'}`, { qDot: { class: `q-dot ${level}` } }, 'qDot', { 'background-color': colour, width: '7px' }]),
      ...[['good', ACCENT], ['fair', WARN], ['poor', DANGER], ['down', DANGER], ['unknown', MUTED], ['excellent', MUTED]]
        .map(([level, colour]) => [`route ${level}`, { advDot: { class: `adv-path-dot ${level}` } }, 'advDot', { 'background-color': colour }]),
      ['route good ring', { advDot: { class: 'adv-path-dot good' } }, 'advDot', { 'box-shadow': 'rgba(198, 244, 50, 0.12) 0px 0px 0px 3px' }],
      // The traffic bar at 75 % and 90 %.
      ['traffic', {}, 'fill', { 'background-image': /linear-gradient\(to right, rgb\(198, 244, 50\), rgb\(163, 230, 53\)\)/ }],
      ['traffic warn', { fill: { class: 'bandwidth-progress-fill warn' } }, 'fill', { 'background-color': [245, 158, 11, 1], 'background-image': 'none' }],
      ['traffic danger', { fill: { class: 'bandwidth-progress-fill danger' } }, 'fill', { 'background-color': [239, 68, 68, 1], 'background-image': 'none' }],
      // Rows, chips, cards, notices, toasts.
      ['ip row current', { ipRow: { class: 'ip-row current' } }, 'ipRow', { 'border-top-color': mix(ACCENT, 0.4) }],
      ['ip row expired', { ipRow: { class: 'ip-row expired' } }, 'ipRow', { opacity: '0.55' }],
      ['remove armed', { ipRemove: { class: 'ip-remove armed' } }, 'ipRemove', { color: DANGER, 'border-top-color': mix(DANGER, 0.45) }],
      ['rank step done', { step: { class: 'rank-step done' } }, 'step', { 'background-color': ACCENT, width: '22px', height: '5px' }],
      ['notice', {}, 'notice', { color: WARN, 'background-color': mix(WARN, 0.1), 'border-top-color': mix(WARN, 0.3) }],
      ['notice danger', { notice: { class: 'notice danger' } }, 'notice', { color: DANGER, 'background-color': mix(DANGER, 0.1), 'border-top-color': mix(DANGER, 0.3) }],
      ['toast error', { toast: { class: 'toast error' } }, 'toast', { color: DANGER, 'border-top-color': DANGER }],
      ['chip pro', { chip: { class: 'chip-sm pro' } }, 'chip', { color: [0, 0, 0, 1], 'background-color': [245, 158, 11, 1] }],
      ['chip best', { chip: { class: 'chip-sm best' } }, 'chip', { color: [13, 18, 0, 1], 'background-color': ACCENT }],
      ['chip trial: size and capitals, no colours', { chip: { class: 'chip-sm trial' } }, 'chip', { 'background-color': [0, 0, 0, 0], 'font-size': '9px', 'text-transform': 'uppercase' }],
      ['hub card switching', { hubCard: { class: 'server-radio-card switching' } }, 'hubCard', { 'border-top-color': ACCENT, cursor: 'progress' }],
      ['hub card locked-busy', { hubCard: { class: 'server-radio-card locked-busy' } }, 'hubCard', { opacity: '0.55', cursor: 'progress' }],
      ['hub spinner', {}, 'spinner', { 'animation-name': 'mqp4-spin', 'animation-duration': '0.8s', width: '16px', 'border-top-color': ACCENT }],
      ['icon box', {}, 'nodeIcon', { 'background-color': [255, 255, 255, 0.05] }],
      ['icon box with a hub icon', { nodeIcon: { class: 'server-node-icon has-hub-ico' } }, 'nodeIcon', { 'background-color': [0, 0, 0, 0] }],
      ['hub icon', {}, 'hubIco', { width: '16px', height: '16px', 'border-top-left-radius': '50%', 'margin-inline-end': '7px' }],
      ['hub icon ring', {}, 'hubIco', { 'box-shadow': 'rgba(127, 127, 127, 0.35) 0px 0px 0px 1px inset' }, '::after'],
      ['large hub icon', { hubIco: { class: 'hub-ico hub-ico-lg' } }, 'hubIco', { width: '22px', 'margin-inline-end': '0px' }],
      ['hub icon colours', {}, 'hiAccent', { fill: ACCENT }],
      // The chart's parts keep their stroke widths when stretched.
      ['chart base', {}, 'sparkBase', { stroke: LINE, 'stroke-width': '1px', 'vector-effect': 'non-scaling-stroke' }],
      ['chart line', {}, 'sparkLine', { stroke: ACCENT, fill: 'none', 'stroke-width': '1.5px', 'stroke-linejoin': 'round', 'stroke-linecap': 'round', 'vector-effect': 'non-scaling-stroke' }],
      ['chart area', {}, 'sparkArea', { fill: mix(ACCENT, 0.12), stroke: 'none' }],
      ['chart lost', {}, 'sparkLost', { stroke: DANGER, 'stroke-width': '2px' }],
      // Shown while `open`.
      ...[['profileMenu', 'popover-menu profile-menu', 'block'], ['kebabMenu', 'popover-menu kebab-menu', 'block'], ['modal', 'modal-backdrop', 'flex'], ['hubMenu', null, 'flex']]
        .flatMap(([id, cls, shown]) => {
          const setup = cls ? { [id]: { class: `${cls} open` } } : { hubSelect: { class: 'hub-select open' } };
          return [[`${id} closed`, {}, id, { display: 'none' }], [`${id} open`, setup, id, { display: shown }]];
        }),
      // An open dialog blurs what lies behind it, and holds its animations;
      // the toasts above it stay sharp.
      ...['topbar', 'split', 'profileMenu'].map((id) => [`${id} behind no dialog`, {}, id, { filter: 'none' }]),
      ...['topbar', 'split', 'profileMenu'].map((id) => [`${id} behind a dialog`, { modal: { class: 'modal-backdrop open' } }, id, { filter: 'blur(10px)' }]),
      ['toasts over a dialog', { modal: { class: 'modal-backdrop open' } }, 'toasts', { filter: 'none' }],
      ['pulse behind a dialog', { modal: { class: 'modal-backdrop open' }, pill: { class: 'state-pill on' } }, 'pillDot', { 'animation-name': 'statePulse', 'animation-play-state': 'paused' }],
      ['busy ring behind a dialog', { modal: { class: 'modal-backdrop open' }, sw: { class: 'tactile-switch busy' } }, 'thumb', { 'animation-name': 'mqp4-spin', 'animation-play-state': 'paused' }, '::after'],
      ['caret open', { hubSelect: { class: 'hub-select open' } }, 'caret', { transform: /matrix\(-1, [0-9.e-]+, [0-9.e-]+, -1, 0, 0\)/ }],
      // `hidden` wins over a class's own display.
      ...['qDot', 'flush', 'settingRow', 'advPath', 'pill', 'rank']
        .map((id) => [`${id} hidden`, { [id]: { hidden: true }, body: { class: 'main-window mode-advanced' } }, id, { display: 'none' }])
    ]);
    // Toasts let the mouse through; a dialog covers the menus and the top bar.
    const layers = await run.page.evaluate(() => ['toasts', 'toast', 'modal', 'profileMenu', 'topbar', 'hubMenu']
      .map((id) => [getComputedStyle(document.getElementById(id)).pointerEvents, Number(getComputedStyle(document.getElementById(id)).zIndex)]));
    assert.deepEqual(layers.slice(0, 2).map(([events]) => events), ['none', 'none']);
    const [modal, menu, topbar, hubMenu] = layers.slice(2).map(([, z]) => z);
    assert.ok(modal > menu && menu > hubMenu && hubMenu > topbar, JSON.stringify(layers));
  }));

test('the main window: sizes of the views, the top bar and the panes', () =>
  browser.run(probe({ viewport: { width: 840, height: 600 } }), async (run) => {
    const box = (id) => run.page.evaluate((i) => {
      const r = document.getElementById(i).getBoundingClientRect();
      return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
    }, id);
    assert.deepEqual(await box('topbar'), [0, 0, 840, 44]);
    assert.deepEqual(await box('defaultPane'), [0, 44, 840, 556]);
    await run.run(() => { document.body.className = 'main-window mode-advanced'; });
    await run.animationsDone(); // the pane's width eases over 0.35 s
    assert.deepEqual(await box('defaultPane'), [0, 44, 380, 556]);
    assert.deepEqual(await box('advPane'), [380, 44, 460, 556]);
    check(await styled(run, {}, 'advPane', ['background-color', 'overflow-y']), { 'background-color': [13, 15, 18, 1], 'overflow-y': 'auto' }, 'advanced pane');
    // A long account label is cut at 150 px.
    const name = await run.page.evaluate(() => {
      const el = document.getElementById('profileName');
      return [el.getBoundingClientRect().width, el.scrollWidth > el.clientWidth, getComputedStyle(el).textOverflow];
    });
    assert.deepEqual(name, [150, true, 'ellipsis']);
  }));

test('right to left: the chrome, the switch and the numbers keep left to right; Persian takes its font stack', () =>
  browser.run(probe({}), async (run) => {
    await run.run(() => { document.documentElement.dir = 'rtl'; document.documentElement.lang = 'fa'; });
    const directions = await run.page.evaluate(() => Object.fromEntries(['topbar', 'brand', 'sw', 'mono', 'spark', 'defaultPane', 'notice', 'kebabMenu']
      .map((id) => [id, getComputedStyle(document.getElementById(id)).direction])));
    assert.deepEqual(directions, { topbar: 'ltr', brand: 'ltr', sw: 'ltr', mono: 'ltr', spark: 'ltr', defaultPane: 'rtl', notice: 'rtl', kebabMenu: 'rtl' });
    await checkTable(run, [
      ['switch on stays on the right', { sw: { class: 'tactile-switch on' } }, 'thumb', { transform: 'matrix(1, 0, 0, 1, 54, 0)', left: '6px' }],
      ['numbers aligned left', {}, 'mono', { 'text-align': 'left', 'unicode-bidi': 'isolate' }],
      ['options menu stays at the right', { kebabMenu: { class: 'popover-menu kebab-menu open' } }, 'kebabMenu', { right: '12px' }],
      ['Persian font stack', {}, 'defaultPane', { 'font-family': /Roboto, "?Vazirmatn"?, "?IRANSans"?, system-ui, sans-serif$/ }],
      ['monospace wins', {}, 'mono', { 'font-family': /^ui-monospace/ }]
    ]);
  }));

// The endless animations: the busy switch and the hub spinner move on
// their curves at every frame; the pill's pulse is drawn in steps held
// between them, one each time its ring has grown by 1/10.
function bezier(x1, y1, x2, y2) {
  const at = (a, b, t) => 3 * a * t * (1 - t) ** 2 + 3 * b * t * t * (1 - t) + t ** 3;
  return (x) => {
    let lo = 0, hi = 1;
    for (let i = 0; i < 50; i++) { const m = (lo + hi) / 2; if (at(x1, x2, m) < x) lo = m; else hi = m; }
    return at(y1, y2, (lo + hi) / 2);
  };
}
const EASE_OUT = bezier(0, 0, 0.58, 1);
const EASE_IN_OUT = bezier(0.42, 0, 0.58, 1);
// Keyframes [offset, value] eased between them, at `f` of a cycle.
const keyframes = (frames, easing) => (f) => {
  for (let i = 1; i < frames.length; i++) {
    const [a, va] = frames[i - 1];
    const [b, vb] = frames[i];
    if (f <= b) return va + (vb - va) * easing((f - a) / (b - a));
  }
  return frames[frames.length - 1][1];
};
const TUG = [[0, 0], [0.2, 7], [0.35, 2], [0.5, 9], [0.7, 1], [1, 0]];
const HALO = [[0, 0.35], [0.5, 1], [1, 0.35]];
const turn = (st) => {
  const [a, b] = /matrix\(([^)]*)\)/.exec(st.transform)[1].split(',').map(Number);
  return (Math.atan2(b, a) * 180 / Math.PI + 360) % 360;
};
const BUSY = { sw: { class: 'tactile-switch busy' } };
const BUSY_ON = { sw: { class: 'tactile-switch on busy' } };
const SPINNING = { hubSelect: { class: 'hub-select open' } };
const PULSING = { pill: { class: 'state-pill on' } };

test('endless animations: the busy switch and the hub spinner on their curves, the pulse in steps', () =>
  browser.run(probe(), async (run) => {
    const anim = (name, duration, easing) => ({
      'animation-name': name, 'animation-duration': duration, 'animation-timing-function': easing, 'animation-iteration-count': 'infinite'
    });
    await checkTable(run, [
      ['connecting: the thumb tugs', BUSY, 'thumb', anim('mqp4-tug-on', '0.9s', 'ease-in-out')],
      ['disconnecting: the thumb tugs', BUSY_ON, 'thumb', anim('mqp4-tug-off', '0.9s', 'ease-in-out')],
      ['busy ring', BUSY, 'thumb', anim('mqp4-spin', '0.8s', 'linear'), '::after'],
      ['busy halo over the on halo', BUSY_ON, 'halo', anim('mqp4-halo', '1.2s', 'ease-in-out')],
      ['hub spinner', SPINNING, 'spinner', anim('mqp4-spin', '0.8s', 'linear')],
      ['pill pulse', PULSING, 'pillDot', anim('statePulse', '2.2s', /^(step-end|steps\(1(, end)?\))$/)]
    ]);

    const table = [
      // [what, setup, element, pseudo, cycle ms, curve(f), read(style),
      // tolerance, moments that must be sampled (ms), or for the pulse
      // {grows: its step, turns: values that must show}]
      ['connecting: the thumb tugs right', BUSY, 'thumb', null, 900, keyframes(TUG, EASE_IN_OUT),
        (st) => parseFloat(st.translate) || 0, 0.02, [180, 315, 450, 630]],
      ['disconnecting: the thumb tugs left', BUSY_ON, 'thumb', null, 900, (f) => -keyframes(TUG, EASE_IN_OUT)(f),
        (st) => parseFloat(st.translate) || 0, 0.02, [180, 315, 450, 630]],
      ['busy halo', BUSY, 'halo', null, 1200, keyframes(HALO, EASE_IN_OUT), (st) => Number(st.opacity), 0.002, [600]],
      ['busy ring turns', BUSY, 'thumb', '::after', 800, (f) => 360 * f, turn, 0.05, [400]],
      ['hub spinner turns', SPINNING, 'spinner', null, 800, (f) => 360 * f, turn, 0.05, [400]],
      ['pulse: the ring grows to 6 px', PULSING, 'pillDot', null, 2200, keyframes([[0, 0], [0.7, 6], [1, 6]], EASE_OUT),
        (st) => Number(/(-?[\d.]+)px\s*$/.exec(st.boxShadow)[1]), 0.01, { grows: 6 / 10, turns: [0, 6] }]
    ];
    for (const [what, setup, id, pseudo, cycle, curve, read, tolerance, moments] of table) {
      await run.run((setup) => {
        for (const [target, change] of Object.entries(setup)) document.getElementById(target).className = change.class;
      }, setup);
      const times = [];
      for (let t = 0; t < cycle; t += 7) times.push(t);
      if (Array.isArray(moments)) times.push(...moments);
      const seen = [];
      for (const t of times) {
        const style = await run.page.evaluate(([id, pseudo, t]) => {
          for (const a of document.getAnimations()) { a.pause(); a.currentTime = t; }
          const st = getComputedStyle(document.getElementById(id), pseudo);
          return { boxShadow: st.boxShadow, translate: st.translate, opacity: st.opacity, transform: st.transform };
        }, [id, pseudo, t]);
        const shown = read(style);
        const now = curve(t / cycle) % 360;
        seen.push(shown);
        if (moments.grows) {
          assert.ok(shown >= now - moments.grows - tolerance && shown <= now + tolerance, `${what} at ${t} ms: ${shown}, the curve ${now.toFixed(3)}`);
        } else {
          // A turn is read modulo 360.
          const off = Math.abs(shown - now);
          assert.ok(Math.min(off, 360 - off) <= tolerance, `${what} at ${t} ms: ${shown}, the curve ${now.toFixed(3)}`);
        }
      }
      for (const v of moments.turns || []) assert.ok(seen.some((s) => Math.abs(s - v) <= tolerance), `${what}: ${v} never shows (${[...new Set(seen)].join(', ')})`);
    }
  }));

test('reduced motion: nothing tugs, spins or pulses; busy still shows by the halo and the cursor', async () => {
  const table = [
    ['connecting', { sw: { class: 'tactile-switch busy' } }, 'thumb', { 'animation-name': 'none' }],
    ['disconnecting', { sw: { class: 'tactile-switch on busy' } }, 'thumb', { 'animation-name': 'none', transform: 'matrix(1, 0, 0, 1, 54, 0)' }],
    ['busy ring', { sw: { class: 'tactile-switch busy' } }, 'thumb', { 'animation-name': 'none', 'border-top-color': ACCENT }, '::after'],
    ['busy halo', { sw: { class: 'tactile-switch on busy' } }, 'halo', { 'animation-name': 'mqp4-halo', 'animation-duration': '2.4s', 'background-image': /0\.22\)/ }],
    ['busy cursor', { sw: { class: 'tactile-switch busy' } }, 'sw', { cursor: 'progress' }],
    ['hub spinner', {}, 'spinner', { 'animation-name': 'none' }],
    ['pill dot', { pill: { class: 'state-pill on' } }, 'pillDot', { 'animation-name': 'none', opacity: '1' }]
  ];
  await browser.run(probe({ reducedMotion: 'reduce' }), (run) => checkTable(run, table));
  // No other animation runs on either page with a busy switch.
  for (const page of ['probe.html', 'tray.html']) {
    await browser.run({ ...probe({ reducedMotion: 'reduce' }), page, state: 'connected' }, async (run) => {
      const running = await run.page.evaluate(() => {
        const sw = document.getElementById('sw') || document.getElementById('trayHeroSwitch');
        sw.classList.add('busy', 'on');
        document.querySelectorAll('.state-pill').forEach((p) => p.classList.add('on'));
        return document.getAnimations().filter((a) => a instanceof CSSAnimation).map((a) => `${a.animationName} ${a.effect.getTiming().duration}`);
      });
      assert.deepEqual(running.filter((a) => !a.startsWith('mqp4-halo 2400')), [], `${page}: ${running}`);
    });
  }
});

test('the pop-up: its card, its switch and the hooks its script sets', () =>
  browser.run({ page: 'tray.html', state: 'expired-blocked', viewport: { width: 380, height: 640 } }, async (run) => {
    await checkTable(run, [
      ['page', {}, 'trayCard', { width: '380px', 'border-top-left-radius': '16px', 'padding-top': '14px', 'background-color': [17, 19, 23, 1] }],
      ['switch', {}, 'trayHeroSwitch', { width: '76px', height: '42px', 'margin-bottom': '0px' }],
      ['switch on', { trayHeroSwitch: { class: 'tactile-switch on' } }, 'trayHeroSwitch', { 'background-color': mix(ACCENT, 0.2) }],
      ['switch row', {}, 'traySwitchRow', { 'border-top-color': LINE, 'background-image': 'none' }],
      ['switch row on', { traySwitchRow: { class: 'tp-switch-row on' } }, 'traySwitchRow', { 'border-top-color': mix(ACCENT, 0.35), 'background-image': /linear-gradient\(120deg, rgba\(198, 244, 50, 0\.12\), rgba\(0, 0, 0, 0\) 60%\)/ }],
      ['expired pill (set by the script)', {}, 'planPill', { color: DANGER, 'background-color': mix(DANGER, 0.12), 'border-top-color': mix(DANGER, 0.3) }],
      ['plan pill', { planPill: { class: 'tp-pill' } }, 'planPill', { color: ACCENT, 'background-color': mix(ACCENT, 0.12), 'border-top-color': mix(ACCENT, 0.28) }],
      ['danger notice (set by the script)', {}, 'trayNotice', { color: DANGER, 'background-color': mix(DANGER, 0.1), 'border-top-color': mix(DANGER, 0.3) }],
      ['notice', { trayNotice: { class: 'tp-notice' } }, 'trayNotice', { color: WARN, 'background-color': mix(WARN, 0.1), 'border-top-color': mix(WARN, 0.3) }],
      ['IP badge (set by the script)', {}, 'ipSyncBadge', { color: WARN }],
      ...[['good', ACCENT], ['fair', WARN], ['down', DANGER], ['unknown', MUTED]]
        .map(([level, colour]) => [`route ${level}`, { pathDot: { class: `tp-path-dot ${level}` }, trayPath: { hidden: false } }, 'pathDot', { 'background-color': colour, width: '7px' }]),
      // Every `hidden` element stays hidden, whatever its class.
      ...['trayHeroSwitch', 'ipSyncBadge', 'renewOrWebBtn', 'trayNotice']
        .map((id) => [`${id} hidden`, { [id]: { hidden: true } }, id, { display: 'none' }])
    ]);
    const thumb = (cls) => run.page.evaluate((c) => {
      const sw = document.getElementById('trayHeroSwitch');
      const was = sw.className;
      sw.className = c;
      for (const a of document.getAnimations()) if (a instanceof CSSTransition) a.finish();
      const s = getComputedStyle(sw.querySelector('.switch-thumb'));
      const out = [s.transform, s.width, s.top, s.left];
      sw.className = was;
      return out;
    }, cls);
    assert.deepEqual(await thumb('tactile-switch'), ['none', '32px', '4px', '5px']);
    assert.deepEqual(await thumb('tactile-switch on'), ['matrix(1, 0, 0, 1, 32, 0)', '32px', '4px', '5px']);
    const page = await run.page.evaluate(() => [getComputedStyle(document.documentElement).backgroundColor, getComputedStyle(document.body).backgroundColor]);
    assert.deepEqual(page, ['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)']);

    // Long labels shrink with an ellipsis before a row grows past the card.
    const rows = await run.page.evaluate(() => {
      document.querySelectorAll('.tp-k').forEach((k) => { k.textContent = 'A label far too long for the row it stands in, by a wide margin'; });
      document.getElementById('exitName').textContent = 'A server name far too long for the row it stands in';
      const cardRight = document.getElementById('trayCard').getBoundingClientRect().right;
      return [...document.querySelectorAll('.tp-row')].filter((r) => !r.hidden)
        .map((r) => [...r.children].every((c) => c.getBoundingClientRect().right <= cardRight));
    });
    assert.deepEqual(rows, [true, true]);
  }));

test('the pop-up in Persian: the head, the route figures and the switch keep left to right', () =>
  browser.run({
    page: 'tray.html', state: 'connected', local: { mqp4_lang: 'fa' }, viewport: { width: 380, height: 640 },
    answers: { get_path_monitor: { value: { mode: 'exit', hub: 'ovh', level: 'good', last: 41, avg: 40, jitter: 2, loss: 0, samples: [40, 41] } } }
  }, async (run) => {
    const layout = await run.page.evaluate(() => {
      for (const a of document.getAnimations()) if (a instanceof CSSTransition) a.finish();
      const x = (el) => el.getBoundingClientRect().left;
      const $ = (s) => document.querySelector(s);
      return {
        headBrandFirst: x($('.tp-brand')) < x($('.tp-head-end')),
        thumbRightWhenOn: x($('#trayHeroSwitch .switch-thumb')) > x($('#trayHeroSwitch')) + 30,
        routeValueLeftOfLabel: x($('#pathNow')) < x($('#pathLabel')),
        statsInOrder: x($('#pathAvg')) < x($('#pathJitter')) && x($('#pathJitter')) < x($('#pathLoss')),
        labelRightOfValue: x($('.tp-row .tp-k')) > x($('#exitName'))
      };
    });
    assert.deepEqual(layout, { headBrandFirst: true, thumbRightWhenOn: true, routeValueLeftOfLabel: true, statsInOrder: true, labelRightOfValue: true });
    // Persian words in the plan pill: the page's font, read right to left.
    check(await styled(run, {}, 'planPill', ['font-family', 'direction']), { 'font-family': /Vazirmatn/, direction: 'rtl' }, 'Persian pill');
  }));
