  // ---- settings ---------------------------------------------------------

  function renderSettings(state) {
    var mode = $('disconnectModeSelect');
    if (mode && typeof state.disconnect_mode === 'string') mode.value = state.disconnect_mode;
    var boxes = { notificationsCheck: state.notifications !== false, desktopPetCheck: !!state.desktop_pet, telemetryCheck: !!state.telemetry };
    Object.keys(boxes).forEach(function (id) {
      var box = $(id);
      if (box) box.checked = boxes[id];
    });
    setHidden($('desktopPetRow'), !(state.os === 'macos' || state.os === 'windows'));
    setText('settingsVersionText', state.version ? 'KAVRO Native Client v' + state.version : 'KAVRO Native Client');
  }

  function failureToast(error) { notify(messageOf(error), 'error'); }

  function setDisconnectMode(mode) {
    return bridge.setDisconnectMode(String(mode)).catch(failureToast).then(syncLocalState);
  }

  // The box shows the login item's state afterwards; a refused change puts
  // it back.
  function setLaunchAtLogin(enabled, box) {
    return bridge.setLaunchAtLogin(!!enabled).then(function (state) {
      if (box) box.checked = !!state;
    }, function (error) {
      if (box) box.checked = !enabled;
      failureToast(error);
    });
  }

  function testNotification() {
    return bridge.testNotification().then(function () { notify(t('test_notification_sent')); }, failureToast);
  }

  function openLogs() {
    return bridge.openLogDir().then(function (path) {
      if (path) notify(t('logs_at', { path: ltr(String(path)) }));
    }, failureToast);
  }

  function updateUIWithState(state) {
    if (!state || typeof state !== 'object') return;
    appState = state;
    var mobile = state.os === 'android' || state.os === 'ios';
    document.body.classList.toggle('is-mobile', mobile);
    document.documentElement.classList.toggle('is-mobile', mobile);
    if (mobile) currentViewMode = 'default';
    setHidden($('flushDnsBtn'), mobile);

    isConnected = !!state.connected;
    currentExitHub = state.exit_hub ? String(state.exit_hub) : 'ovh';
    autoReplaceEnabled = !!state.auto_replace_ip;
    applyViewMode(currentViewMode);
    renderConnection();
    renderAccount(state);
    renderAddresses(state);
    renderNotices(state);
    updateBandwidthUI(state.logged_in ? state.bandwidth : null);
    renderAllowedIps(state);
    renderRank(state.logged_in ? state.rank : null);
    renderPlanDialog(state);
    renderSettings(state);
    renderAutoReplace();
    updateExitHubUI();
  }

