// The tray pop-up's page: the connection switch, the state at a glance, the
// route to the exit hub, one notice and ways into the main window, the web
// panel and support.  The page loads once, when the hidden window is
// created, and keeps itself current with window events and timers.
(function () {
  'use strict';

  // The page's own texts, in English and Persian (the same keys in both).
  var TEXT = {
    en: {
      connected: "CONNECTED",
      disconnected: "DISCONNECTED",
      sign_in: "Sign in to connect",
      dns_active: "KAVRO DNS active",
      system_dns: "System DNS: {dns}",
      dhcp: "from your network (DHCP)",
      connecting: "Checking your IP with the relays…",
      disconnecting: "Setting your DNS to {dns}…",
      quota_full: "Device limit reached: open the dashboard",
      server: "Server",
      change: "Change",
      current_ip: "Current IP",
      ip_allowed: "Allowed",
      ip_not_allowed: "Not allowed",
      rank: "Your rank",
      rank_0: "Guest",
      rank_1: "Friend",
      rank_2: "Close Friend",
      rank_3: "Best Friend",
      rank_4: "Legend",
      plan_paid: "PRO",
      plan_trial: "TRIAL",
      plan_expired: "EXPIRED",
      days: "{days}d",
      open_dashboard: "Open Full App",
      renew: "Renew in the Web Panel",
      support: "Support Ticket",
      notice_blocked: "Your traffic limit for this period is used up, so your IPs are blocked.",
      notice_expired: "Your plan has expired.",
      notice_vpn: "You are on the KAVRO VPN (WireGuard). Turn it off to use DNS.",
      notice_failover: "The {path} route is unstable. You are on {standin} for now.",
      notice_unstable: "The {path} route is unstable and is being looked at.",
      path_exit: "Relay ↔ {hub}",
      path_relay: "Ping to relay",
      path_idle: "Measuring…",
      path_avg: "avg {v}",
      path_jitter: "jitter {v}",
      path_loss: "loss {v}%",
      path_loss_none: "loss —",
      path_relay_leg: "Round trip from our relays to {hub}, measured every minute (last 30 minutes)",
      update: "Version {version} is available. Download"
    },
    fa: {
      connected: "متصل",
      disconnected: "غیرفعال",
      sign_in: "برای اتصال وارد شوید",
      dns_active: "دی‌ان‌اس KAVRO فعال است",
      system_dns: "دی‌ان‌اس سیستم: {dns}",
      dhcp: "پیش‌فرض شبکه (DHCP)",
      connecting: "در حال بررسی آی‌پی شما روی رله‌ها…",
      disconnecting: "در حال تنظیم دی‌ان‌اس روی {dns}…",
      quota_full: "سقف دستگاه‌ها پر است: داشبورد را باز کنید",
      server: "سرور خروجی",
      change: "تغییر",
      current_ip: "آی‌پی فعلی",
      ip_allowed: "مجاز",
      ip_not_allowed: "ثبت نشده",
      rank: "رتبه شما",
      rank_0: "مهمان",
      rank_1: "دوست",
      rank_2: "دوست نزدیک",
      rank_3: "بهترین دوست",
      rank_4: "افسانه",
      plan_paid: "PRO",
      plan_trial: "آزمایشی",
      plan_expired: "منقضی",
      days: "{days} روز",
      open_dashboard: "باز کردن برنامه کامل",
      renew: "تمدید در پنل وب",
      support: "تیکت پشتیبانی",
      notice_blocked: "سقف ترافیک این دوره شما پر شده و آی‌پی‌هایتان مسدود است.",
      notice_expired: "اشتراک شما به پایان رسیده است.",
      notice_vpn: "به VPN KAVRO (وایرگارد) وصل هستید. برای استفاده از DNS آن را خاموش کنید.",
      notice_failover: "مسیر {path} ناپایدار است. فعلاً از مسیر {standin} متصل هستید.",
      notice_unstable: "مسیر {path} ناپایدار است و در حال بررسی است.",
      path_exit: "پینگ رله تا {hub}",
      path_relay: "پینگ تا رله",
      path_idle: "در حال اندازه‌گیری…",
      path_avg: "avg {v}",
      path_jitter: "jitter {v}",
      path_loss: "loss {v}%",
      path_loss_none: "loss —",
      path_relay_leg: "زمان رفت‌وبرگشت از رله‌های ما تا {hub}، هر دقیقه (۳۰ دقیقه‌ی اخیر)",
      update: "نسخه {version} آماده است. دریافت"
    }
  };

  var trayLang = 'en';

  // The text of `key` in the page's language (else English, else the key
  // itself) with the first {name} of each variable replaced by its value,
  // taken literally.
  function t(key, vars) {
    var table = Object.prototype.hasOwnProperty.call(TEXT, trayLang) ? TEXT[trayLang] : TEXT.en;
    var own = function (object) { return Object.prototype.hasOwnProperty.call(object, key); };
    var text = own(table) ? table[key] : own(TEXT.en) ? TEXT.en[key] : String(key);
    if (vars) {
      Object.keys(vars).forEach(function (name) {
        var mark = '{' + name + '}';
        var at = text.indexOf(mark);
        if (at !== -1) text = text.slice(0, at) + String(vars[name]) + text.slice(at + mark.length);
      });
    }
    return text;
  }

  // Keeps a run (addresses) left to right inside right-to-left text.
  function ltr(text) {
    return '\u2066' + text + '\u2069';
  }

  // The service's own sites (the build's panel and site addresses).
  var PANEL_URL = 'https://panel.kavro.example';
  var SITE_URL = 'https://kavro.example';
  var TICKETS_URL = PANEL_URL + '#sec-tickets';
  var SERVICE_HOSTS = [new URL(PANEL_URL).hostname, new URL(SITE_URL).hostname];

  var LANG_KEY = 'mqp4_lang';
  var STATE_EVERY_MS = 10000;
  var PATH_EVERY_MS = 2000;
  var PATH_SLOTS = 30;
  var SVG_NS = 'http://www.w3.org/2000/svg';

  // Display names of the exit hubs the page knows (the main page's).
  var HUB_NAMES = {
    ovh: { en: 'France 1', fa: 'فرانسه ۱', flag: '' },
    ovh2: { en: 'France 2', fa: 'فرانسه ۲', flag: '' },
    hetzner: { en: 'Finland', fa: 'فنلاند', flag: '' },
    turkey: { en: 'Turkey', fa: 'ترکیه', flag: '' },
    turkey2: { en: 'Turkey 2', fa: 'ترکیه ۲', flag: '' },
    turkey3: { en: 'Turkey 3', fa: 'ترکیه ۳', flag: '' },
    usa: { en: 'USA', fa: 'آمریکا', flag: '' },
    smart: { en: 'Smart', fa: 'Smart', flag: '' },
    'smart-turkey': { en: 'Smart Turkey', fa: 'Smart Turkey', flag: '' },
    'smart-fr': { en: 'Smart France', fa: 'Smart France', flag: '' },
    'smart-free': { en: 'Smart Free', fa: 'Smart Free', flag: '' }
  };

  // The hubs' badges on a 16-unit square: [tag, attributes] in drawing
  // order.  Flags carry their own colours; the smart badges take theirs from
  // the style sheet's hi-* classes.
  var SPARK = 'M8 3.2C8.3 5.8 10.2 7.7 12.8 8 10.2 8.3 8.3 10.2 8 12.8 7.7 10.2 5.8 8.3 3.2 8 5.8 7.7 7.7 5.8 8 3.2Z';
  var STAR = '8.60,8.00 9.80,7.60 9.81,6.34 10.56,7.35 11.77,6.97 11.03,8.00 11.77,9.03 10.56,8.65 9.81,9.66 9.80,8.40';
  var FULL = { x: 0, y: 0, width: 16, height: 16 };
  function square(paint) { return ['rect', Object.assign({}, FULL, paint)]; }
  var HUB_ICONS = {
    ovh: [
      square({ fill: '#fff' }),
      ['rect', { x: 0, y: 0, width: 5.34, height: 16, fill: '#0055A4' }],
      ['rect', { x: 10.66, y: 0, width: 5.34, height: 16, fill: '#EF4135' }]
    ],
    hetzner: [
      square({ fill: '#fff' }),
      ['rect', { x: 4.4, y: 0, width: 2.9, height: 16, fill: '#002F6C' }],
      ['rect', { x: 0, y: 6.55, width: 16, height: 2.9, fill: '#002F6C' }]
    ],
    turkey: [
      square({ fill: '#E30A17' }),
      ['circle', { cx: 6.3, cy: 8, r: 3.9, fill: '#fff' }],
      ['circle', { cx: 7.3, cy: 8, r: 3.12, fill: '#E30A17' }],
      ['polygon', { points: STAR, fill: '#fff' }]
    ],
    usa: [square({ fill: '#fff' })]
      .concat([0, 2.46, 4.92, 7.38, 9.85, 12.31, 14.77].map(function (y) {
        return ['rect', { x: 0, y: y, width: 16, height: 1.23, fill: '#B22234' }];
      }))
      .concat([['rect', { x: 0, y: 0, width: 7.4, height: 8.62, fill: '#3C3B6E' }]])
      .concat([2.4, 4.5, 6.6].reduce(function (dots, y) {
        return dots.concat([2.6, 4.4, 6.2].map(function (x) { return ['circle', { cx: x, cy: y, r: 0.5, fill: '#fff' }]; }));
      }, [])),
    smart: [square({ 'class': 'hi-accent' }), ['path', { d: SPARK, 'class': 'hi-accent-ink' }]],
    'smart-turkey': [square({ fill: '#E30A17' }), ['path', { d: SPARK, fill: '#fff' }]],
    'smart-fr': [
      square({ fill: '#0055A4' }),
      ['rect', { x: 11.2, y: 0, width: 4.8, height: 16, fill: '#EF4135' }],
      ['path', { d: SPARK, fill: '#fff' }]
    ],
    'smart-free': [
      square({ 'class': 'hi-surface' }),
      ['circle', { cx: 8, cy: 8, r: 7.1, 'stroke-width': 1.4, 'class': 'hi-muted-line' }],
      ['path', { d: SPARK, 'class': 'hi-muted' }]
    ]
  };

  var bridge = window.MQP4Bridge;
  var isConnected = false;
  var isBusy = false;
  var trayState = null;
  var fittedHeight = 0;

  // ---- helpers -----------------------------------------------------------

  function $(id) { return document.getElementById(id); }

  function list(value) { return Array.isArray(value) ? value : []; }

  function signedIn() { return !!(trayState && trayState.logged_in); }

  function messageOf(error) {
    if (typeof error === 'string') return error;
    return error && typeof error.message === 'string' ? error.message : String(error);
  }

  // Storage may be refused; the page then stays in English.
  function storedLanguage() {
    try { return window.localStorage.getItem(LANG_KEY); } catch (ignored) { return null; }
  }

  // An address the page may open: https on one of the service's own sites.
  // Answers the address as parsed (what is opened), or null.
  function serviceUrl(url) {
    var parsed;
    try { parsed = new URL(String(url)); } catch (ignored) { return null; }
    var ok = parsed.protocol === 'https:' && parsed.username === '' && parsed.password === '' &&
      parsed.port === '' && SERVICE_HOSTS.indexOf(parsed.hostname) !== -1;
    return ok ? parsed.href : null;
  }

  function persianDigits(digits) {
    return String(digits).replace(/[0-9]/g, function (d) { return String.fromCharCode(0x06F0 + Number(d)); });
  }

  function svgEl(tag, attrs) {
    var el = document.createElementNS(SVG_NS, tag);
    Object.keys(attrs || {}).forEach(function (name) { el.setAttribute(name, String(attrs[name])); });
    return el;
  }

  function showMainWindow() {
    bridge.showMainWindow().catch(function () { /* the bridge has logged it */ });
  }

  function openUrl(url) {
    bridge.openExternalUrl(url);
  }

  // ---- language ------------------------------------------------------------

  // The language the main window stored; the static texts follow it.
  function applyLanguage() {
    trayLang = storedLanguage() === 'fa' ? 'fa' : 'en';
    var root = document.documentElement;
    root.setAttribute('dir', trayLang === 'fa' ? 'rtl' : 'ltr');
    root.setAttribute('lang', trayLang);
    var labelled = document.querySelectorAll('[data-t]');
    for (var i = 0; i < labelled.length; i++) labelled[i].textContent = t(labelled[i].getAttribute('data-t'));
  }

  // ---- the state lines -----------------------------------------------------

  // A screen reader hears a live region when something is added to it, not
  // when a line of it changes its text: each change of the state lines is
  // added as a line of its own to the hidden region, the way the main
  // window's toasts are heard.
  var ANNOUNCE_KEEP_MS = 7000;
  var shownLines = null; // {lang, title, sub} as last shown

  function announce(text) {
    var region = $('trayAnnouncer');
    if (!region || !text) return;
    var line = document.createElement('div');
    line.textContent = text;
    line.dir = 'auto';
    region.appendChild(line);
    setTimeout(function () {
      if (line.parentNode) line.parentNode.removeChild(line);
    }, ANNOUNCE_KEEP_MS);
  }

  // Shows the two state lines; what changed is said, but not the first
  // lines nor the same lines in another language.
  function setStateLines(title, sub) {
    $('trayStateTitle').textContent = title;
    $('trayStateSub').textContent = sub;
    var before = shownLines;
    shownLines = { lang: trayLang, title: title, sub: sub };
    if (!before || before.lang !== trayLang) return;
    var said = [];
    if (title !== before.title) said.push(title);
    if (sub !== before.sub) said.push(sub);
    if (said.length) announce(said.join('. '));
  }

  // ---- hubs ----------------------------------------------------------------

  function hubLabel(id) {
    var key = id == null ? '' : String(id);
    if (Object.prototype.hasOwnProperty.call(HUB_NAMES, key)) {
      var entry = HUB_NAMES[key];
      var name = entry[trayLang] || entry.en;
      return entry.flag ? entry.flag + ' ' + name : name;
    }
    var numbered = /^(turkey|ovh)(\d+)$/.exec(key);
    if (numbered) {
      var country = numbered[1] === 'turkey' ? ['Turkey', 'ترکیه'] : ['France', 'فرانسه'];
      return trayLang === 'fa' ? country[1] + ' ' + persianDigits(numbered[2]) : country[0] + ' ' + numbered[2];
    }
    var hubs = list(trayState && trayState.exit_hubs);
    for (var i = 0; i < hubs.length; i++) {
      if (hubs[i] && hubs[i].id === key && hubs[i].title) return String(hubs[i].title);
    }
    return key || '—';
  }

  // The badge drawing of a hub, or null.
  function hubIcon(id) {
    var key = id == null ? '' : String(id);
    if (Object.prototype.hasOwnProperty.call(HUB_ICONS, key)) return HUB_ICONS[key];
    var numbered = /^(turkey|ovh)\d+$/.exec(key);
    return numbered ? HUB_ICONS[numbered[1]] : null;
  }

  function hubIconNode(id) {
    var shapes = hubIcon(id);
    if (!shapes) return null;
    var svg = svgEl('svg', { viewBox: '0 0 16 16', 'aria-hidden': 'true', focusable: 'false' });
    shapes.forEach(function (shape) { svg.appendChild(svgEl(shape[0], shape[1])); });
    return svg;
  }

  function setHubName(el, id) {
    el.textContent = '';
    var icon = hubIconNode(id);
    if (icon) {
      var wrap = document.createElement('span');
      wrap.className = 'hub-ico';
      wrap.appendChild(icon);
      el.appendChild(wrap);
    }
    el.appendChild(document.createTextNode(hubLabel(id)));
  }

  // ---- rendering -------------------------------------------------------------

  // A list of DNS servers inside a sentence, or the network's own servers.
  function disconnectDnsText(servers) {
    var all = list(servers);
    return all.length ? ltr(all.join(', ')) : t('dhcp');
  }

  // The one notice shown: {text, danger}, or null.
  function noticeFor(state) {
    if (!state || !state.logged_in) return null;
    if (state.bandwidth && state.bandwidth.blocked) return { text: t('notice_blocked'), danger: true };
    if (state.plan && state.plan.is_expired) return { text: t('notice_expired'), danger: true };
    if (state.behind_vpn) return { text: t('notice_vpn'), danger: false };
    var first = list(state.notices)[0];
    if (!first) return null;
    // The service words its notices in Persian; an empty one gets ours.
    if (trayLang === 'fa' && typeof first.message === 'string' && first.message !== '') {
      return { text: first.message, danger: false };
    }
    var text = first.standin
      ? t('notice_failover', { path: hubLabel(first.path), standin: hubLabel(first.standin) })
      : t('notice_unstable', { path: hubLabel(first.path) });
    return { text: text, danger: false };
  }

  function renderPlan(state) {
    var pill = $('planPill');
    var plan = state.logged_in ? state.plan : null;
    var expired = !!(plan && plan.is_expired);
    pill.hidden = !plan;
    pill.className = expired ? 'tp-pill expired' : 'tp-pill';
    if (plan && expired) {
      pill.textContent = t('plan_expired');
    } else if (plan) {
      var days = plan.remaining_days;
      var text = t(plan.is_paid ? 'plan_paid' : 'plan_trial');
      // Isolated: after "PRO" the digits would otherwise join the Latin run.
      if (typeof days === 'number' && isFinite(days) && days < 999) text += ' · \u2068' + t('days', { days: days }) + '\u2069';
      pill.textContent = text;
    }
    $('footerBtnText').textContent = t(expired ? 'renew' : 'open_dashboard');
  }

  function renderIp(state) {
    var ip = typeof state.public_ip === 'string' ? state.public_ip : '';
    $('trayPublicIp').textContent = ip || '—';
    var badge = $('ipSyncBadge');
    if (!ip) {
      badge.className = 'state-pill';
      $('ipSyncText').textContent = '—';
    } else {
      badge.className = state.ip_synced ? 'state-pill on' : 'state-pill warn';
      $('ipSyncText').textContent = t(state.ip_synced ? 'ip_allowed' : 'ip_not_allowed');
    }
  }

  function renderRank(state) {
    var rank = state.logged_in ? state.rank : null;
    $('trayRankRow').hidden = !rank;
    if (!rank) return;
    var level = typeof rank.rank === 'number' && isFinite(rank.rank) ? Math.trunc(rank.rank) : 0;
    level = Math.max(0, Math.min(4, level));
    var chip = $('trayRank');
    chip.textContent = t('rank_' + level);
    chip.setAttribute('data-rank', String(level));
  }

  function updateUIWithState(state) {
    if (!state) return;
    trayState = state;
    isConnected = !!state.connected;

    var sw = $('trayHeroSwitch');
    sw.classList.toggle('on', isConnected);
    sw.classList.toggle('busy', isBusy);
    sw.setAttribute('aria-checked', isConnected ? 'true' : 'false');
    $('traySwitchRow').classList.toggle('on', isConnected);
    var sub;
    if (!state.logged_in) sub = t('sign_in');
    else if (isConnected) sub = t('dns_active');
    else sub = t('system_dns', { dns: disconnectDnsText(state.current_dns) });
    setStateLines(t(isConnected ? 'connected' : 'disconnected'), sub);

    $('trayPingText').textContent = state.ping_ms ? state.ping_ms + ' ms' : '-- ms';
    renderIp(state);
    renderPlan(state);

    var exit = $('exitName');
    if (state.logged_in) setHubName(exit, state.exit_hub);
    else exit.textContent = '—';
    renderRank(state);

    var update = state.update;
    $('trayUpdate').hidden = !update;
    if (update) $('trayUpdateText').textContent = t('update', { version: update.version == null ? '' : update.version });

    if (!state.logged_in) $('trayPath').hidden = true;

    var notice = noticeFor(state);
    var box = $('trayNotice');
    box.hidden = !notice;
    box.className = notice && notice.danger ? 'tp-notice danger' : 'tp-notice';
    box.textContent = notice ? notice.text : '';

    fitWindow();
  }

  // ---- the route chart ---------------------------------------------------------

  function drawPath(report) {
    var box = $('trayPath');
    if (!signedIn() || report == null) {
      box.hidden = true;
      fitWindow();
      return;
    }
    box.hidden = false;
    var hub = hubLabel(report.hub || trayState.exit_hub);
    var mode = report.mode;
    $('pathLabel').textContent = mode === 'exit' ? t('path_exit', { hub: hub }) : mode === 'relay' ? t('path_relay') : t('path_idle');
    var dot = $('pathDot');
    dot.className = 'tp-path-dot';
    if (typeof report.level === 'string' && /^[a-z]+$/.test(report.level)) dot.classList.add(report.level);

    var samples = list(report.samples);
    $('pathNow').textContent = report.last != null && report.last !== 0 ? report.last + ' ms' : samples.length ? '✕' : '-- ms';
    var ms = function (value) { return value == null ? '—' : value + 'ms'; };
    $('pathAvg').textContent = t('path_avg', { v: ms(report.avg) });
    $('pathJitter').textContent = t('path_jitter', { v: ms(report.jitter) });
    // No samples, no share lost: a dash, not "—%".
    $('pathLoss').textContent = samples.length && typeof report.loss === 'number' && isFinite(report.loss)
      ? t('path_loss', { v: report.loss }) : t('path_loss_none');
    box.title = mode === 'exit' ? t('path_relay_leg', { hub: hub }) : '';

    drawSpark($('pathSpark'), samples.slice(-PATH_SLOTS), typeof report.avg === 'number' ? report.avg : 0);
    fitWindow();
  }

  // The chart in its own units (300 by 40, stretched to the box): answered
  // samples in runs of line and area, a lost one as a short red tick.
  function drawSpark(svg, samples, avg) {
    var W = 300;
    var H = 40;
    var PAD = 3;
    var answered = function (v) { return typeof v === 'number' && isFinite(v); };
    var top = Math.max.apply(null, samples.filter(answered).concat([1.6 * avg, 40]));
    var n = samples.length;
    var xAt = function (i) { return W - (n - 1 - i) * W / (PATH_SLOTS - 1); };
    var yAt = function (v) { return H - PAD - (Math.min(v, top) / top) * (H - 2 * PAD); };
    var fixed = function (point) { return point[0].toFixed(1) + ',' + point[1].toFixed(1); };

    while (svg.firstChild) svg.removeChild(svg.firstChild);
    svg.appendChild(svgEl('line', { 'class': 'base', x1: 0, y1: H - 0.5, x2: W, y2: H - 0.5 }));
    var run = [];
    var closeRun = function () {
      if (run.length >= 2) {
        var first = [run[0][0], H];
        var last = [run[run.length - 1][0], H];
        svg.appendChild(svgEl('polygon', { 'class': 'area', points: [first].concat(run, [last]).map(fixed).join(' ') }));
        svg.appendChild(svgEl('polyline', { 'class': 'line', points: run.map(fixed).join(' ') }));
      } else if (run.length === 1) {
        svg.appendChild(svgEl('circle', { 'class': 'area', cx: run[0][0].toFixed(1), cy: run[0][1].toFixed(1), r: 1.5 }));
      }
      run = [];
    };
    samples.forEach(function (v, i) {
      if (answered(v)) {
        run.push([xAt(i), yAt(v)]);
        return;
      }
      closeRun();
      svg.appendChild(svgEl('line', { 'class': 'lost', x1: xAt(i), y1: H, x2: xAt(i), y2: H - 10 }));
    });
    closeRun();
  }

  // ---- the window ------------------------------------------------------------------

  // The window is made exactly as tall as the card; a height is sent once.
  function fitWindow() {
    var card = $('trayCard');
    if (!card) return;
    var height = Math.ceil(card.getBoundingClientRect().height);
    if (!height || height === fittedHeight) return;
    fittedHeight = height;
    bridge.setTrayHeight(height).catch(function () { /* the bridge has logged it */ });
  }

  // ---- reading the state -----------------------------------------------------------

  function refreshTray() {
    if (isBusy) return Promise.resolve();
    applyLanguage();
    return bridge.getAppState().then(updateUIWithState, function (error) {
      console.warn('State error:', messageOf(error));
    });
  }

  function refreshPath() {
    if (!signedIn()) return Promise.resolve();
    return bridge.getPathMonitor().then(drawPath, function (error) {
      console.warn('Path monitor error:', messageOf(error));
    });
  }

  // ---- the switch ------------------------------------------------------------------

  function handleToggleSwitch() {
    if (isBusy) return Promise.resolve();
    if (!isConnected && !signedIn()) {
      showMainWindow();
      return Promise.resolve();
    }
    isBusy = true;
    var sw = $('trayHeroSwitch');
    sw.classList.add('busy');
    setStateLines($('trayStateTitle').textContent, isConnected
      ? t('disconnecting', { dns: disconnectDnsText(trayState && trayState.disconnect_dns) })
      : t('connecting'));
    var failure = '';
    return bridge.toggleConnection(!isConnected).then(function (reply) {
      if (reply && reply.quota_full === true) {
        failure = t('quota_full');
        showMainWindow();
      }
    }, function (error) {
      failure = messageOf(error);
      console.warn('Toggle error:', failure);
    }).then(function () {
      isBusy = false;
      sw.classList.remove('busy');
      return refreshTray();
    }).then(function () {
      if (!failure) return;
      setStateLines($('trayStateTitle').textContent, failure);
      // The reason stands a whole period, however soon the next reading
      // was due.
      if (stateTimer !== null) startStateTimer();
    });
  }

  // ---- buttons ---------------------------------------------------------------------

  var ACTIONS = {
    toggle: handleToggleSwitch,
    'open-main': showMainWindow,
    update: function () {
      var url = trayState && trayState.update ? serviceUrl(trayState.update.url) : null;
      if (url) openUrl(url);
    },
    primary: function () {
      if (signedIn() && trayState.plan && trayState.plan.is_expired) openUrl(PANEL_URL);
      else showMainWindow();
    },
    support: function () { openUrl(TICKETS_URL); }
  };

  function onClick(event) {
    var target = event.target.closest ? event.target.closest('[data-action]') : null;
    if (!target) return;
    var action = ACTIONS[target.getAttribute('data-action')];
    if (action) action();
  }

  // ---- start -----------------------------------------------------------------------

  function focused() {
    return document.visibilityState === 'visible' && document.hasFocus();
  }

  var stateTimer = null; // the periodic re-reading of the state

  function startStateTimer() {
    if (stateTimer !== null) clearInterval(stateTimer);
    stateTimer = setInterval(function () { if (focused()) refreshTray(); }, STATE_EVERY_MS);
  }

  function initTray() {
    if (!bridge) return Promise.resolve();
    applyLanguage();
    document.addEventListener('click', onClick);
    if (typeof ResizeObserver === 'function') new ResizeObserver(fitWindow).observe($('trayCard'));
    return refreshTray().then(function () {
      window.addEventListener('focus', function () {
        refreshTray();
        refreshPath();
      });
      window.addEventListener('storage', function () { refreshTray(); });
      startStateTimer();
      refreshPath();
      setInterval(function () { if (focused()) refreshPath(); }, PATH_EVERY_MS);
    });
  }

  document.addEventListener('DOMContentLoaded', initTray);
})();
