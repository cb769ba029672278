  // ---- reading the state ------------------------------------------------

  function syncLocalState() {
    return bridge.getAppState().then(updateUIWithState, consoleOnly('get_app_state'));
  }

  function refreshFromServer() {
    return bridge.refreshState().then(updateUIWithState, consoleOnly('refresh_state'));
  }

  // ---- the connection switch --------------------------------------------

  function toggleGlobalConnection() {
    if (isBusy) return Promise.resolve();
    if (!isConnected && !loggedIn()) {
      openLoginDialog();
      notify(t('login_required_connect'));
      return Promise.resolve();
    }
    isBusy = true;
    renderConnection();
    return bridge.toggleConnection(!isConnected).then(function (reply) {
      if (reply && reply.quota_full) showQuotaModal(list(reply.current_ips));
      if (reply && reply.replaced_ip) notify(t('auto_replaced', { ip: String(reply.replaced_ip) }));
    }, function (error) {
      return bridge.getAppState().then(function (fresh) {
        updateUIWithState(fresh);
        return fresh;
      }, function () { return null; }).then(function (fresh) {
        notify(fresh && fresh.behind_vpn ? t('vpn_on_connect') : messageOf(error), 'error');
      });
    }).then(function () {
      isBusy = false;
      return syncLocalState();
    }).then(function () {
      renderConnection();
      if (isConnected) refreshFromServer();
      if (appState && !appState.logged_in && !isConnected) openLoginDialog();
    });
  }

  // ---- the "ip-watch" event ---------------------------------------------

  function onIpWatch(event) {
    var ip = event.ip == null ? '' : String(event.ip);
    switch (event.status) {
      case 'registered':
        notify(event.replaced_ip ? t('auto_replaced', { ip: String(event.replaced_ip) }) : t('ip_changed', { ip: ip }));
        refreshFromServer();
        break;
      case 'moved':
        refreshFromServer();
        break;
      case 'quota_full':
        syncLocalState();
        showQuotaModal(list(event.current_ips));
        break;
      case 'vpn':
        notify(t('vpn_on_watch'), 'error');
        refreshFromServer();
        break;
      case 'refused':
        notify(t('ip_refused', { ip: ip, message: event.message == null ? '' : String(event.message) }), 'error');
        refreshFromServer();
        break;
      default:
        break;
    }
  }

