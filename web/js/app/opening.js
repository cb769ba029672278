// The main window's page: renders the app-state view, drives the connection
// switch, the notices, the toasts, the views and the language.  Every control
// names its action in data-action (clicks) or data-change (changes); one
// listener on the document dispatches them.
(function () {
  'use strict';

  var bridge = window.MQP4Bridge;

  var LANG_KEY = 'mqp4_lang';
  var VIEW_KEY = 'mqp4_view_mode';
  var PROMPTED_KEY = 'mqp4_login_prompted';
  var LEGACY_KEYS = ['mqp4_auth_token', 'mqp4_sync_token', 'mqp4_user_email'];

  var LOGIN_PROMPT_DELAY_MS = 400;
  var REFRESH_EVERY_MS = 60000;
  var PATH_EVERY_MS = 2000;
  var TOAST_ERROR_MS = 7000;
  var TOAST_MS = 4000;
  var REMOVE_DISARM_MS = 3000;
  var PATH_SLOTS = 30;
  var BROWSER_POLL_S = 2;
  var BROWSER_EXPIRES_S = 600;
  var PHONE_CODE_S = 600;
  var PHONE_RESEND_S = 60;
  var PHONE_CODE_LENGTH = 5;
  // An Iranian mobile number, digits only: 0098, 98 or 0, then 9 and nine more.
  var IRAN_MOBILE = /^(?:0098|98|0)?9[0-9]{9}$/;

