// Keeps commands in flight for as long as the page lives, so a window is
// closed while its page is still talking to the native side.
(function () {
  'use strict';
  var K = window.__KAVRO__;
  function ping() {
    K.invoke('ping', { at: Date.now() }).then(ping, ping);
  }
  for (var i = 0; i < 4; i++) ping();
})();
