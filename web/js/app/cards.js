  // ---- the friend rank --------------------------------------------------

  function rankLevel(rank) {
    var level = Number(rank && rank.rank);
    if (!isFinite(level)) level = 0;
    return Math.max(0, Math.min(4, Math.floor(level)));
  }

  function numberOr0(value) { return typeof value === 'number' && isFinite(value) ? value : 0; }

  function renderRank(rank) {
    var has = !!(rank && typeof rank === 'object');
    var level = has ? rankLevel(rank) : null;
    var name = has ? t('rank_' + level) : '—';
    document.querySelectorAll('[data-rank-name]').forEach(function (el) { el.textContent = name; });
    document.querySelectorAll('[data-rank-chip]').forEach(function (el) {
      el.textContent = name;
      el.setAttribute('data-rank', String(has ? level : 0));
    });
    var stats = has ? t('rank_stats', {
      invites: numberOr0(rank.invites), buyers: numberOr0(rank.buyers), pct: Math.round(numberOr0(rank.commission_rate) * 100)
    }) : '—';
    document.querySelectorAll('[data-rank-stats]').forEach(function (el) { el.textContent = stats; });
    document.querySelectorAll('[data-rank-steps]').forEach(function (el) {
      el.textContent = '';
      for (var step = 1; step <= 4; step++) el.appendChild(make('span', has && level >= step ? 'rank-step done' : 'rank-step'));
    });

    var next = has && rank.next && typeof rank.next === 'object' ? rank.next : null;
    var nextBox = $('rankNext');
    if (nextBox) {
      var share = null;
      var text = '';
      if (next) {
        var goalInvites = numberOr0(next.invites);
        var goalBuyers = numberOr0(next.buyers);
        var invites = Math.min(numberOr0(rank.invites), goalInvites);
        var buyers = Math.min(numberOr0(rank.buyers), goalBuyers);
        var parts = [goalInvites ? invites / goalInvites : 1];
        if (goalBuyers > 0) parts.push(buyers / goalBuyers);
        share = parts.reduce(function (a, b) { return a + b; }, 0) / parts.length;
        text = t('rank_next', { name: t('rank_' + rankLevel(next)), invites: invites, goal: goalInvites });
        if (goalBuyers > 0) text += t('rank_next_buyers', { buyers: buyers, goal: goalBuyers });
        if (rankLevel(next) === 1) text += t('rank_next_or_buy');
      } else if (has && level === 4) {
        share = 1;
        text = t('rank_top');
      }
      nextBox.hidden = share === null;
      setText('rankNextText', text);
      var fill = $('rankNextFill');
      if (fill) fill.style.width = Math.round((share || 0) * 100) + '%';
    }

    var link = has ? referralLink(rank) : '';
    setHidden($('rankLink'), !link);
    setText('rankLinkUrl', link);
    setHidden($('advRankCard'), !has);
    setHidden($('quickRank'), !has);
  }

  // The invite link as shown and copied: an address on the service's sites
  // in printable ASCII alone, else none.  A line break or a blank could hide
  // a second line past what the card shows, which a terminal would run when
  // the link is pasted.
  function referralLink(rank) {
    var link = rank && typeof rank.referral_link === 'string' ? rank.referral_link : '';
    if (!/^[\x21-\x7e]+$/.test(link) || link.indexOf('\\') !== -1) return '';
    return serviceUrl(link) || '';
  }

  function copyReferral() {
    var rank = loggedIn() ? appState.rank : null;
    var link = referralLink(rank);
    if (!link) return Promise.resolve();
    var copied = function () { notify(t('link_copied')); };
    var fallback = function () {
      var area = document.createElement('textarea');
      area.value = link;
      area.setAttribute('readonly', '');
      area.setAttribute('aria-hidden', 'true');
      area.style.position = 'fixed';
      area.style.opacity = '0';
      document.body.appendChild(area);
      area.select();
      try { document.execCommand('copy'); } catch (ignored) { /* nothing more to try */ }
      document.body.removeChild(area);
      copied();
    };
    var clipboard = navigator.clipboard;
    if (!clipboard || typeof clipboard.writeText !== 'function') {
      fallback();
      return Promise.resolve();
    }
    return Promise.resolve().then(function () { return clipboard.writeText(link); }).then(copied, fallback);
  }

  // ---- traffic ----------------------------------------------------------

  // A byte amount as text.
  function formatBytes(bytes) {
    if (typeof bytes !== 'number' || !isFinite(bytes)) return '--';
    if (bytes === 0) return '0 B';
    var units = ['B', 'KB', 'MB', 'GB', 'TB'];
    var unit = 0;
    var value = bytes;
    while (unit < units.length - 1 && Math.abs(value) >= 1024) {
      value /= 1024;
      unit++;
    }
    return value.toFixed(unit >= 2 ? 2 : 1) + ' ' + units[unit];
  }

  function updateBandwidthUI(bw) {
    var fill = $('bwFill');
    var track = $('bwTrack');
    var percent = 0;
    if (bw && typeof bw === 'object' && typeof bw.total_bytes === 'number') {
      var limited = typeof bw.limit_bytes === 'number' && bw.limit_bytes > 0;
      setText('bwUsed', formatBytes(bw.total_bytes));
      setText('bwLimit', limited ? formatBytes(bw.limit_bytes) : t('bandwidth_unlimited'));
      var chip = $('bwRemaining');
      if (chip && limited) {
        // The amount and its unit stay together, left to right, also
        // inside a Persian line.
        var amount = make('bdi', '', formatBytes(Math.max(0, bw.limit_bytes - bw.total_bytes)));
        amount.dir = 'ltr';
        chip.textContent = '';
        chip.appendChild(amount);
        chip.appendChild(document.createTextNode(' ' + t('bandwidth_remaining')));
      } else {
        setText('bwRemaining', t('bandwidth_unlimited'));
      }
      var usage = Math.max(0, Math.min(100, numberOr0(bw.usage_percent)));
      percent = Math.round(usage * 10) / 10;
      setText('bwRx', '↓ ' + formatBytes(bw.rx_bytes));
      setText('bwTx', '↑ ' + formatBytes(bw.tx_bytes));
      if (fill) {
        fill.classList.toggle('danger', usage >= 90);
        fill.classList.toggle('warn', usage >= 75 && usage < 90);
      }
    } else {
      ['bwUsed', 'bwLimit'].forEach(function (id) { setText(id, '--'); });
      setText('bwRx', '↓ --');
      setText('bwTx', '↑ --');
      setText('bwRemaining', loggedIn() ? '…' : t('not_logged_in'));
      if (fill) fill.classList.remove('warn', 'danger');
    }
    if (fill) fill.style.width = percent + '%';
    if (track) {
      track.setAttribute('aria-valuenow', String(percent));
      track.setAttribute('aria-label', t('bandwidth_title'));
    }
  }

  // ---- the DNS cache ----------------------------------------------------

  function flushDns() {
    var button = $('flushDnsBtn');
    if (!button || button.disabled) return Promise.resolve();
    setBusyButton(button, true, 'dns_flushing');
    return bridge.flushDns().then(function () {
      notify(t('dns_flushed'));
    }, function (error) {
      notify(messageOf(error), 'error');
    }).then(function () {
      setBusyButton(button, false, 'flush_dns');
    });
  }

  // ---- the live path chart ----------------------------------------------

  var CHART_W = 600;
  var CHART_H = 56;
  var CHART_PAD = 3;

  function oneDecimal(n) { return (Math.round(n * 10) / 10).toFixed(1); }

  function isSample(value) { return typeof value === 'number' && isFinite(value); }

  // The drawing of the samples: a base line, runs of answered samples as an
  // area and a line (a lone one as a dot), each lost sample as a tick.
  function chartShapes(samples, avg) {
    var shown = samples.slice(-PATH_SLOTS);
    var n = shown.length;
    var top = 40;
    shown.forEach(function (v) { if (isSample(v)) top = Math.max(top, v); });
    if (isSample(avg)) top = Math.max(top, 1.6 * avg);
    var step = CHART_W / (PATH_SLOTS - 1);
    var xAt = function (i) { return CHART_W - (n - 1 - i) * step; };
    var yAt = function (v) { return CHART_H - CHART_PAD - (Math.min(v, top) / top) * (CHART_H - 2 * CHART_PAD); };
    var shapes = [['line', { 'class': 'base', x1: 0, y1: CHART_H - 0.5, x2: CHART_W, y2: CHART_H - 0.5 }]];
    var run = [];
    var closeRun = function () {
      if (run.length === 1) {
        shapes.push(['circle', { 'class': 'area', cx: oneDecimal(run[0][0]), cy: oneDecimal(run[0][1]), r: 1.5 }]);
      } else if (run.length > 1) {
        var points = run.map(function (p) { return oneDecimal(p[0]) + ',' + oneDecimal(p[1]); }).join(' ');
        var first = oneDecimal(run[0][0]);
        var last = oneDecimal(run[run.length - 1][0]);
        shapes.push(['polygon', { 'class': 'area', points: first + ',' + CHART_H + ' ' + points + ' ' + last + ',' + CHART_H }]);
        shapes.push(['polyline', { 'class': 'line', points: points }]);
      }
      run = [];
    };
    shown.forEach(function (v, i) {
      if (isSample(v)) {
        run.push([xAt(i), yAt(v)]);
        return;
      }
      closeRun();
      var x = oneDecimal(xAt(i));
      shapes.push(['line', { 'class': 'lost', x1: x, y1: CHART_H, x2: x, y2: CHART_H - 12 }]);
    });
    closeRun();
    return shapes;
  }

  function msText(value) { return value == null ? '—' : value + 'ms'; }

  function drawAdvPath(report) {
    var card = $('advPath');
    pathReport = report;
    if (!card) return;
    if (!report || typeof report !== 'object') {
      card.hidden = true;
      return;
    }
    card.hidden = false;
    var samples = list(report.samples);
    var hub = report.hub ? report.hub : currentExitHub;
    var label = report.mode === 'exit' ? t('path_exit', { hub: hubLabel(hub) })
      : report.mode === 'relay' ? t('path_relay') : t('path_idle');
    setText('advPathLabel', label);
    var dot = $('advPathDot');
    if (dot) dot.className = 'adv-path-dot' + (/^[a-z]+$/.test(String(report.level)) ? ' ' + report.level : '');
    setText('advPathNow', report.last ? report.last + ' ms' : samples.length ? '✕' : '-- ms');
    setText('advPathAvg', t('path_avg', { v: msText(report.avg) }));
    setText('advPathJitter', t('path_jitter', { v: msText(report.jitter) }));
    // No samples, no share lost: a dash, not "—%".
    setText('advPathLoss', samples.length && isSample(report.loss) ? t('path_loss', { v: report.loss }) : t('path_loss_none'));
    var spark = $('advSpark');
    if (!spark) return;
    spark.textContent = '';
    chartShapes(samples, report.avg).forEach(function (item) { spark.appendChild(svgEl(item[0], item[1])); });
  }

  // Reads the route every 2 seconds while the chart is on screen; asking is
  // what keeps the native side measuring quickly.
  function refreshAdvPath() {
    var onScreen = currentViewMode === 'advanced' && isConnected && loggedIn();
    if (!onScreen) {
      pathReport = null;
      setHidden($('advPath'), true);
      return Promise.resolve();
    }
    return bridge.getPathMonitor().then(drawAdvPath, consoleOnly('get_path_monitor'));
  }

