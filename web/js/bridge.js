// The pages' way to the native side: one global, MQP4Bridge, with a method
// per command, the native log, a link opener and the "ip-watch" event.
// Everything else stays inside this function.
(function () {
  'use strict';

  var PREVIEW_MESSAGE = 'The native app is not running (browser preview).';
  var NOT_READY = 'state not managed';
  var RETRY_LIMIT = 50;
  var RETRY_DELAY_MS = 200;

  // The view shown in a plain browser, without the native side.
  var PREVIEW_STATE = {
    connected: false,
    logged_in: false,
    public_ip: '',
    ip_synced: false,
    exit_hub: 'ovh',
    exit_hubs: [],
    exit_hub_can_switch: false,
    ping_ms: 0,
    plan: null,
    bandwidth: null,
    interface_name: '',
    os: 'macos',
    platform_supported: true,
    version: '',
    user_email: null,
    auto_replace_ip: false,
    window_mode: 'default',
    previous_dns: [],
    current_dns: [],
    disconnect_dns: ['8.8.8.8', '1.1.1.1'],
    disconnect_mode: 'public',
    ips: [],
    max_ips: 0,
    rank: null,
    notices: [],
    telemetry: true,
    notifications: true,
    update: null
  };

  function framework() {
    return window.__KAVRO__ || null;
  }

  // The command call, looked up afresh each time.
  function nativeInvoke() {
    var api = framework();
    return api && typeof api.invoke === 'function' ? api : null;
  }

  function previewState() {
    var copy = {};
    Object.keys(PREVIEW_STATE).forEach(function (key) {
      var value = PREVIEW_STATE[key];
      copy[key] = Array.isArray(value) ? value.slice() : value;
    });
    return copy;
  }

  function wait(ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  }

  // Text used to recognise the not-ready answer.
  function errorText(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return '';
  }

  // The message a caller gets: the error itself, its message or its JSON.
  function finalMessage(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string' && error.message !== '') return error.message;
    try {
      var json = JSON.stringify(error);
      return json === undefined ? String(error) : json;
    } catch (ignored) {
      return String(error);
    }
  }

  function send(api, command, args) {
    return new Promise(function (resolve) {
      resolve(args === undefined ? api.invoke(command) : api.invoke(command, args));
    });
  }

  function log(level, message) {
    var api = nativeInvoke();
    if (!api) return Promise.resolve();
    return send(api, 'client_log', { level: String(level), message: String(message) })
      .then(function () {}, function () {});
  }

  function call(command, args) {
    if (!nativeInvoke()) {
      if (command === 'get_app_state' || command === 'refresh_state') return Promise.resolve(previewState());
      return Promise.reject(new Error(PREVIEW_MESSAGE));
    }
    var retries = 0;
    function attempt() {
      var api = nativeInvoke();
      if (!api) return Promise.reject(new Error(PREVIEW_MESSAGE));
      return send(api, command, args).catch(function (error) {
        if (errorText(error).indexOf(NOT_READY) !== -1 && retries < RETRY_LIMIT) {
          retries += 1;
          return wait(RETRY_DELAY_MS).then(attempt);
        }
        var message = finalMessage(error);
        console.warn('[bridge] ' + command + ' failed:', message);
        log('warn', 'command ' + command + ' failed: ' + message);
        throw new Error(message);
      });
    }
    return attempt();
  }

  function quiet(promise) {
    return promise.then(function () {}, function () {});
  }

  function onIpWatch(handler) {
    var api = framework();
    if (!api || typeof api.listen !== 'function') return Promise.resolve();
    try {
      return Promise.resolve(api.listen('ip-watch', function (event) {
        var payload = event && event.payload;
        handler(payload && typeof payload === 'object' ? payload : {});
      })).then(function () {}, function () {});
    } catch (ignored) {
      return Promise.resolve();
    }
  }

  function openExternalUrl(url) {
    var api = framework();
    if (api && typeof api.openUrl === 'function') {
      return new Promise(function (resolve) { resolve(api.openUrl(String(url))); }).then(
        function () { return true; },
        function (error) {
          log('info', 'link not opened: ' + finalMessage(error));
          return false;
        });
    }
    window.open(String(url), '_blank', 'noopener');
    return Promise.resolve(true);
  }

  // Page-wide failure capture and the load line.
  window.addEventListener('error', function (event) {
    log('error', 'script error: ' + event.message + ' at ' + (event.filename || '?') + ':' + (event.lineno || 0));
  });
  window.addEventListener('unhandledrejection', function (event) {
    var reason = event.reason;
    var text = reason && reason.message ? reason.message : reason;
    log('error', 'unhandled rejection: ' + text);
  });
  document.addEventListener('securitypolicyviolation', function (event) {
    log('error', 'blocked by CSP: ' + event.violatedDirective + ' ' + (event.blockedURI || 'inline') + ' at ' +
      (event.sourceFile || '?') + ':' + (event.lineNumber || 0));
  });
  document.addEventListener('DOMContentLoaded', function () {
    log('info', 'page loaded: ' + window.location.pathname);
  });

  var bridge = {
    log: log,
    onIpWatch: onIpWatch,
    openExternalUrl: openExternalUrl,
    getAppState: function () { return call('get_app_state'); },
    refreshState: function () { return call('refresh_state'); },
    toggleConnection: function (enable) { return call('toggle_connection', { enable: enable }); },
    setWindowMode: function (mode) { return call('set_window_mode', { mode: mode }); },
    setAutoReplace: function (enabled) { return call('set_auto_replace', { enabled: enabled }); },
    login: function (email, password) { return call('login_user', { email: email, password: password }); },
    phoneLoginSend: function (phone) { return call('phone_login_send', { phone: phone }); },
    phoneLoginVerify: function (phone, code) { return call('phone_login_verify', { phone: phone, code: code }); },
    browserLoginStart: function () { return call('browser_login_start'); },
    browserLoginPoll: function () { return call('browser_login_poll'); },
    browserLoginCancel: function () { return quiet(call('browser_login_cancel')); },
    logout: function () { return call('logout_user'); },
    replaceQuotaIp: function (replaceIp) { return call('replace_quota_ip', { replaceIp: replaceIp }); },
    switchExitHub: function (hub) { return call('switch_exit_hub', { hub: hub }); },
    flushDns: function () { return call('flush_dns'); },
    removeIp: function (ip) { return call('remove_ip', { ip: ip }); },
    setDisconnectMode: function (mode) { return call('set_disconnect_mode', { mode: mode }); },
    setTelemetry: function (enabled) { return call('set_telemetry', { enabled: enabled }); },
    setNotifications: function (enabled) { return call('set_notifications', { enabled: enabled }); },
    setDesktopPet: function (enabled) { return call('set_desktop_pet', { enabled: enabled }); },
    testNotification: function () { return call('test_notification'); },
    setUiLanguage: function (lang) {
      if (!nativeInvoke()) return Promise.resolve();
      return quiet(call('set_ui_language', { lang: lang }));
    },
    getPathMonitor: function () {
      if (!nativeInvoke()) return Promise.resolve(null);
      return call('get_path_monitor');
    },
    getLaunchAtLogin: function () {
      if (!nativeInvoke()) return Promise.resolve(false);
      return call('get_launch_at_login');
    },
    setLaunchAtLogin: function (enabled) { return call('set_launch_at_login', { enabled: enabled }); },
    setTrayHeight: function (height) {
      if (!nativeInvoke()) return Promise.resolve();
      return call('set_tray_height', { height: height });
    },
    showMainWindow: function () { return call('show_main_window'); },
    openLogDir: function () { return call('open_log_dir'); },
    getPlatform: function () { return call('get_platform'); }
  };
  Object.defineProperty(bridge, 'isNative', {
    enumerable: true,
    get: function () { return !!framework(); }
  });
  window.MQP4Bridge = Object.freeze(bridge);
})();
