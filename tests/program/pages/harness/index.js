// The page test harness: Debian's Chromium driven by playwright-core, the
// pages of web/ served on a made-up origin with the client's policy header,
// a stand-in for the framework's page global, one controllable clock.
// README.md beside this folder says how to write a test with it.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { WEB_DIR, pagePolicy, servedFile } = require('./policy');
const fixtures = require('./fixtures');

const ORIGIN = 'https://app.kavro.test';
// Chromium's headless shell: the same engine as the browser without its
// window and profile machinery, which cost over a second of processor time
// per context. The full browser still serves where only it is installed.
const CHROMIUM = process.env.KAVRO_CHROMIUM
  || ['/usr/bin/chromium-headless-shell', '/usr/bin/chromium'].find((file) => fs.existsSync(file));
const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run', '--font-render-hinting=none'
];
const START_TIME = Date.UTC(2025, 2, 1, 9, 30, 0);

const clockSource = fs.readFileSync(path.join(__dirname, 'clock_script.js'), 'utf8');
const fakeSource = fs.readFileSync(path.join(__dirname, 'native_fake_script.js'), 'utf8');

// Collects policy violations in the page, before any page script runs.
const violationSource = `(function () {
  var seen = [];
  Object.defineProperty(window, '__kavroViolations', { value: seen, enumerable: false });
  document.addEventListener('securitypolicyviolation', function (e) {
    seen.push(e.effectiveDirective + ' ' + (e.blockedURI || 'inline') + ' at ' + (e.sourceFile || '?') + ':' + (e.lineNumber || 0));
  });
})();`;

// The commands' answers when a test gives none.
function defaultAnswers(state) {
  const view = { value: state };
  return {
    get_app_state: view, refresh_state: view, remove_ip: view,
    get_launch_at_login: { value: false },
    get_platform: { value: { os: 'linux' } },
    get_path_monitor: { value: null },
    set_window_mode: { echoMode: true },
    'event:listen': { value: null },
    'window:start_dragging': { value: null },
    'opener:open_url': { value: null },
    'notification:notify': { value: null },
    ...Object.fromEntries([
      'toggle_connection', 'flush_dns', 'login_user', 'phone_login_send', 'phone_login_verify',
      'browser_login_start', 'browser_login_poll', 'browser_login_cancel', 'logout_user', 'replace_quota_ip',
      'switch_exit_hub', 'set_auto_replace', 'set_disconnect_mode', 'set_telemetry', 'set_notifications',
      'test_notification', 'set_ui_language', 'set_launch_at_login', 'client_log', 'open_log_dir',
      'set_tray_height', 'show_main_window', 'pet_windows', 'pet_ready', 'pet_set_interactive', 'pet_cursor',
      'pet_hide', 'set_desktop_pet'
    ].map((name) => [name, { value: null }]))
  };
}

// Answers a request of the page's origin as the client's asset scheme does:
// the file of web/ (or of `files`), else the same path with ".html", with
// "/index.html", else the main page; HTML with the policy header.
function serveAsset(requestUrl, files, policy) {
  let key = decodeURIComponent(new URL(requestUrl).pathname);
  if (key.endsWith('/')) key = key.slice(0, -1);
  key = key.replace(/^\/+/, '');
  key = '/' + (key || 'index.html');
  for (const candidate of [key, key + '.html', key + '/index.html', '/index.html']) {
    let body = files[candidate];
    if (body === undefined) {
      const file = path.resolve(WEB_DIR, '.' + candidate);
      if (!file.startsWith(WEB_DIR + path.sep)) continue;
      body = servedFile(file);
      if (body === null) continue;
    }
    const text = Buffer.from(body);
    const head = text.subarray(0, 64).toString('utf8').trimStart().toLowerCase();
    const headers = {};
    if (head.startsWith('<!doctype html') || head.startsWith('<html')) headers['content-type'] = 'text/html';
    else if (key.endsWith('.js')) headers['content-type'] = 'text/javascript';
    else if (key.endsWith('.css')) headers['content-type'] = 'text/css';
    else if (key.endsWith('.svg')) headers['content-type'] = 'image/svg+xml';
    else headers['content-type'] = 'application/octet-stream';
    if (candidate.endsWith('.html')) headers['content-security-policy'] = policy;
    return { status: 200, headers, body: text };
  }
  return { status: 404, headers: {}, body: '' };
}

class PageRun {
  constructor(page, errors) {
    this.page = page;
    this.errors = errors;
  }

  // The recorded calls to the framework global, optionally of one name:
  // [{kind: 'command'|'builtin', name, args, at}] (`at`: ms on the clock).
  async calls(name) {
    const all = await this.page.evaluate(() => window.__kavroFake.calls());
    return name ? all.filter((c) => c.name === name) : all;
  }

  // The messages written to the native log through client_log.
  async logs(level) {
    const lines = (await this.calls('client_log')).map((c) => c.args);
    return lines.filter((l) => !level || l.level === level).map((l) => l.message);
  }

  // Sets how a command (or builtin, e.g. 'opener:open_url') is answered from
  // now on: {value}, {error}, {hold: true}, or a list of these used in order.
  answer(name, shape) { return this.page.evaluate(([n, s]) => window.__kavroFake.answer(n, s), [name, shape]); }

  async held() { return this.page.evaluate(() => window.__kavroFake.held()); }

