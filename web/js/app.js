// Stand-in main page script.
(function () {
  'use strict';
  var status = document.getElementById('status');
  status.textContent = MQP4Bridge.isNative ? 'Ready' : 'Preview';
  document.getElementById('app').setAttribute('data-state', 'ready');
})();
