// Stand-in mascot page script.
(function () {
  'use strict';
  if (window.KavroMascot) window.KavroMascot.mount(document.getElementById('stage'));
})();
