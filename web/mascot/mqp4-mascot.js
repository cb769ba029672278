// Stand-in mascot library: one global, KavroMascot.
(function () {
  'use strict';
  window.KavroMascot = {
    mount: function (stage) { stage.setAttribute('data-mounted', 'true'); }
  };
})();
