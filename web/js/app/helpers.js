  var isConnected = false;
  var isBusy = false;
  var switchingHub = null;
  var currentViewMode = readStorage('localStorage', VIEW_KEY) === 'advanced' ? 'advanced' : 'default';
  var currentExitHub = 'ovh';
  var autoReplaceEnabled = false;
  var currentLang = readStorage('localStorage', LANG_KEY) === 'fa' ? 'fa' : 'en';
  var appState = null;

  var browserLogin = null;     // the browser sign-in under way: {url, until, period, timer}
  var phoneNumber = '';        // the number the code was sent to
  var phoneFlow = 0;           // advanced by each reset of the mobile-number flow
  var resendTimer = null;      // the Send again countdown
  var quotaIps = null;         // the devices the device-limit dialog lists
  var pathReport = null;       // the last route reading drawn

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

  // A text the sheet may shorten with an ellipsis: its whole in the tooltip.
  function setFullText(id, text) {
    var el = $(id);
    if (!el) return;
    el.textContent = text;
    if (text) el.title = text;
    else el.removeAttribute('title');
  }

  // A new element with its class and, when given, its text.
  function make(tag, className, text) {
    var el = document.createElement(tag);
    if (className) el.className = className;
    if (text != null) el.textContent = text;
    return el;
  }

  function setHidden(el, hidden) {
    if (el) el.hidden = !!hidden;
  }

  function own(object, key) {
    return Object.prototype.hasOwnProperty.call(object, key);
  }

  // The text of `key` in the current language (textIn).
  function t(key, vars) {
    return textIn(i18n, currentLang, key, vars);
  }

  function messageOf(error) {
    if (typeof error === 'string') return error;
    return error && typeof error.message === 'string' ? error.message : String(error);
  }

  function consoleOnly(what) {
    return function (error) { console.warn('[app] ' + what + ':', messageOf(error)); };
  }

  function loggedIn() { return !!(appState && appState.logged_in); }

  function list(value) { return Array.isArray(value) ? value : []; }

  // The display name of an exit hub in the page's language.
  function hubLabel(id) {
    return hubName(id, currentLang, appState && appState.exit_hubs);
  }

  function hubIconNode(id, large) {
    var svg = hubBadge(id);
    if (!svg) return null;
    var wrap = make('span', large ? 'hub-ico hub-ico-lg' : 'hub-ico');
    wrap.appendChild(svg);
    return wrap;
  }

  // Badge and display name of a hub into `el`.
  function setHubName(el, id) {
    if (!el) return;
    el.textContent = '';
    var icon = hubIconNode(id, false);
    if (icon) el.appendChild(icon);
    el.appendChild(document.createTextNode(hubLabel(id)));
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

