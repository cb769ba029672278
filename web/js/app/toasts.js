  // ---- toasts -----------------------------------------------------------

  function notify(message, kind) {
    if (!message) return;
    var stack = $('toastStack');
    if (!stack) return;
    var toast = document.createElement('div');
    toast.className = 'toast ' + (kind || 'info');
    toast.textContent = String(message);
    // Direction from the message itself: an English sentence from the native
    // side reads left to right in the Persian page too.
    toast.dir = 'auto';
    stack.appendChild(toast);
    // A dialog hides the page from assistive technology: its own live region
    // says the message.
    var top = topDialog();
    var echo = top ? make('div', '', String(message)) : null;
    if (echo) dialogLiveRegion(top).appendChild(echo);
    setTimeout(function () {
      if (toast.parentNode) toast.parentNode.removeChild(toast);
      if (echo && echo.parentNode) echo.parentNode.removeChild(echo);
    }, kind === 'error' ? TOAST_ERROR_MS : TOAST_MS);
  }

  // Says a text to a screen reader without showing it: a line added to a
  // live region is heard (a line that changes its text is not, in the
  // engine the client uses), in the open dialog's own region while a
  // dialog hides the page.
  function announce(text) {
    if (!text) return;
    var top = topDialog();
    var region = top ? dialogLiveRegion(top) : $('pageAnnouncer');
    if (!region) return;
    var line = make('div', '', String(text));
    line.dir = 'auto';
    region.appendChild(line);
    setTimeout(function () {
      if (line.parentNode) line.parentNode.removeChild(line);
    }, TOAST_MS);
  }

