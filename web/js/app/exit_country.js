  // ---- the exit country -------------------------------------------------

  // The quality levels of a hub, best first, with their words.
  var QUALITY_WORDS = {
    excellent: 'hub_q_excellent', good: 'hub_q_good', fair: 'hub_q_fair', poor: 'hub_q_poor', down: 'hub_q_down'
  };

  function hubEntry(id) {
    var hubs = list(appState && appState.exit_hubs);
    for (var i = 0; i < hubs.length; i++) {
      if (hubs[i] && hubs[i].id === id) return hubs[i];
    }
    return null;
  }

  // The known quality level of a hub entry, or null.
  function qualityLevel(hub) {
    var quality = hub && hub.quality;
    var level = quality && typeof quality.level === 'string' ? quality.level : '';
    return own(QUALITY_WORDS, level) ? level : null;
  }

  // The quality line of a hub's quality, or null.
  function hubQualityLine(quality) {
    var level = qualityLevel({ quality: quality });
    if (!level) return null;
    var line = make('span', 'hub-quality');
    line.appendChild(make('span', 'q-dot q-' + level));
    var words = t(QUALITY_WORDS[level]);
    if (level !== 'down' && typeof quality.rtt_ms === 'number') words += ' · ' + t('hub_q_rtt', { rtt: quality.rtt_ms });
    line.appendChild(document.createTextNode(words));
    return line;
  }

  var globeIcon = null;

  // The server card's icon box: the hub's badge, else the globe.
  function setServerCardIcon(id) {
    var box = $('serverNodeIcon');
    if (!box) return;
    if (!globeIcon) globeIcon = box.firstElementChild;
    var icon = id == null ? null : hubIconNode(id, true);
    box.textContent = '';
    if (icon) box.appendChild(icon);
    else if (globeIcon) box.appendChild(globeIcon);
    box.classList.toggle('has-hub-ico', !!icon);
  }

  // A text from the service, isolated with its own direction.
  function isolated(text) {
    return make('bdi', '', String(text));
  }

  function hubCard(hub, canSwitch) {
    var id = String(hub.id);
    var locked = !!hub.paid_only && !canSwitch;
    var target = switchingHub === id;
    var card = make('label', 'server-radio-card');
    if (locked) card.classList.add('locked');
    if (target) card.classList.add('switching');
    else if (switchingHub && !locked) card.classList.add('locked-busy');

    var text = make('span', 'hub-card-main');
    var title = make('span', 'hub-card-title');
    setHubName(title, id);
    if (hub.paid_only) title.appendChild(make('span', 'chip-sm pro', 'PRO'));
    if (hub.best) title.appendChild(make('span', 'chip-sm best', t('hub_best')));
    text.appendChild(title);

    var sub = make('span', 'hub-card-sub');
    if (target) {
      sub.textContent = t('hub_switching', { name: hubLabel(id) });
    } else {
      // The service's words keep their own direction inside the line.
      var parts = [hub.subtitle ? isolated(hub.subtitle) : null, locked ? document.createTextNode(t('hub_paid_only')) : hub.note ? isolated(hub.note) : null];
      parts.filter(function (part) { return part; }).forEach(function (part, i) {
        if (i) sub.appendChild(document.createTextNode(' · '));
        sub.appendChild(part);
      });
    }
    if (sub.textContent) text.appendChild(sub);
    var quality = hubQualityLine(hub.quality);
    if (quality) text.appendChild(quality);
    card.appendChild(text);

    var radio = document.createElement('input');
    radio.type = 'radio';
    radio.name = 'exitHub';
    radio.value = id;
    radio.checked = switchingHub ? target : id === currentExitHub;
    radio.disabled = locked || !!switchingHub;
    card.appendChild(radio);
    if (target) {
      // The focus waits on the card while the radio gives way to the spinner.
      card.tabIndex = -1;
      radio.hidden = true;
      var spinner = make('span', 'hub-spinner');
      spinner.setAttribute('aria-hidden', 'true');
      card.appendChild(spinner);
    }
    return card;
  }


  // The server card, the hub list and the server lines of the advanced pane
  // and the account dialog.
  function updateExitHubUI() {
    var signedIn = loggedIn();
    var nameEl = $('exitNodeName');
    if (nameEl) nameEl.textContent = signedIn ? hubLabel(currentExitHub) : '—';
    setServerCardIcon(signedIn ? currentExitHub : null);

    var dot = $('exitNodeQuality');
    if (dot) {
      var level = signedIn ? qualityLevel(hubEntry(currentExitHub)) : null;
      dot.hidden = !level;
      dot.className = level ? 'q-dot q-' + level : 'q-dot';
      if (level) dot.title = t(QUALITY_WORDS[level]);
      else dot.removeAttribute('title');
    }

    ['advExitNodeName', 'modalExitHub'].forEach(function (id) {
      if (signedIn) setHubName($(id), currentExitHub);
      else setText(id, '—');
    });
    setHidden($('hubOtherAccount'), !(signedIn && appState.ip_other_account));

    var listEl = $('exitHubList');
    if (!listEl) return;
    var hadFocus = listEl.contains(document.activeElement);
    listEl.textContent = '';
    listEl.setAttribute('aria-busy', switchingHub ? 'true' : 'false');
    var hubs = list(appState && appState.exit_hubs).filter(function (hub) { return hub && hub.id != null; });
    if (!signedIn) listEl.appendChild(make('div', 'hub-menu-empty', t('hubs_sign_in')));
    else if (!hubs.length) listEl.appendChild(make('div', 'hub-menu-empty', '…'));
    else {
      hubs.forEach(function (hub) { listEl.appendChild(hubCard(hub, !!appState.exit_hub_can_switch)); });
    }
    if (hadFocus) focusChosenHub(listEl);
  }

  // After a rebuild of the list, the focus goes on the chosen entry: the
  // checked radio, during a switch the target's card, else the server card.
  function focusChosenHub(listEl) {
    var chosen = listEl.querySelector('input[name="exitHub"]:checked:not(:disabled)') ||
      listEl.querySelector('.server-radio-card.switching');
    if (chosen && shown(chosen)) chosen.focus();
    else if ($('serverNodeCard')) $('serverNodeCard').focus();
  }

  function isHubRadio(el) {
    return el instanceof HTMLInputElement && el.type === 'radio' && el.name === 'exitHub' && !!el.closest('#exitHubList');
  }

  var HUB_STEPS = { ArrowDown: 1, ArrowUp: -1, ArrowRight: 1, ArrowLeft: -1 };

  // Keys on an entry of the exit-country list: the arrows move the focus
  // among the entries (each would otherwise switch the real exit at once),
  // Enter and Space choose the focused one.  Whether the key was taken.
  function hubListKey(event, radio) {
    if (event.altKey || event.ctrlKey || event.metaKey) return false;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      if (!radio.disabled) selectExitHub(radio.value);
      return true;
    }
    if (!own(HUB_STEPS, event.key) && event.key !== 'Home' && event.key !== 'End') return false;
    event.preventDefault();
    var radios = Array.prototype.filter.call($('exitHubList').querySelectorAll('input[name="exitHub"]'), shown);
    if (!radios.length) return true;
    var at = radios.indexOf(radio);
    var step = HUB_STEPS[event.key] || 0;
    var sideways = event.key === 'ArrowLeft' || event.key === 'ArrowRight';
    if (sideways && document.documentElement.dir === 'rtl') step = -step;
    var next = event.key === 'Home' ? 0 : event.key === 'End' ? radios.length - 1
      : (at + step + radios.length) % radios.length;
    radios[next].focus();
    return true;
  }

  // Opens, closes or (without a value) toggles the exit-country dropdown.
  function toggleHubMenu(open) {
    var select = $('hubSelect');
    if (!select) return;
    var next = typeof open === 'boolean' ? open : !select.classList.contains('open');
    if (next) closeMenus();
    var card = $('serverNodeCard');
    var focusInList = !next && $('hubMenu') && $('hubMenu').contains(document.activeElement);
    select.classList.toggle('open', next);
    if (card) card.setAttribute('aria-expanded', next ? 'true' : 'false');
    // A list closing under the focus hands it to its card.
    if (focusInList && card) card.focus();
  }

  function selectExitHub(hub) {
    var id = String(hub);
    if (switchingHub || isBusy || id === currentExitHub) {
      updateExitHubUI();
      return Promise.resolve();
    }
    switchingHub = id;
    updateExitHubUI();
    renderConnection();
    return bridge.switchExitHub(id).then(function (reply) {
      reply = reply || {};
      currentExitHub = reply.exit_hub ? String(reply.exit_hub) : id;
      var warning = currentLang === 'fa' ? reply.warning || reply.warning_en : reply.warning_en || reply.warning;
      if (warning) notify(String(warning), 'error');
      else notify(t('hub_changed', { name: hubLabel(currentExitHub) }));
      toggleHubMenu(false);
    }, function (error) {
      notify(messageOf(error), 'error');
    }).then(function () {
      switchingHub = null;
      return syncLocalState();
    }).then(function () {
      updateExitHubUI();
      renderConnection();
    });
  }

