// Reports the answer of one command call; the test driver runs it.
window.callAndReport = function (tag, command, args) {
  var k = window.__KAVRO__;
  k.invoke(command, args).then(
    function (value) { return k.invoke('report', { tag: tag, ok: true, value: value }); },
    function (error) { return k.invoke('report', { tag: tag, ok: false, error: error }); });
};

// Tells the test driver that the page has loaded.
window.__KAVRO__.invoke('report', { loaded: 'tray' });
