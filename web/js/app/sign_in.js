  // ---- the sign-in dialog -----------------------------------------------

  // A dialog's error line; empty hides it.  Without the line, a toast.
  function showError(id, text) {
    var line = $(id);
    if (!line) {
      notify(text, 'error');
      return;
    }
    line.textContent = text || '';
    line.hidden = !text;
  }

  // Which of the dialog's three blocks shows: 'form', 'phone' or 'browser'.
  function showLoginBlock(block) {
    setHidden($('loginFormPart'), block !== 'form');
    setHidden($('phoneLoginBox'), block !== 'phone');
    setHidden($('browserLoginBox'), block !== 'browser');
  }

  function setBusyButton(button, busy, key) {
    if (!button) return;
    button.disabled = busy;
    button.textContent = t(key);
  }

  // After any way of signing in: the toast, the view, the account.
  function signedIn(message) {
    notify(message);
    return syncLocalState().then(function () { refreshFromServer(); });
  }

  function submitLogin() {
    var emailInput = $('loginEmailInput');
    var passwordInput = $('loginPasswordInput');
    var email = emailInput ? emailInput.value.trim() : '';
    var password = passwordInput ? passwordInput.value : '';
    if (!email || !password) {
      showError('loginError', t('login_missing'));
      return Promise.resolve();
    }
    showError('loginError', '');
    var button = $('loginSubmitBtn');
    setBusyButton(button, true, 'signing_in');
    return bridge.login(email, password).then(function () {
      passwordInput.value = '';
      closeModal('loginModal');
      return signedIn(t('login_done'));
    }, function (error) {
      showError('loginError', messageOf(error));
    }).then(function () {
      setBusyButton(button, false, 'signin_btn');
    });
  }

  // A number of seconds from a reply: the value when it is a number other
  // than 0, else the default.
  function secondsOr(value, fallback) {
    return typeof value === 'number' && isFinite(value) && value !== 0 ? value : fallback;
  }

  // Ends the browser sign-in on the page: no further poll, the form back.
  function stopBrowserLogin() {
    if (browserLogin && browserLogin.timer) clearTimeout(browserLogin.timer);
    browserLogin = null;
    showLoginBlock('form');
  }

  // Ends it on the native side too, which otherwise keeps the pending sign-in.
  function cancelBrowserLogin() {
    stopBrowserLogin();
    return bridge.browserLoginCancel();
  }

  function startBrowserLogin() {
    showError('loginError', '');
    if (browserLogin) stopBrowserLogin();
    var flow = { url: '', until: 0, period: BROWSER_POLL_S * 1000, timer: null };
    browserLogin = flow;
    // The box holds only the code; what is going on is said in words below.
    showBrowserLoginStep('———', t('browser_login_starting'), false);
    showLoginBlock('browser');
    return bridge.browserLoginStart().then(function (reply) {
      if (browserLogin !== flow) {
        // Stopped while starting: the native side has just taken a pending
        // sign-in that nothing will finish.
        if (!browserLogin) bridge.browserLoginCancel();
        return;
      }
      reply = reply || {};
      flow.url = reply.url == null ? '' : String(reply.url);
      showBrowserLoginStep(reply.code ? String(reply.code) : '———', t('browser_login_wait'), !!flow.url);
      flow.period = Math.max(1, secondsOr(reply.interval, BROWSER_POLL_S)) * 1000;
      flow.until = Date.now() + secondsOr(reply.expires_in, BROWSER_EXPIRES_S) * 1000;
      scheduleBrowserPoll(flow);
    }, function (error) {
      if (browserLogin !== flow) return;
      stopBrowserLogin();
      showError('loginError', messageOf(error));
    });
  }

  // The code, the line under it, and whether Open browser again has an
  // address to open.
  function showBrowserLoginStep(code, waitText, canReopen) {
    setText('browserLoginCode', code);
    setText('browserLoginWait', waitText);
    var reopen = $('browserLoginReopenBtn');
    if (reopen) reopen.disabled = !canReopen;
  }

  function scheduleBrowserPoll(flow) {
    flow.timer = setTimeout(function () { pollBrowserLogin(flow); }, flow.period);
  }

  function pollBrowserLogin(flow) {
    if (browserLogin !== flow) return Promise.resolve();
    if (Date.now() > flow.until) {
      cancelBrowserLogin();
      showError('loginError', t('browser_login_expired'));
      return Promise.resolve();
    }
    return bridge.browserLoginPoll().then(function (reply) {
      if (browserLogin !== flow) return null;
      if (reply && reply.status === 'ok') {
        stopBrowserLogin();
        closeModal('loginModal');
        return signedIn(t('login_done'));
      }
      scheduleBrowserPoll(flow);
      return null;
    }, function (error) {
      if (browserLogin !== flow) return;
      cancelBrowserLogin();
      showError('loginError', messageOf(error));
    });
  }

  function reopenBrowserLogin() {
    if (browserLogin && browserLogin.url) bridge.openExternalUrl(browserLogin.url);
  }

  // The ASCII digits of a text: Persian and Arabic-Indic digits become 0-9,
  // everything else that is not a digit is dropped.
  function asciiDigits(value) {
    return String(value == null ? '' : value)
      .replace(/[\u06F0-\u06F9]/g, function (d) { return String(d.charCodeAt(0) - 0x06F0); })
      .replace(/[\u0660-\u0669]/g, function (d) { return String(d.charCodeAt(0) - 0x0660); })
      .replace(/[^0-9]/g, '');
  }

  function showPhoneLogin(on) {
    if (on) {
      showError('loginError', '');
      showLoginBlock('phone');
      var field = $(phoneNumber ? 'phoneCodeInput' : 'phoneLoginInput');
      if (field) field.focus();
      return;
    }
    if (!browserLogin) showLoginBlock('form');
    resetPhoneLogin();
  }

  function resetPhoneLogin() {
    phoneFlow++;
    stopResendCountdown();
    phoneNumber = '';
    showError('phoneLoginError', '');
    setHidden($('phoneStepNumber'), false);
    setHidden($('phoneStepCode'), true);
    var code = $('phoneCodeInput');
    if (code) code.value = '';
    var send = $('phoneSendBtn');
    if (send) setBusyButton(send, false, 'phone_send_btn');
    var verify = $('phoneVerifyBtn');
    if (verify) setBusyButton(verify, false, 'signin_btn');
  }

  function sendPhoneCode(fromResend) {
    var input = $('phoneLoginInput');
    var number = fromResend ? phoneNumber : asciiDigits(input ? input.value : '');
    if (!IRAN_MOBILE.test(number)) {
      showError('phoneLoginError', t('phone_missing'));
      return Promise.resolve();
    }
    showError('phoneLoginError', '');
    var flow = phoneFlow;
    var button = $(fromResend ? 'phoneResendBtn' : 'phoneSendBtn');
    if (button) {
      button.disabled = true;
      if (!fromResend) button.textContent = t('phone_sending');
    }
    return bridge.phoneLoginSend(number).then(function (reply) {
      if (flow !== phoneFlow) return;
      reply = reply || {};
      // The number as the service wrote it back may carry a plus sign, blanks
      // or other digits: kept as digits, and only when it is still a number
      // Send again can use.
      var given = asciiDigits(reply.phone);
      phoneNumber = IRAN_MOBILE.test(given) ? given : number;
      var minutes = Math.max(1, Math.round(secondsOr(reply.expires_in, PHONE_CODE_S) / 60));
      setText('phoneCodeDesc', t('phone_code_sent', { phone: ltr(phoneNumber), m: minutes }));
      setHidden($('phoneStepNumber'), true);
      setHidden($('phoneStepCode'), false);
      var code = $('phoneCodeInput');
      if (code) code.focus();
      phoneResendCountdown(reply.resend_in);
    }, function (error) {
      if (flow !== phoneFlow) return;
      showError('phoneLoginError', messageOf(error));
      if (fromResend && button) button.disabled = false;
    }).then(function () {
      if (!fromResend && button) setBusyButton(button, false, 'phone_send_btn');
    });
  }

  function stopResendCountdown() {
    if (resendTimer) clearInterval(resendTimer);
    resendTimer = null;
  }

  function phoneResendCountdown(seconds) {
    stopResendCountdown();
    var left = Math.max(1, Math.ceil(secondsOr(seconds, PHONE_RESEND_S)));
    var button = $('phoneResendBtn');
    if (!button) return;
    button.disabled = true;
    button.textContent = t('phone_resend_in', { s: left });
    resendTimer = setInterval(function () {
      left -= 1;
      if (left > 0) {
        button.textContent = t('phone_resend_in', { s: left });
        return;
      }
      stopResendCountdown();
      button.disabled = false;
      button.textContent = t('phone_resend');
    }, 1000);
  }

  function verifyPhoneCode() {
    var input = $('phoneCodeInput');
    var code = asciiDigits(input ? input.value : '');
    if (code.length !== PHONE_CODE_LENGTH) {
      showError('phoneLoginError', t('phone_code_missing'));
      return Promise.resolve();
    }
    showError('phoneLoginError', '');
    var button = $('phoneVerifyBtn');
    setBusyButton(button, true, 'signing_in');
    var flow = phoneFlow;
    return bridge.phoneLoginVerify(phoneNumber, code).then(function (reply) {
      showPhoneLogin(false);
      closeModal('loginModal');
      return signedIn(reply && reply.is_new === true ? t('phone_new_account') : t('login_done'));
    }, function (error) {
      if (flow === phoneFlow) showError('phoneLoginError', messageOf(error));
    }).then(function () {
      setBusyButton(button, false, 'signin_btn');
    });
  }

