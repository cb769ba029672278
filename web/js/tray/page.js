  var bridge = window.MQP4Bridge;
  var isConnected = false;
  var isBusy = false;
  var trayState = null;
  var fittedHeight = 0;

  // ---- helpers -----------------------------------------------------------

  function $(id) { return document.getElementById(id); }

  function list(value) { return Array.isArray(value) ? value : []; }

  // The page is written only where it changes: the view and the route are
  // read again every few seconds, mostly with the same answers, and a write,
  // even of the text already there, has the whole window drawn again.
  function setText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }

  function setClass(el, name) {
    if (el.className !== name) el.className = name;
  }

  function setAttr(el, name, value) {
    if (el.getAttribute(name) !== value) el.setAttribute(name, value);
  }

  function setHidden(el, hidden) {
    if (el.hidden !== hidden) el.hidden = hidden;
  }

  // Gives `el` the children `nodes` unless it has equal ones already.
  function setChildren(el, nodes) {
    var now = el.childNodes;
    var same = now.length === nodes.length && nodes.every(function (node, i) { return node.isEqualNode(now[i]); });
    if (same) return;
    while (el.firstChild) el.removeChild(el.firstChild);
    nodes.forEach(function (node) { el.appendChild(node); });
  }

  function signedIn() { return !!(trayState && trayState.logged_in); }

  function messageOf(error) {
    if (typeof error === 'string') return error;
    return error && typeof error.message === 'string' ? error.message : String(error);
  }

  // Storage may be refused; the page then stays in English.
  function storedLanguage() {
    try { return window.localStorage.getItem(LANG_KEY); } catch (ignored) { return null; }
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
    setAttr(root, 'dir', trayLang === 'fa' ? 'rtl' : 'ltr');
    setAttr(root, 'lang', trayLang);
    var labelled = document.querySelectorAll('[data-t]');
    for (var i = 0; i < labelled.length; i++) setText(labelled[i], t(labelled[i].getAttribute('data-t')));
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
    setText($('trayStateTitle'), title);
    setText($('trayStateSub'), sub);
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
    return hubName(id, trayLang, trayState && trayState.exit_hubs);
  }

  function setHubName(el, id) {
    var nodes = [];
    var icon = hubBadge(id);
    if (icon) {
      var wrap = document.createElement('span');
      wrap.className = 'hub-ico';
      wrap.appendChild(icon);
      nodes.push(wrap);
    }
    nodes.push(document.createTextNode(hubLabel(id)));
    setChildren(el, nodes);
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
    setHidden(pill, !plan);
    setClass(pill, expired ? 'tp-pill expired' : 'tp-pill');
    if (plan && expired) {
      setText(pill, t('plan_expired'));
    } else if (plan) {
      var days = plan.remaining_days;
      var text = t(plan.is_paid ? 'plan_paid' : 'plan_trial');
      // Isolated: after "PRO" the digits would otherwise join the Latin run.
      if (typeof days === 'number' && isFinite(days) && days < 999) text += ' · \u2068' + t('days', { days: days }) + '\u2069';
      setText(pill, text);
    }
    setText($('footerBtnText'), t(expired ? 'renew' : 'open_dashboard'));
  }

  function renderIp(state) {
    var ip = typeof state.public_ip === 'string' ? state.public_ip : '';
    setText($('trayPublicIp'), ip || '—');
    var badge = $('ipSyncBadge');
    if (!ip) {
      setClass(badge, 'state-pill');
      setText($('ipSyncText'), '—');
    } else {
      setClass(badge, state.ip_synced ? 'state-pill on' : 'state-pill warn');
      setText($('ipSyncText'), t(state.ip_synced ? 'ip_allowed' : 'ip_not_allowed'));
    }
  }

  function renderRank(state) {
    var rank = state.logged_in ? state.rank : null;
    setHidden($('trayRankRow'), !rank);
    if (!rank) return;
    var level = typeof rank.rank === 'number' && isFinite(rank.rank) ? Math.trunc(rank.rank) : 0;
    level = Math.max(0, Math.min(4, level));
    var chip = $('trayRank');
    setText(chip, t('rank_' + level));
    setAttr(chip, 'data-rank', String(level));
  }

  function updateUIWithState(state) {
    if (!state) return;
    trayState = state;
    isConnected = !!state.connected;

    var sw = $('trayHeroSwitch');
    sw.classList.toggle('on', isConnected);
    sw.classList.toggle('busy', isBusy);
    setAttr(sw, 'aria-checked', isConnected ? 'true' : 'false');
    $('traySwitchRow').classList.toggle('on', isConnected);
    var sub;
    if (!state.logged_in) sub = t('sign_in');
    else if (isConnected) sub = t('dns_active');
    else sub = t('system_dns', { dns: disconnectDnsText(state.current_dns) });
    setStateLines(t(isConnected ? 'connected' : 'disconnected'), sub);

    setText($('trayPingText'), state.ping_ms ? state.ping_ms + ' ms' : '-- ms');
    renderIp(state);
    renderPlan(state);

    var exit = $('exitName');
    if (state.logged_in) setHubName(exit, state.exit_hub);
    else setChildren(exit, [document.createTextNode('—')]);
    renderRank(state);

    var update = state.update;
    setHidden($('trayUpdate'), !update);
    if (update) setText($('trayUpdateText'), t('update', { version: update.version == null ? '' : update.version }));

    if (!state.logged_in) setHidden($('trayPath'), true);

    var notice = noticeFor(state);
    var box = $('trayNotice');
    setHidden(box, !notice);
    setClass(box, notice && notice.danger ? 'tp-notice danger' : 'tp-notice');
    setText(box, notice ? notice.text : '');

    fitWindow();
  }

  // ---- the route chart ---------------------------------------------------------

  function drawPath(report) {
    var box = $('trayPath');
    if (!signedIn() || report == null) {
      setHidden(box, true);
      fitWindow();
      return;
    }
    setHidden(box, false);
    var hub = hubLabel(report.hub || trayState.exit_hub);
    var mode = report.mode;
    setText($('pathLabel'), mode === 'exit' ? t('path_exit', { hub: hub }) : mode === 'relay' ? t('path_relay') : t('path_idle'));
    var level = typeof report.level === 'string' && /^[a-z]+$/.test(report.level) ? report.level : '';
    setClass($('pathDot'), level ? 'tp-path-dot ' + level : 'tp-path-dot');

    var samples = list(report.samples);
    setText($('pathNow'), report.last != null && report.last !== 0 ? report.last + ' ms' : samples.length ? '✕' : '-- ms');
    var ms = function (value) { return value == null ? '—' : value + 'ms'; };
    setText($('pathAvg'), t('path_avg', { v: ms(report.avg) }));
    setText($('pathJitter'), t('path_jitter', { v: ms(report.jitter) }));
    // No samples, no share lost: a dash, not "—%".
    setText($('pathLoss'), samples.length && typeof report.loss === 'number' && isFinite(report.loss)
      ? t('path_loss', { v: report.loss }) : t('path_loss_none'));
    setAttr(box, 'title', mode === 'exit' ? t('path_relay_leg', { hub: hub }) : '');

    drawSpark($('pathSpark'), samples.slice(-PATH_SLOTS), typeof report.avg === 'number' ? report.avg : 0);
    fitWindow();
  }

  // The chart in its own units (300 by 40, stretched to the box): answered
  // samples in runs of line and area, a lost one as a short red tick.  The
  // drawing is made apart and put in only when it differs from the one shown.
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

    var shapes = [svgEl('line', { 'class': 'base', x1: 0, y1: H - 0.5, x2: W, y2: H - 0.5 })];
    var run = [];
    var closeRun = function () {
      if (run.length >= 2) {
        var first = [run[0][0], H];
        var last = [run[run.length - 1][0], H];
        shapes.push(svgEl('polygon', { 'class': 'area', points: [first].concat(run, [last]).map(fixed).join(' ') }));
        shapes.push(svgEl('polyline', { 'class': 'line', points: run.map(fixed).join(' ') }));
      } else if (run.length === 1) {
        shapes.push(svgEl('circle', { 'class': 'area', cx: run[0][0].toFixed(1), cy: run[0][1].toFixed(1), r: 1.5 }));
      }
      run = [];
    };
    samples.forEach(function (v, i) {
      if (answered(v)) {
        run.push([xAt(i), yAt(v)]);
        return;
      }
      closeRun();
      shapes.push(svgEl('line', { 'class': 'lost', x1: xAt(i), y1: H, x2: xAt(i), y2: H - 10 }));
    });
    closeRun();
    setChildren(svg, shapes);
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
