// The main window's page: renders the app-state view, drives the connection
// switch, the notices, the toasts, the views and the language.  Every control
// names its action in data-action (clicks) or data-change (changes); one
// listener on the document dispatches them.
(function () {
  'use strict';

  var bridge = window.MQP4Bridge;
  var texts = window.MQP4Texts;

  // The service's own sites (the build's panel and site addresses).
  var PANEL_URL = 'https://panel.kavro.example';
  var SITE_URL = 'https://kavro.example';
  var TICKETS_URL = PANEL_URL + '#sec-tickets';
  var SERVICE_HOSTS = [new URL(PANEL_URL).hostname, new URL(SITE_URL).hostname];

  var LANG_KEY = 'mqp4_lang';
  var VIEW_KEY = 'mqp4_view_mode';
  var PROMPTED_KEY = 'mqp4_login_prompted';
  var LEGACY_KEYS = ['mqp4_auth_token', 'mqp4_sync_token', 'mqp4_user_email'];

  var LOGIN_PROMPT_DELAY_MS = 400;
  var REFRESH_EVERY_MS = 60000;
  var PATH_EVERY_MS = 2000;
  var TOAST_ERROR_MS = 7000;
  var TOAST_MS = 4000;

  // Display names of the exit hubs the page knows.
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

  var isConnected = false;
  var isBusy = false;
  var switchingHub = null;
  var currentViewMode = readStorage('localStorage', VIEW_KEY) === 'advanced' ? 'advanced' : 'default';
  var currentExitHub = 'ovh';
  var autoReplaceEnabled = false;
  var currentLang = readStorage('localStorage', LANG_KEY) === 'fa' ? 'fa' : 'en';
  var appState = null;

  // ---- helpers ----------------------------------------------------------

  function $(id) { return document.getElementById(id); }

  // Storage may be refused; the page then works without it.
  function readStorage(store, key) {
    try { return window[store].getItem(key); } catch (ignored) { return null; }
  }

  function writeStorage(store, key, value) {
    try { window[store].setItem(key, value); } catch (ignored) { /* not kept */ }
  }

  function removeStorage(store, key) {
    try { window[store].removeItem(key); } catch (ignored) { /* nothing to remove */ }
  }

  function setText(id, text) {
    var el = $(id);
    if (el) el.textContent = text;
  }

  function setHidden(el, hidden) {
    if (el) el.hidden = !!hidden;
  }

  function t(key, vars) { return texts.lookup(texts.main, currentLang, key, vars); }
  function ltr(text) { return texts.ltr(text); }

  function messageOf(error) {
    if (typeof error === 'string') return error;
    return error && typeof error.message === 'string' ? error.message : String(error);
  }

  function consoleOnly(what) {
    return function (error) { console.warn('[app] ' + what + ':', messageOf(error)); };
  }

  function loggedIn() { return !!(appState && appState.logged_in); }

  function list(value) { return Array.isArray(value) ? value : []; }

  // An address the page may open: https on one of the service's own sites.
  // Answers the address as parsed (what is opened), or null.
  function serviceUrl(url) {
    var parsed;
    try { parsed = new URL(String(url)); } catch (ignored) { return null; }
    var ok = parsed.protocol === 'https:' && parsed.username === '' && parsed.password === '' &&
      parsed.port === '' && SERVICE_HOSTS.indexOf(parsed.hostname) !== -1;
    return ok ? parsed.href : null;
  }

  // The display name of an exit hub.
  function hubLabel(id) {
    var key = id == null ? '' : String(id);
    if (Object.prototype.hasOwnProperty.call(HUB_NAMES, key)) {
      var entry = HUB_NAMES[key];
      var name = entry[currentLang] || entry.en;
      return entry.flag ? entry.flag + ' ' + name : name;
    }
    var numbered = /^(turkey|ovh)(\d+)$/.exec(key);
    if (numbered) {
      var country = numbered[1] === 'turkey' ? ['Turkey', 'ترکیه'] : ['France', 'فرانسه'];
      return currentLang === 'fa' ? country[1] + ' ' + persianDigits(numbered[2]) : country[0] + ' ' + numbered[2];
    }
    var hubs = list(appState && appState.exit_hubs);
    for (var i = 0; i < hubs.length; i++) {
      if (hubs[i] && hubs[i].id === key && hubs[i].title) return String(hubs[i].title);
    }
    return key || '—';
  }

  function persianDigits(digits) {
    return String(digits).replace(/[0-9]/g, function (d) { return String.fromCharCode(0x06F0 + Number(d)); });
  }

  // The DNS the system gets at disconnect, as text.
  function disconnectDnsText(state) {
    var servers = list(state && state.disconnect_dns);
    return servers.length ? ltr(servers.join(', ')) : t('dns_dhcp');
  }

  function currentDnsText(state) {
    var servers = list(state && state.current_dns);
    return servers.length ? ltr(servers.join(', ')) : t('dns_dhcp');
  }

  function planKind(plan) {
    if (plan.is_expired) return t('plan_expired');
    return plan.is_paid ? t('plan_paid') : t('plan_trial');
  }

  // The plan's time text, or null.
  function planTimeText(plan) {
    if (!plan) return null;
    if (plan.is_expired) return t('plan_expired');
    if (currentLang === 'fa' && plan.remaining_text) return String(plan.remaining_text);
    if (typeof plan.remaining_days !== 'number') return null;
    if (plan.remaining_days >= 999) return t('plan_no_expiry');
    return t('plan_days_left', { days: plan.remaining_days });
  }

  // ---- toasts -----------------------------------------------------------

  function notify(message, kind) {
    if (!message) return;
    var stack = $('toastStack');
    if (!stack) return;
    var toast = document.createElement('div');
    toast.className = 'toast ' + (kind || 'info');
    toast.textContent = String(message);
    stack.appendChild(toast);
    setTimeout(function () {
      if (toast.parentNode) toast.parentNode.removeChild(toast);
    }, kind === 'error' ? TOAST_ERROR_MS : TOAST_MS);
  }

  // ---- popovers and dialogs ---------------------------------------------

  function setMenuOpen(menuId, buttonId, open) {
    var menu = $(menuId);
    if (menu) menu.classList.toggle('open', open);
    var button = $(buttonId);
    if (button) button.setAttribute('aria-expanded', open ? 'true' : 'false');
  }

  function closeMenus() {
    setMenuOpen('profileMenu', 'topbarProfileBtn', false);
    setMenuOpen('kebabMenu', 'topbarMenuBtn', false);
  }

  function toggleProfileMenu() {
    if (!loggedIn()) {
      openLoginDialog();
      return;
    }
    setMenuOpen('kebabMenu', 'topbarMenuBtn', false);
    setMenuOpen('profileMenu', 'topbarProfileBtn', !$('profileMenu').classList.contains('open'));
  }

  function toggleKebabMenu() {
    setMenuOpen('profileMenu', 'topbarProfileBtn', false);
    setMenuOpen('kebabMenu', 'topbarMenuBtn', !$('kebabMenu').classList.contains('open'));
  }

  function openModal(id) {
    var modal = $(id);
    if (!modal || !modal.classList.contains('modal-backdrop')) return;
    closeMenus();
    modal.classList.add('open');
    var focus = modal.querySelector('input, select, button');
    if (focus) focus.focus();
  }

  function closeModal(id) {
    var modal = $(id);
    if (modal && modal.classList.contains('modal-backdrop')) modal.classList.remove('open');
  }

  function closeAllModals() {
    var open = document.querySelectorAll('.modal-backdrop.open');
    for (var i = 0; i < open.length; i++) open[i].classList.remove('open');
  }

  // The sign-in dialog; its forms and their flows fill #loginModalBody.
  function openLoginDialog() {
    openModal('loginModal');
  }

  // The device-limit dialog; the replaceable devices fill #replaceableIpList.
  function showQuotaModal(currentIps) {
    var listEl = $('replaceableIpList');
    if (listEl) listEl.textContent = '';
    openModal('quotaModal');
  }

  // ---- rendering --------------------------------------------------------

  function renderConnection() {
    var sw = $('heroSwitch');
    var busy = isBusy || !!switchingHub;
    if (sw) {
      sw.classList.toggle('on', isConnected);
      sw.classList.toggle('busy', busy);
      sw.setAttribute('aria-checked', isConnected ? 'true' : 'false');
      sw.setAttribute('aria-busy', busy ? 'true' : 'false');
    }
    setText('statusTitle', t(isConnected ? 'status_connected' : 'status_disconnected'));
    var sub;
    if (isBusy && isConnected) sub = t('status_disconnecting', { dns: disconnectDnsText(appState) });
    else if (isBusy) sub = t('status_connecting');
    else if (switchingHub) sub = t('hub_switching', { name: hubLabel(switchingHub) });
    else if (!appState) sub = '';
    else if (appState.platform_supported === false) sub = t('unsupported_platform');
    else if (isConnected) sub = t('status_sub_connected');
    else sub = t('status_sub_disconnected', { dns: currentDnsText(appState) });
    setText('statusSubtitle', sub);
  }

  function renderAccount(state) {
    var email = state.user_email == null ? '' : String(state.user_email);
    if (state.logged_in) {
      setText('topbarUserEmail', email || '…');
      setText('menuUserEmail', email);
      setText('menuUserName', email.split('@')[0]);
    } else {
      setText('topbarUserEmail', t('sign_in_link'));
      setText('menuUserEmail', t('login_prompt_sub'));
      setText('menuUserName', t('not_logged_in'));
    }
    setHidden($('menuLogoutBtn'), !state.logged_in);
    setHidden($('menuLogoutDivider'), !state.logged_in);

    var plan = state.logged_in && state.plan ? state.plan : null;
    var badge = $('topbarPlanBadge');
    if (badge) {
      badge.hidden = !plan;
      badge.textContent = plan ? planKind(plan) : '';
      var pro = !!(plan && plan.is_paid && !plan.is_expired);
      badge.classList.toggle('pro', pro);
      badge.classList.toggle('trial', !pro);
    }
    var expiry = $('menuPlanExpiry');
    var time = planTimeText(plan);
    if (expiry) {
      expiry.hidden = !time;
      expiry.textContent = time || '';
    }
  }

  function renderAddresses(state) {
    var ip = state.public_ip ? String(state.public_ip) : '';
    var servers = list(state.current_dns);
    setHidden($('advConnectedView'), !isConnected);
    setHidden($('advDisconnectedView'), isConnected);
    setText('advIfaceName', state.interface_name ? String(state.interface_name) : '—');
    setText('advIfaceDns', servers.length ? servers.join(' · ') : '—');
    setText('advPingVal', state.ping_ms ? state.ping_ms + ' ms' : '-- ms');
    setText('advWhitelistIp', ip || '—');
    var allowed = $('advWhitelistVal');
    if (allowed) {
      allowed.textContent = t(state.ip_synced ? 'ip_allowed' : 'ip_not_allowed');
      allowed.classList.toggle('ok-text', !!state.ip_synced);
    }
    setText('quickIp', ip || '—');
    var pill = $('quickIpPill');
    if (pill) {
      pill.classList.toggle('on', !!ip && !!state.ip_synced);
      pill.classList.toggle('warn', !!ip && !state.ip_synced);
    }
    setText('quickIpState', ip ? t(state.ip_synced ? 'ip_allowed' : 'ip_not_allowed') : '—');
    setText('modalPublicIp', ip || '—');
    setText('advDnsBackupText', t('disconnect_sets', { dns: disconnectDnsText(state) }));
  }

  function noticeBox(text, danger, button) {
    var box = document.createElement('div');
    box.className = danger ? 'notice danger' : 'notice';
    var span = document.createElement('span');
    span.className = 'notice-text';
    span.textContent = text;
    box.appendChild(span);
    if (button) box.appendChild(button);
    return box;
  }

  function linkButton(label, open) {
    var button = document.createElement('button');
    button.type = 'button';
    button.className = 'notice-link';
    button.textContent = label + ' ↗';
    button.addEventListener('click', open);
    return button;
  }

  function openPanel() { bridge.openExternalUrl(PANEL_URL); }

  function serviceNoticeText(notice) {
    var message = notice.message == null ? '' : String(notice.message);
    if (currentLang === 'fa' && message) return message;
    var vars = { path: hubLabel(notice.path) };
    if (notice.standin) {
      vars.standin = hubLabel(notice.standin);
      return t('notice_failover', vars);
    }
    return t('notice_unstable', vars);
  }

  function renderNotices(state) {
    var stack = $('noticeStack');
    if (!stack) return;
    stack.textContent = '';
    var update = state.update;
    if (update && update.url) {
      var url = serviceUrl(update.url);
      var download = url ? linkButton(t('notice_download'), function () { bridge.openExternalUrl(url); }) : null;
      stack.appendChild(noticeBox(t('notice_update', { version: String(update.version == null ? '' : update.version) }), false, download));
    }
    if (!state.logged_in) return;
    if (state.bandwidth && state.bandwidth.blocked) {
      stack.appendChild(noticeBox(t('notice_blocked'), true, linkButton(t('notice_open_panel'), openPanel)));
    }
    if (state.plan && state.plan.is_expired) {
      stack.appendChild(noticeBox(t('notice_expired'), true, linkButton(t('notice_open_panel'), openPanel)));
    }
    if (state.behind_vpn) stack.appendChild(noticeBox(t('notice_vpn'), false, null));
    list(state.notices).forEach(function (notice) {
      if (notice) stack.appendChild(noticeBox(serviceNoticeText(notice), false, null));
    });
  }

  function renderAutoReplace() {
    ['menuAutoReplaceCheck', 'rememberAutoReplaceCheck', 'settingsAutoReplaceCheck'].forEach(function (id) {
      var box = $(id);
      if (box) box.checked = autoReplaceEnabled;
    });
  }

  // Filled by the exit-country selector: the server card, the hub list and
  // the server lines.
  function updateExitHubUI() {
    var name = loggedIn() ? hubLabel(currentExitHub) : '—';
    setText('exitNodeName', name);
    setText('advExitNodeName', name);
  }

  function updateUIWithState(state) {
    if (!state || typeof state !== 'object') return;
    appState = state;
    var mobile = state.os === 'android' || state.os === 'ios';
    document.body.classList.toggle('is-mobile', mobile);
    document.documentElement.classList.toggle('is-mobile', mobile);
    if (mobile) currentViewMode = 'default';
    setHidden($('flushDnsBtn'), mobile);

    isConnected = !!state.connected;
    currentExitHub = state.exit_hub ? String(state.exit_hub) : 'ovh';
    autoReplaceEnabled = !!state.auto_replace_ip;
    applyViewMode(currentViewMode);
    renderConnection();
    renderAccount(state);
    renderAddresses(state);
    renderNotices(state);
    renderAutoReplace();
    updateExitHubUI();
  }

  // ---- reading the state ------------------------------------------------

  function syncLocalState() {
    return bridge.getAppState().then(updateUIWithState, consoleOnly('get_app_state'));
  }

  function refreshFromServer() {
    return bridge.refreshState().then(updateUIWithState, consoleOnly('refresh_state'));
  }

  // ---- the connection switch --------------------------------------------

  function toggleGlobalConnection() {
    if (isBusy) return Promise.resolve();
    if (!isConnected && !loggedIn()) {
      notify(t('login_required_connect'));
      openLoginDialog();
      return Promise.resolve();
    }
    isBusy = true;
    renderConnection();
    return bridge.toggleConnection(!isConnected).then(function (reply) {
      if (reply && reply.quota_full) showQuotaModal(list(reply.current_ips));
      if (reply && reply.replaced_ip) notify(t('auto_replaced', { ip: String(reply.replaced_ip) }));
    }, function (error) {
      return bridge.getAppState().then(function (fresh) {
        updateUIWithState(fresh);
        return fresh;
      }, function () { return null; }).then(function (fresh) {
        notify(fresh && fresh.behind_vpn ? t('vpn_on_connect') : messageOf(error), 'error');
      });
    }).then(function () {
      isBusy = false;
      return syncLocalState();
    }).then(function () {
      renderConnection();
      if (isConnected) refreshFromServer();
      if (appState && !appState.logged_in && !isConnected) openLoginDialog();
    });
  }

  // ---- the "ip-watch" event ---------------------------------------------

  function onIpWatch(event) {
    var ip = event.ip == null ? '' : String(event.ip);
    switch (event.status) {
      case 'registered':
        notify(event.replaced_ip ? t('auto_replaced', { ip: String(event.replaced_ip) }) : t('ip_changed', { ip: ip }));
        refreshFromServer();
        break;
      case 'moved':
        refreshFromServer();
        break;
      case 'quota_full':
        syncLocalState();
        showQuotaModal(list(event.current_ips));
        break;
      case 'vpn':
        notify(t('vpn_on_watch'), 'error');
        refreshFromServer();
        break;
      case 'refused':
        notify(t('ip_refused', { ip: ip, message: event.message == null ? '' : String(event.message) }), 'error');
        refreshFromServer();
        break;
      default:
        break;
    }
  }

  // ---- views and language -----------------------------------------------

  function applyViewMode(mode) {
    var advanced = mode === 'advanced';
    document.body.classList.add('main-window');
    document.body.classList.toggle('mode-advanced', advanced);
    document.body.classList.toggle('mode-default', !advanced);
    setHidden($('checkDefault'), advanced);
    setHidden($('checkAdvanced'), !advanced);
    var def = $('viewDefaultBtn');
    var adv = $('viewAdvancedBtn');
    if (def) def.setAttribute('aria-pressed', advanced ? 'false' : 'true');
    if (adv) adv.setAttribute('aria-pressed', advanced ? 'true' : 'false');
  }

  function switchViewMode(mode) {
    currentViewMode = mode === 'advanced' ? 'advanced' : 'default';
    writeStorage('localStorage', VIEW_KEY, currentViewMode);
    applyViewMode(currentViewMode);
    bridge.setWindowMode(currentViewMode).catch(consoleOnly('set_window_mode'));
  }

  function applyLanguage(lang) {
    currentLang = lang === 'fa' ? 'fa' : 'en';
    var root = document.documentElement;
    root.setAttribute('dir', currentLang === 'fa' ? 'rtl' : 'ltr');
    root.setAttribute('lang', currentLang);
    var table = texts.main[currentLang];
    var marked = document.querySelectorAll('[data-i18n]');
    for (var i = 0; i < marked.length; i++) {
      var text = table[marked[i].getAttribute('data-i18n')];
      if (text) marked[i].textContent = text;
    }
    if (appState) updateUIWithState(appState);
    else renderConnection();
  }

  function changeLanguage(lang) {
    currentLang = lang === 'fa' ? 'fa' : 'en';
    writeStorage('localStorage', LANG_KEY, currentLang);
    bridge.setUiLanguage(currentLang);
    applyLanguage(currentLang);
    var select = $('langSelect');
    if (select) select.value = currentLang;
  }

  // ---- account actions in the menus -------------------------------------

  function toggleAutoReplaceSetting(enabled) {
    autoReplaceEnabled = !!enabled;
    renderAutoReplace();
    bridge.setAutoReplace(autoReplaceEnabled).catch(consoleOnly('set_auto_replace'));
  }

  function logout() {
    return bridge.logout().then(function (reply) {
      notify(t('logout_done'));
      if (reply && reply.dns_error) notify(String(reply.dns_error), 'error');
    }, function (error) {
      notify(messageOf(error), 'error');
    }).then(syncLocalState);
  }

  // ---- dispatching ------------------------------------------------------

  var actions = {
    'profile-menu': toggleProfileMenu,
    'kebab-menu': toggleKebabMenu,
    'open-modal': function (id) { openModal(id); },
    'close-modal': function (id) { closeModal(id); },
    'web-panel': openPanel,
    'support-ticket': function () { bridge.openExternalUrl(TICKETS_URL); },
    'view-mode': function (mode) { switchViewMode(mode); },
    'toggle-connection': function () { toggleGlobalConnection(); },
    refresh: function () { refreshFromServer(); },
    logout: function () { logout(); }
  };

  var changes = {
    'auto-replace': function (el) { toggleAutoReplaceSetting(el.checked); },
    language: function (el) { changeLanguage(el.value); }
  };

  document.addEventListener('click', function (event) {
    var target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    var control = target.closest('[data-action]');
    if (control) {
      if (control.closest('.popover-menu')) closeMenus();
      var handler = actions[control.getAttribute('data-action')];
      if (handler) handler(control.getAttribute('data-arg'), control);
      return;
    }
    if (target.classList.contains('modal-backdrop')) {
      target.classList.remove('open');
      return;
    }
    if (!target.closest('.popover-menu') && !target.closest('#hubSelect')) closeMenus();
  });

  document.addEventListener('change', function (event) {
    var target = event.target instanceof Element ? event.target.closest('[data-change]') : null;
    if (!target) return;
    var handler = changes[target.getAttribute('data-change')];
    if (handler) handler(target);
  });

  document.addEventListener('keydown', function (event) {
    if (event.key !== 'Escape') return;
    closeAllModals();
    closeMenus();
  });

  var DRAG_EXCLUDED = 'button, input, select, textarea, a, .popover-menu, .no-drag';
  document.addEventListener('mousedown', function (event) {
    var target = event.target instanceof Element ? event.target : null;
    if (event.button !== 0 || !target || !target.closest('[data-drag-region]') || target.closest(DRAG_EXCLUDED)) return;
    var api = window.__KAVRO__;
    if (!api || typeof api.startDragging !== 'function') return;
    try {
      Promise.resolve(api.startDragging()).catch(function () {});
    } catch (ignored) { /* the window stays where it is */ }
  });

  // ---- timers -----------------------------------------------------------

  // Filled by the live path chart: reads the route every 2 seconds while it
  // is on screen.
  function refreshAdvPath() {
    var shown = currentViewMode === 'advanced' && isConnected && loggedIn();
    if (!shown) setHidden($('advPath'), true);
  }

  function startTimers() {
    window.addEventListener('focus', function () {
      if (!isBusy) syncLocalState();
    });
    setInterval(function () {
      if (document.visibilityState === 'visible' && loggedIn() && !isBusy && !switchingHub) refreshFromServer();
    }, REFRESH_EVERY_MS);
    setInterval(function () {
      if (document.visibilityState === 'visible') refreshAdvPath();
    }, PATH_EVERY_MS);
  }

  // ---- start ------------------------------------------------------------

  function initApp() {
    if (!bridge || !texts) {
      setText('statusSubtitle', 'Internal error: the native bridge did not load.');
      return Promise.resolve();
    }
    LEGACY_KEYS.forEach(function (key) { removeStorage('localStorage', key); });
    applyLanguage(currentLang);
    bridge.setUiLanguage(currentLang);
    var select = $('langSelect');
    if (select) select.value = currentLang;
    applyViewMode(currentViewMode);
    startTimers();

    return bridge.getAppState().then(function (state) {
      updateUIWithState(state);
      bridge.log('info', 'ui ready: logged_in=' + !!(state && state.logged_in) + ' connected=' +
        !!(state && state.connected) + ' lang=' + currentLang + ' view=' + currentViewMode);
      if (currentViewMode === 'advanced') bridge.setWindowMode('advanced').catch(consoleOnly('set_window_mode'));
    }).catch(consoleOnly('start')).then(function () {
      bridge.onIpWatch(onIpWatch);
      bridge.getLaunchAtLogin().then(function (enabled) {
        var box = $('launchAtLoginCheck');
        if (box) box.checked = !!enabled;
      }, function () {});
      return refreshFromServer();
    }).then(function () {
      if (appState && !appState.logged_in && readStorage('sessionStorage', PROMPTED_KEY) === null) {
        writeStorage('sessionStorage', PROMPTED_KEY, 'true');
        setTimeout(openLoginDialog, LOGIN_PROMPT_DELAY_MS);
      }
    });
  }

  document.addEventListener('DOMContentLoaded', initApp);
})();
