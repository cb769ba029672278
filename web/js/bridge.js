// Stand-in page-to-native bridge: one global, MQP4Bridge.
(function () {
  'use strict';
  function shell() { return window.__KAVRO__ || null; }
  function call(command, args) {
    var s = shell();
    if (!s) return Promise.reject('native side not available');
    return s.invoke(command, args);
  }
  window.MQP4Bridge = {
    get isNative() { return !!shell(); },
    call: call,
    getAppState: function () { return call('get_app_state'); },
    showMainWindow: function () { return call('show_main_window'); },
    setTrayHeight: function (height) { return call('set_tray_height', { height: height }); },
    log: function (level, message) { return call('client_log', { level: level, message: String(message) }).catch(function () {}); },
    openUrl: function (url) { var s = shell(); return s ? s.openUrl(url) : Promise.reject('native side not available'); },
    onIpWatch: function (handler) { var s = shell(); return s ? s.listen('ip-watch', function (e) { handler(e.payload); }) : Promise.resolve(function () {}); }
  };
})();
