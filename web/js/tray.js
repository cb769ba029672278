// Stand-in tray page script.
(function () {
  'use strict';
  document.addEventListener('click', function (event) {
    var target = event.target.closest('[data-action]');
    if (target && target.getAttribute('data-action') === 'open-main') MQP4Bridge.showMainWindow();
  });
})();
