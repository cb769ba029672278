  // ---- popovers and dialogs ---------------------------------------------

  function setMenuOpen(menuId, buttonId, open) {
    var menu = $(menuId);
    if (menu) menu.classList.toggle('open', open);
    var button = $(buttonId);
    if (button) button.setAttribute('aria-expanded', open ? 'true' : 'false');
  }

  function closeMenus() {
    setMenuOpen('profileMenu', 'topbarProfileBtn', false);
    setMenuOpen('kebabMenu', 'topbarMenuBtn', false);
  }

  function toggleProfileMenu() {
    if (!loggedIn()) {
      openLoginDialog();
      return;
    }
    setMenuOpen('kebabMenu', 'topbarMenuBtn', false);
    setMenuOpen('profileMenu', 'topbarProfileBtn', !$('profileMenu').classList.contains('open'));
  }

  function toggleKebabMenu() {
    setMenuOpen('profileMenu', 'topbarProfileBtn', false);
    setMenuOpen('kebabMenu', 'topbarMenuBtn', !$('kebabMenu').classList.contains('open'));
  }

  function shown(el) { return el.getClientRects().length > 0 && !el.disabled; }

  // An open dialog holds the keyboard: the page behind it is inert, Tab and
  // Shift+Tab go round inside it, and when it closes the focus goes back to
  // the control that opened it.  A watch on the dialogs' classes keeps this
  // for every way a dialog opens or closes (the backdrop, Escape, a script).
  var dialogOrder = [];   // ids of the open dialogs, the top one last
  var dialogOpeners = {}; // dialog id -> the control to focus when it closes

  function openDialogList() {
    return Array.prototype.filter.call(document.querySelectorAll('.modal-backdrop'), function (m) {
      return m.classList.contains('open');
    });
  }

  function topDialog() {
    return dialogOrder.length ? $(dialogOrder[dialogOrder.length - 1]) : null;
  }

  // The control to return to: an item of a popover or of the exit-country
  // list stands for the button that opens it, which stays on screen when
  // the popover closes.
  function returnTarget(el, dialog) {
    if (!(el instanceof HTMLElement) || el === document.body || dialog.contains(el)) return null;
    var menu = el.closest('.popover-menu, .hub-menu');
    if (menu && menu.id) return document.querySelector('[aria-controls="' + menu.id + '"]') || el;
    return el;
  }

  function dialogControls(dialog) {
    var box = dialog.querySelector('.modal-box') || dialog;
    return Array.prototype.filter.call(
      box.querySelectorAll('button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])'), shown);
  }

  function syncDialogs() {
    var open = openDialogList();
    var isOpen = function (id) { return open.some(function (m) { return m.id === id; }); };
    var closed = dialogOrder.filter(function (id) { return !isOpen(id); }).reverse();
    dialogOrder = dialogOrder.filter(isOpen);
    open.forEach(function (m) {
      if (dialogOrder.indexOf(m.id) >= 0) return;
      dialogOrder.push(m.id);
      // A dialog opens at its top, its title in view, wherever it was left.
      var box = m.querySelector('.modal-box');
      if (box) box.scrollTop = 0;
      if (!(m.id in dialogOpeners)) dialogOpeners[m.id] = returnTarget(document.activeElement, m);
    });
    var top = topDialog();
    ['appTopbar', 'profileMenu', 'kebabMenu', 'defaultPane', 'advancedPane'].forEach(function (id) {
      var el = $(id);
      if (el) el.inert = !!top;
    });
    Array.prototype.forEach.call(document.querySelectorAll('.modal-backdrop'), function (m) {
      m.inert = !!top && m !== top;
    });
    // Inside an open dialog a message is read from the dialog's own live
    // region (notify); the stack would only say it twice.
    var stack = $('toastStack');
    if (stack) {
      if (top) stack.setAttribute('aria-hidden', 'true');
      else stack.removeAttribute('aria-hidden');
    }
    closed.forEach(function (id) {
      var opener = dialogOpeners[id];
      delete dialogOpeners[id];
      var active = document.activeElement;
      var lost = !active || active === document.body || !shown(active) || (top && !top.contains(active));
      if (!lost) return;
      if (opener && opener.isConnected && shown(opener) && (!top || top.contains(opener))) opener.focus();
      else if (top) focusFirstIn(top);
      else focusHome();
    });
  }

  // A dialog nobody opened from a control (the sign-in offered at start)
  // hands the focus to the switch, the page's first control.
  function focusHome() {
    var sw = $('heroSwitch');
    if (sw && shown(sw) && !sw.closest('[inert]')) sw.focus();
  }

  function focusFirstIn(dialog) {
    var controls = dialogControls(dialog);
    if (controls.length) controls[0].focus();
  }

  // Tab and Shift+Tab go round the top dialog's controls.
  function holdTab(event) {
    var top = topDialog();
    if (!top) return;
    var controls = dialogControls(top);
    if (!controls.length) {
      event.preventDefault();
      return;
    }
    var first = controls[0];
    var last = controls[controls.length - 1];
    var active = document.activeElement;
    if (!top.contains(active)) {
      event.preventDefault();
      (event.shiftKey ? last : first).focus();
    } else if (event.shiftKey && active === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && active === last) {
      event.preventDefault();
      first.focus();
    }
  }

  // The dialog's live region: what notify says while the dialog is open.
  function dialogLiveRegion(dialog) {
    var box = dialog.querySelector('.modal-box') || dialog;
    var region = box.querySelector('.modal-live');
    if (!region) {
      region = make('div', 'modal-live');
      region.setAttribute('role', 'log');
      region.setAttribute('aria-live', 'polite');
      box.appendChild(region);
    }
    return region;
  }

  function watchDialogs() {
    var watch = new MutationObserver(syncDialogs);
    Array.prototype.forEach.call(document.querySelectorAll('.modal-backdrop'), function (m) {
      watch.observe(m, { attributes: true, attributeFilter: ['class'] });
      // A live region is heard when its content changes, not when it appears.
      dialogLiveRegion(m);
    });
    syncDialogs();
  }

  // Opens a dialog and puts the focus in it (the sign-in dialog: in its
  // first field shown, the e-mail field at first).  A dialog opened again
  // while open (the sign-in offered at start, after the person opened it
  // and began typing) leaves the focus where it is inside it.
  function openModal(id) {
    var modal = $(id);
    if (!modal || !modal.classList.contains('modal-backdrop')) return;
    var wasOpen = modal.classList.contains('open');
    if (!wasOpen && !(id in dialogOpeners)) {
      dialogOpeners[id] = returnTarget(document.activeElement, modal);
    }
    closeMenus();
    toggleHubMenu(false);
    modal.classList.add('open');
    syncDialogs();
    if (wasOpen && modal.contains(document.activeElement)) return;
    var candidates = modal.querySelectorAll(id === 'loginModal' ? 'input' : 'input, select, button');
    for (var i = 0; i < candidates.length; i++) {
      if (shown(candidates[i])) {
        candidates[i].focus();
        break;
      }
    }
  }

  // Closes a dialog; the sign-in dialog also ends a browser sign-in (telling
  // the native side) and the mobile-number flow.
  function closeModal(id) {
    var modal = $(id);
    if (!modal || !modal.classList.contains('modal-backdrop')) return;
    modal.classList.remove('open');
    syncDialogs();
    if (id === 'loginModal') {
      if (browserLogin) cancelBrowserLogin();
      showPhoneLogin(false);
    }
  }

  function closeAllModals() {
    var open = document.querySelectorAll('.modal-backdrop.open');
    for (var i = 0; i < open.length; i++) open[i].classList.remove('open');
    syncDialogs();
  }

  function openLoginDialog() {
    openModal('loginModal');
  }

