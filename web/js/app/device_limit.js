  // ---- the device-limit dialog ------------------------------------------

  function renderQuotaList() {
    var listEl = $('replaceableIpList');
    if (!listEl) return;
    listEl.textContent = '';
    var devices = list(quotaIps).filter(function (item) { return item && typeof item === 'object'; });
    if (!devices.length) {
      listEl.appendChild(make('div', 'ip-list-empty', t('quota_no_devices')));
      return;
    }
    devices.forEach(function (device) {
      var ip = device.ip_address == null ? '' : String(device.ip_address);
      var label = device.label ? String(device.label) : t('device_default');
      var row = make('div', 'ip-replace-row');
      var text = make('div', 'dev-text');
      // A label from the service keeps its own direction inside the line.
      var labelEl = text.appendChild(make('div', 'dev-label'));
      labelEl.appendChild(device.label ? isolated(label) : document.createTextNode(label));
      text.appendChild(make('div', 'dev-ip font-mono', ip));
      var button = make('button', 'btn-accent-sm', t('replace_btn'));
      button.type = 'button';
      button.setAttribute('data-action', 'replace-ip');
      button.setAttribute('data-arg', ip);
      button.setAttribute('aria-label', t('replace_btn') + ': ' + label + ' ' + ip);
      row.appendChild(text);
      row.appendChild(button);
      listEl.appendChild(row);
    });
  }

  // Opens the device-limit dialog with the account's current devices.
  function showQuotaModal(currentIps) {
    quotaIps = list(currentIps);
    renderQuotaList();
    openModal('quotaModal');
  }

  function replaceDeviceIp(ip) {
    if (isBusy) return Promise.resolve();
    isBusy = true;
    renderConnection();
    return bridge.replaceQuotaIp(String(ip == null ? '' : ip)).then(function (reply) {
      if (reply && reply.quota_full) {
        showQuotaModal(list(reply.current_ips));
      } else {
        closeModal('quotaModal');
        notify(t('replace_done'));
      }
    }, function (error) {
      notify(messageOf(error), 'error');
    }).then(function () {
      isBusy = false;
      return syncLocalState();
    }).then(renderConnection);
  }

