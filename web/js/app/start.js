  // ---- timers -----------------------------------------------------------

  function startTimers() {
    window.addEventListener('focus', function () {
      if (!isBusy) syncLocalState();
    });
    setInterval(function () {
      if (document.visibilityState === 'visible' && loggedIn() && !isBusy && !switchingHub) refreshFromServer();
    }, REFRESH_EVERY_MS);
    setInterval(function () {
      if (document.visibilityState === 'visible') refreshAdvPath();
    }, PATH_EVERY_MS);
  }

  // ---- start ------------------------------------------------------------

  function initApp() {
    if (!bridge) {
      setText('statusSubtitle', 'Internal error: the native bridge did not load.');
      return Promise.resolve();
    }
    LEGACY_KEYS.forEach(function (key) { removeStorage('localStorage', key); });
    applyLanguage(currentLang);
    bridge.setUiLanguage(currentLang);
    var select = $('langSelect');
    if (select) select.value = currentLang;
    applyViewMode(currentViewMode);
    watchDialogs();
    startTimers();

    return bridge.getAppState().then(function (state) {
      updateUIWithState(state);
      bridge.log('info', 'ui ready: logged_in=' + !!(state && state.logged_in) + ' connected=' +
        !!(state && state.connected) + ' lang=' + currentLang + ' view=' + currentViewMode);
      if (currentViewMode === 'advanced') bridge.setWindowMode('advanced').catch(consoleOnly('set_window_mode'));
    }).catch(consoleOnly('start')).then(function () {
      bridge.onIpWatch(onIpWatch);
      bridge.getLaunchAtLogin().then(function (enabled) {
        var box = $('launchAtLoginCheck');
        if (box) box.checked = !!enabled;
      }, function () {});
      return refreshFromServer();
    }).then(function () {
      if (appState && !appState.logged_in && readStorage('sessionStorage', PROMPTED_KEY) === null) {
        writeStorage('sessionStorage', PROMPTED_KEY, 'true');
        setTimeout(openLoginDialog, LOGIN_PROMPT_DELAY_MS);
      }
    });
  }

  document.addEventListener('DOMContentLoaded', initApp);
})();