  // Settles the oldest held call of `name` with {value} or {error}, then lets
  // the page run its reactions.
  async release(name, shape) {
    const done = await this.page.evaluate(([n, s]) => window.__kavroFake.release(n, s), [name, shape || {}]);
    assert.ok(done, `no held call of ${name}`);
    await this.settle();
  }

  async emit(event, payload) {
    await this.page.evaluate(([e, p]) => window.__kavroFake.emit(e, p), [event, payload]);
    await this.settle();
  }

  tick(ms) { return this.page.evaluate((n) => window.__kavroClock.tick(n), ms); }
  settle() { return this.tick(0); }
  text(selector) { return this.page.locator(selector).innerText(); }

  // Evaluates `fn(arg)` in the page and lets promises settle afterwards.
  async run(fn, arg) {
    const result = await this.page.evaluate(fn, arg);
    await this.settle();
    return result;
  }

  // Waits until every running transition and animation of finite length in
  // the page (or in the elements matching `selector` and their subtrees) has
  // finished. The document's timeline, which drives them, runs on the real
  // clock, not on the test's: a check of where they end waits for this.
  // Endless animations (loops) are left out: they never finish.
  async animationsDone(selector) {
    await this.page.evaluate((sel) => {
      const animations = sel
        ? [...document.querySelectorAll(sel)].flatMap((el) => el.getAnimations({ subtree: true }))
        : document.getAnimations();
      const finite = animations.filter((a) => a.playState === 'running' && Number.isFinite(a.effect.getComputedTiming().endTime));
      return Promise.all(finite.map((a) => a.finished.catch(() => null)));
    }, selector || null);
  }

  async clickAndSettle(selector) {
    await this.page.click(selector);
    await this.settle();
  }

  async collectViolations() {
    try {
      for (const v of await this.page.evaluate(() => window.__kavroViolations || [])) this.errors.push(`policy violation: ${v}`);
    } catch {
      // The page is gone; its violations were also console errors.
    }
  }
}

class Browser {
  constructor(browser) { this.browser = browser; }

  // Opens `options.page` of web/ in a fresh context, runs `body(run)` and
  // fails when the page had a policy violation, a console error, a script
  // error or a request outside its origin (unless matched by `allowErrors`).
  //
  // options: page ('index.html'), native (true: window.__KAVRO__ present),
  // state (a fixture name or view: get_app_state/refresh_state answer it),
  // answers ({name: the answer's shape or [shapes]}), local / session
  // (storage before the page loads), files ({'/path': text} served in place
  // of web/), hashes (the scripts' hash-sources of the policy, when not
  // those of web/), seed, viewport, colorScheme, reducedMotion, allowErrors
  // ([RegExp]).
  async run(options, body) {
    const state = typeof options.state === 'string' ? fixtures.load(options.state) : options.state ?? fixtures.load('signed-out');
    const context = await this.browser.newContext({
      viewport: options.viewport || { width: 380, height: 600 },
      colorScheme: options.colorScheme || 'dark',
      reducedMotion: options.reducedMotion || 'no-preference',
      locale: 'en-US'
    });
    const errors = [];
    const files = { '/__storage__': '<!DOCTYPE html><title>storage</title>', ...options.files };
    const policy = pagePolicy(undefined, options.hashes);
    try {
      await context.route('**/*', (route) => {
        const url = route.request().url();
        if (url.startsWith(ORIGIN + '/')) return route.fulfill(serveAsset(url, files, policy));
        errors.push(`request outside the page's origin: ${url}`);
        return route.abort();
      });
      const config = {
        native: options.native !== false,
        answers: options.answers || {},
        fallback: defaultAnswers(state)
      };
      await context.addInitScript({ content: violationSource });
      await context.addInitScript({ content: `(${clockSource})(${JSON.stringify({ start: START_TIME, seed: options.seed ?? 1 })});` });
      await context.addInitScript({ content: `(${fakeSource})(${JSON.stringify(config)});` });

      // A guard against a hang, not a measure of speed: a test waits for
      // events, and a page loads in seconds only when the machine is busy.
      context.setDefaultTimeout(30000);
      const page = await context.newPage();
      page.on('console', (msg) => { if (msg.type() === 'error') errors.push(`console error: ${msg.text()}`); });
      page.on('pageerror', (error) => errors.push(`script error: ${error.message}`));
      if (options.local || options.session) {
        await page.goto(`${ORIGIN}/__storage__`);
        await page.evaluate(([local, session]) => {
          for (const [k, v] of Object.entries(local || {})) localStorage.setItem(k, v);
          for (const [k, v] of Object.entries(session || {})) sessionStorage.setItem(k, v);
        }, [options.local, options.session]);
      }
      const run = new PageRun(page, errors);
      await page.goto(`${ORIGIN}/${options.page || 'index.html'}`);
      await run.settle();
      await body(run);
      await run.collectViolations();
      const allowed = options.allowErrors || [];
      const unexpected = errors.filter((e) => !allowed.some((re) => re.test(e)));
      assert.deepEqual(unexpected, [], 'the page reported errors');
    } finally {
      await context.close();
    }
  }

  close() { return this.browser.close(); }
}

// One browser for a test file: `before(async () => { browser = await launch(); })`.
async function launch() {
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: CHROMIUM_FLAGS,
    env: { ...process.env, TMPDIR: os.tmpdir() }
  });
  return new Browser(browser);
}

module.exports = { launch, ORIGIN, START_TIME, fixtures, serveAsset };
