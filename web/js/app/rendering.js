  // ---- rendering --------------------------------------------------------

  var shownStatus = null; // {lang, title, sub} as last shown

  function renderConnection() {
    var sw = $('heroSwitch');
    var busy = isBusy || !!switchingHub;
    if (sw) {
      sw.classList.toggle('on', isConnected);
      sw.classList.toggle('busy', busy);
      sw.setAttribute('aria-checked', isConnected ? 'true' : 'false');
      sw.setAttribute('aria-busy', busy ? 'true' : 'false');
    }
    var title = t(isConnected ? 'status_connected' : 'status_disconnected');
    var sub;
    if (isBusy && isConnected) sub = t('status_disconnecting', { dns: disconnectDnsText(appState) });
    else if (isBusy) sub = t('status_connecting');
    else if (switchingHub) sub = t('hub_switching', { name: hubLabel(switchingHub) });
    else if (!appState) sub = '';
    else if (appState.platform_supported === false) sub = t('unsupported_platform');
    else if (isConnected) sub = t('status_sub_connected');
    else sub = t('status_sub_disconnected', { dns: currentDnsText(appState) });
    setText('statusTitle', title);
    setText('statusSubtitle', sub);
    // What changed is said; not the first lines of the page, nor the same
    // lines in another language.
    var before = shownStatus;
    shownStatus = appState ? { lang: currentLang, title: title, sub: sub } : null;
    if (!before || !shownStatus || before.lang !== currentLang) return;
    var said = [];
    if (title !== before.title) said.push(title);
    if (sub !== before.sub) said.push(sub);
    if (said.length) announce(said.join('. '));
  }

  // The top bar's account label; when the button shortens it, its whole
  // text is the button's own tooltip (see .topbar-tip).
  function setAccountLabel(text) {
    var label = $('topbarUserEmail');
    if (!label) return;
    label.textContent = text;
    setText('topbarProfileTip', text);
    $('topbarProfileBtn').classList.toggle('cut', label.scrollWidth > label.clientWidth);
  }

  function renderAccount(state) {
    var email = state.user_email == null ? '' : String(state.user_email);
    if (state.logged_in) {
      setAccountLabel(email || '…');
      setFullText('menuUserEmail', email);
      setFullText('menuUserName', email.split('@')[0]);
    } else {
      setAccountLabel(t('sign_in_link'));
      setFullText('menuUserEmail', t('login_prompt_sub'));
      setFullText('menuUserName', t('not_logged_in'));
    }
    setHidden($('menuLogoutBtn'), !state.logged_in);
    setHidden($('menuLogoutDivider'), !state.logged_in);

    var plan = state.logged_in && state.plan ? state.plan : null;
    var badge = $('topbarPlanBadge');
    if (badge) {
      badge.hidden = !plan;
      badge.textContent = plan ? planKind(plan) : '';
      var pro = !!(plan && plan.is_paid && !plan.is_expired);
      badge.classList.toggle('pro', pro);
      badge.classList.toggle('trial', !pro);
      badge.classList.toggle('expired', !!(plan && plan.is_expired));
    }
    var expiry = $('menuPlanExpiry');
    var time = planTimeText(plan);
    if (expiry) {
      expiry.hidden = !time;
      expiry.textContent = time || '';
    }
  }

  // The account dialog's header card.
  function renderPlanDialog(state) {
    var plan = state.logged_in && state.plan ? state.plan : null;
    var badge = $('planModalBadge');
    if (badge) {
      badge.textContent = plan ? planKind(plan) : t('not_logged_in');
      var pro = !!(plan && plan.is_paid && !plan.is_expired);
      badge.classList.toggle('pro', pro);
      badge.classList.toggle('trial', !pro);
      badge.classList.toggle('expired', !!(plan && plan.is_expired));
    }
    setText('planModalCountdown', planTimeText(plan) || '');
    var name = plan && plan.plan_name ? String(plan.plan_name) : state.logged_in ? '…' : t('login_prompt_sub');
    setText('planModalName', name);
  }

  function renderAddresses(state) {
    var ip = state.public_ip ? String(state.public_ip) : '';
    var servers = list(state.current_dns);
    setHidden($('advConnectedView'), !isConnected);
    setHidden($('advDisconnectedView'), isConnected);
    setText('advIfaceName', state.interface_name ? String(state.interface_name) : '—');
    setText('advIfaceDns', servers.length ? servers.join(' · ') : '—');
    setText('advPingVal', state.ping_ms ? state.ping_ms + ' ms' : '-- ms');
    setText('advWhitelistIp', ip || '—');
    var allowed = $('advWhitelistVal');
    if (allowed) {
      allowed.textContent = t(state.ip_synced ? 'ip_allowed' : 'ip_not_allowed');
      allowed.classList.toggle('ok-text', !!state.ip_synced);
    }
    setText('quickIp', ip || '—');
    var pill = $('quickIpPill');
    if (pill) {
      pill.classList.toggle('on', !!ip && !!state.ip_synced);
      pill.classList.toggle('warn', !!ip && !state.ip_synced);
    }
    setText('quickIpState', ip ? t(state.ip_synced ? 'ip_allowed' : 'ip_not_allowed') : '—');
    setText('modalPublicIp', ip || '—');
    setText('advDnsBackupText', t('disconnect_sets', { dns: disconnectDnsText(state) }));
  }

  function noticeBox(text, danger, button) {
    var box = document.createElement('div');
    box.className = danger ? 'notice danger' : 'notice';
    var span = document.createElement('span');
    span.className = 'notice-text';
    span.textContent = text;
    box.appendChild(span);
    if (button) box.appendChild(button);
    return box;
  }

  function linkButton(label, open) {
    var button = document.createElement('button');
    button.type = 'button';
    button.className = 'link-btn notice-link';
    button.textContent = label + ' ↗';
    button.addEventListener('click', open);
    return button;
  }

  function openPanel() { bridge.openExternalUrl(PANEL_URL); }

  function serviceNoticeText(notice) {
    var message = notice.message == null ? '' : String(notice.message);
    if (currentLang === 'fa' && message) return message;
    var vars = { path: hubLabel(notice.path) };
    if (notice.standin) {
      vars.standin = hubLabel(notice.standin);
      return t('notice_failover', vars);
    }
    return t('notice_unstable', vars);
  }

  function renderNotices(state) {
    var stack = $('noticeStack');
    if (!stack) return;
    stack.textContent = '';
    var update = state.update;
    if (update && update.url) {
      var url = serviceUrl(update.url);
      var download = url ? linkButton(t('notice_download'), function () { bridge.openExternalUrl(url); }) : null;
      stack.appendChild(noticeBox(t('notice_update', { version: String(update.version == null ? '' : update.version) }), false, download));
    }
    if (!state.logged_in) return;
    if (state.bandwidth && state.bandwidth.blocked) {
      stack.appendChild(noticeBox(t('notice_blocked'), true, linkButton(t('notice_open_panel'), openPanel)));
    }
    if (state.plan && state.plan.is_expired) {
      stack.appendChild(noticeBox(t('notice_expired'), true, linkButton(t('notice_open_panel'), openPanel)));
    }
    if (state.behind_vpn) stack.appendChild(noticeBox(t('notice_vpn'), false, null));
    list(state.notices).forEach(function (notice) {
      if (notice) stack.appendChild(noticeBox(serviceNoticeText(notice), false, null));
    });
  }

  function renderAutoReplace() {
    ['menuAutoReplaceCheck', 'rememberAutoReplaceCheck', 'settingsAutoReplaceCheck'].forEach(function (id) {
      var box = $(id);
      if (box) box.checked = autoReplaceEnabled;
    });
  }

