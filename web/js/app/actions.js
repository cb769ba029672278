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
    logout: function () { logout(); },
    'toggle-hub-menu': function () { toggleHubMenu(); },
    'flush-dns': function () { flushDns(); },
    'open-url': function (url) {
      var address = serviceUrl(url);
      if (address) bridge.openExternalUrl(address);
    },
    'remove-ip': function (ip, el) { removeIp(ip, el); },
    'copy-referral': function () { copyReferral(); },
    login: function () { submitLogin(); },
    'google-login': function () { startBrowserLogin(); },
    'phone-login': function () { showPhoneLogin(true); },
    'phone-send': function () { sendPhoneCode(false); },
    'phone-resend': function () { sendPhoneCode(true); },
    'phone-verify': function () { verifyPhoneCode(); },
    'phone-back': function () { showPhoneLogin(false); },
    'google-login-reopen': reopenBrowserLogin,
    'google-login-cancel': function () { cancelBrowserLogin(); },
    'replace-ip': function (ip) { replaceDeviceIp(ip); },
    'test-notification': function () { testNotification(); },
    'open-logs': function () { openLogs(); }
  };

  var changes = {
    'auto-replace': function (el) { toggleAutoReplaceSetting(el.checked); },
    language: function (el) { changeLanguage(el.value); },
    'disconnect-mode': function (el) { setDisconnectMode(el.value); },
    'launch-at-login': function (el) { setLaunchAtLogin(el.checked, el); },
    telemetry: function (el) { bridge.setTelemetry(el.checked).catch(failureToast); },
    notifications: function (el) { bridge.setNotifications(el.checked).catch(failureToast); },
    'desktop-pet': function (el) { bridge.setDesktopPet(el.checked).catch(failureToast); }
  };

  document.addEventListener('click', function (event) {
    var target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    if (!target.closest('#hubSelect')) toggleHubMenu(false);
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
    var radio = event.target;
    if (radio instanceof HTMLInputElement && radio.type === 'radio' && radio.name === 'exitHub') {
      if (radio.checked) selectExitHub(radio.value);
      return;
    }
    var target = event.target instanceof Element ? event.target.closest('[data-change]') : null;
    if (!target) return;
    var handler = changes[target.getAttribute('data-change')];
    if (handler) handler(target);
  });

  // Enter in the sign-in dialog's fields: the field's own step.
  var ENTER_ACTIONS = { phoneLoginInput: function () { sendPhoneCode(false); }, phoneCodeInput: verifyPhoneCode };

  document.addEventListener('keydown', function (event) {
    var target = event.target instanceof Element ? event.target : null;
    if (event.key === 'Enter' && target && target.tagName === 'INPUT' && target.closest('#loginModal')) {
      event.preventDefault();
      (ENTER_ACTIONS[target.id] || submitLogin)();
      return;
    }
    if (event.key === 'Tab' || event.keyCode === 9) {
      holdTab(event);
      return;
    }
    if (isHubRadio(target) && hubListKey(event, target)) return;
    if (event.key !== 'Escape') return;
    var menu = target && target.closest('.popover-menu');
    var menuButton = menu && menu.classList.contains('open') ? document.querySelector('[aria-controls="' + menu.id + '"]') : null;
    closeAllModals();
    closeMenus();
    toggleHubMenu(false);
    if (menuButton) menuButton.focus();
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

