  // ---- views and language -----------------------------------------------

  function applyViewMode(mode) {
    var advanced = mode === 'advanced';
    document.body.classList.add('main-window');
    document.body.classList.toggle('mode-advanced', advanced);
    document.body.classList.toggle('mode-default', !advanced);
    setHidden($('checkDefault'), advanced);
    setHidden($('checkAdvanced'), !advanced);
    var def = $('viewDefaultBtn');
    var adv = $('viewAdvancedBtn');
    if (def) def.setAttribute('aria-pressed', advanced ? 'false' : 'true');
    if (adv) adv.setAttribute('aria-pressed', advanced ? 'true' : 'false');
  }

  function switchViewMode(mode) {
    currentViewMode = mode === 'advanced' ? 'advanced' : 'default';
    writeStorage('localStorage', VIEW_KEY, currentViewMode);
    applyViewMode(currentViewMode);
    bridge.setWindowMode(currentViewMode).catch(consoleOnly('set_window_mode'));
  }

  function applyLanguage(lang) {
    currentLang = lang === 'fa' ? 'fa' : 'en';
    var root = document.documentElement;
    root.setAttribute('dir', currentLang === 'fa' ? 'rtl' : 'ltr');
    root.setAttribute('lang', currentLang);
    var table = i18n[currentLang];
    var marked = document.querySelectorAll('[data-i18n]');
    for (var i = 0; i < marked.length; i++) {
      var text = table[marked[i].getAttribute('data-i18n')];
      if (text) marked[i].textContent = text;
    }
    if (appState) updateUIWithState(appState);
    else renderConnection();
    if (quotaIps) renderQuotaList();
    if (pathReport && !$('advPath').hidden) drawAdvPath(pathReport);
  }

  function changeLanguage(lang) {
    currentLang = lang === 'fa' ? 'fa' : 'en';
    writeStorage('localStorage', LANG_KEY, currentLang);
    bridge.setUiLanguage(currentLang);
    applyLanguage(currentLang);
    var select = $('langSelect');
    if (select) select.value = currentLang;
  }

