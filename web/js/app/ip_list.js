  // ---- registered IPs ---------------------------------------------------

  function timeLeftText(seconds) {
    var hours = Math.floor(seconds / 3600);
    var minutes = Math.floor((seconds % 3600) / 60);
    return hours > 0 ? hours + 'h ' + minutes + 'm' : minutes + 'm';
  }

  function pill(kind, text) {
    var el = make('span', 'state-pill ' + kind);
    el.appendChild(make('span', 'state-dot'));
    el.appendChild(document.createTextNode(text));
    return el;
  }

  function setRemoveLabel(button, key) {
    button.textContent = t(key);
    button.setAttribute('aria-label', t(key) + ' ' + button.getAttribute('data-arg'));
  }

  function ipRow(entry) {
    var ip = entry.ip == null ? '' : String(entry.ip);
    var row = make('div', 'ip-row');
    if (entry.is_current) row.classList.add('current');
    if (entry.is_expired) row.classList.add('expired');

    var main = make('div', 'ip-row-main');
    main.appendChild(make('div', 'ip-row-addr font-mono', ip));
    var label = make('div', 'ip-row-label');
    // A label from the service runs in its own direction, so that a long
    // one is shortened at its end, whatever the page's direction.
    var name = make('span', 'ip-row-name', entry.label ? String(entry.label) : t('device_default'));
    if (entry.label) name.dir = 'auto';
    label.appendChild(name);
    if (!entry.is_expired && typeof entry.remaining_seconds === 'number' && entry.remaining_seconds > 0) {
      label.appendChild(make('span', 'ip-row-time', ' · ' + t('ip_time_left', { time: timeLeftText(entry.remaining_seconds) })));
    }
    main.appendChild(label);
    row.appendChild(main);

    var end = make('div', 'ip-row-end');
    if (entry.is_expired) end.appendChild(pill('warn', t('ip_expired')));
    else if (entry.is_current) end.appendChild(pill('on', t('ip_this_device')));
    // The relays would stop answering the address in use at once.
    if (!entry.is_locked && !(entry.is_current && isConnected)) {
      var button = make('button', 'ip-remove');
      button.type = 'button';
      button.setAttribute('data-action', 'remove-ip');
      button.setAttribute('data-arg', ip);
      setRemoveLabel(button, 'ip_remove');
      end.appendChild(button);
    }
    row.appendChild(end);
    return row;
  }

  // The IP lists and counts, wherever they stand.
  function renderAllowedIps(state) {
    var signedIn = !!(state && state.logged_in);
    var entries = signedIn ? list(state.ips).filter(function (e) { return e && typeof e === 'object'; }) : [];
    var active = entries.filter(function (e) { return !e.is_expired; }).length;
    var max = signedIn && typeof state.max_ips === 'number' ? state.max_ips : 0;
    var count = !signedIn ? '—' : max ? active + ' / ' + max : String(active);
    document.querySelectorAll('[data-ip-count]').forEach(function (el) { el.textContent = count; });
    document.querySelectorAll('[data-ip-list]').forEach(function (listEl) {
      listEl.textContent = '';
      if (!entries.length) {
        listEl.appendChild(make('div', 'ip-list-empty', t(signedIn ? 'ips_empty' : 'ips_sign_in')));
        return;
      }
      entries.forEach(function (entry) { listEl.appendChild(ipRow(entry)); });
    });
  }

  // Two clicks on the same button: the first arms it for 3 seconds.
  function removeIp(ip, button) {
    if (!button || button.disabled) return Promise.resolve();
    if (!button.classList.contains('armed')) {
      button.classList.add('armed');
      setRemoveLabel(button, 'ip_remove_confirm');
      // The new label alone is not heard: say what the next press does.
      announce(t('ip_remove_armed', { ip: ltr(String(ip == null ? '' : ip)) }));
      setTimeout(function () {
        if (!button.isConnected || button.disabled || !button.classList.contains('armed')) return;
        button.classList.remove('armed');
        setRemoveLabel(button, 'ip_remove');
      }, REMOVE_DISARM_MS);
      return Promise.resolve();
    }
    button.disabled = true;
    var address = String(ip == null ? '' : ip);
    return bridge.removeIp(address).then(function (view) {
      updateUIWithState(view);
      notify(t('ip_removed', { ip: address }));
    }, function (error) {
      notify(messageOf(error), 'error');
      return syncLocalState();
    });
  }

