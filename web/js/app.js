// The main window's page: renders the app-state view, drives the connection
// switch, the notices, the toasts, the views and the language.  Every control
// names its action in data-action (clicks) or data-change (changes); one
// listener on the document dispatches them.
(function () {
  'use strict';

  var bridge = window.MQP4Bridge;

  // The service's own sites (the build's panel and site addresses).
  var PANEL_URL = 'https://panel.kavro.example';
  var SITE_URL = 'https://kavro.example';
  var TICKETS_URL = PANEL_URL + '#sec-tickets';
  var SERVICE_HOSTS = [new URL(PANEL_URL).hostname, new URL(SITE_URL).hostname];

  var LANG_KEY = 'mqp4_lang';
  var VIEW_KEY = 'mqp4_view_mode';
  var PROMPTED_KEY = 'mqp4_login_prompted';
  var LEGACY_KEYS = ['mqp4_auth_token', 'mqp4_sync_token', 'mqp4_user_email'];

  var LOGIN_PROMPT_DELAY_MS = 400;
  var REFRESH_EVERY_MS = 60000;
  var PATH_EVERY_MS = 2000;
  var TOAST_ERROR_MS = 7000;
  var TOAST_MS = 4000;

  // Display names of the exit hubs the page knows.
  var HUB_NAMES = {
    ovh: { en: 'France 1', fa: 'فرانسه ۱', flag: '' },
    ovh2: { en: 'France 2', fa: 'فرانسه ۲', flag: '' },
    hetzner: { en: 'Finland', fa: 'فنلاند', flag: '' },
    turkey: { en: 'Turkey', fa: 'ترکیه', flag: '' },
    turkey2: { en: 'Turkey 2', fa: 'ترکیه ۲', flag: '' },
    turkey3: { en: 'Turkey 3', fa: 'ترکیه ۳', flag: '' },
    usa: { en: 'USA', fa: 'آمریکا', flag: '' },
    smart: { en: 'Smart', fa: 'Smart', flag: '' },
    'smart-turkey': { en: 'Smart Turkey', fa: 'Smart Turkey', flag: '' },
    'smart-fr': { en: 'Smart France', fa: 'Smart France', flag: '' },
    'smart-free': { en: 'Smart Free', fa: 'Smart Free', flag: '' }
  };

  // The interface texts: the same keys, in the same order, in English and
  // Persian.  Persian words are written with their zero-width non-joiners
  // (U+200C), e.g. "رله‌ها", "می‌شود".
  var i18n = {
    en: {
      account_and_plan: "Account & Subscription",
      switch_account: "Switch Account",
      open_console: "Open Web Console",
      menu_settings: "Settings…",
      menu_default_view: "Default View",
      menu_advanced_view: "Advanced View",
      menu_auto_replace: "Auto-Replace IP on Limit",
      menu_web_panel: "Web Panel",
      sign_in_link: "Sign In",
      logout_account: "Sign Out",
      not_logged_in: "Not Signed In",
      login_prompt_sub: "Sign in to whitelist this device",
      support_ticket: "Support Ticket",
      status_connected: "CONNECTED",
      status_disconnected: "DISCONNECTED",
      status_sub_connected: "Connected via System DNS",
      status_sub_disconnected: "System DNS: {dns}",
      dns_dhcp: "from your network (DHCP)",
      status_connecting: "Checking your IP with the relays…",
      status_disconnecting: "Setting your DNS to {dns}…",
      unsupported_platform: "This version cannot change the system DNS on this system.",
      login_required_connect: "Sign in first: the relays only answer IPs registered to an account.",
      notice_update: "Version {version} of Kavro is available.",
      notice_download: "Download",
      notice_blocked: "Your traffic limit for this period is used up, so your IPs are blocked.",
      notice_expired: "Your plan has expired. Renew it to keep using the relays.",
      notice_vpn: "You are connected through the KAVRO VPN (WireGuard). DNS is not needed while it is on, and this connection's IP cannot be registered. Turn the VPN off to use DNS.",
      notice_failover: "The {path} route is unstable. You are on {standin} for now and move back automatically.",
      notice_unstable: "The {path} route is unstable and is being looked at.",
      notice_open_panel: "Open panel",
      vpn_on_connect: "The KAVRO VPN (WireGuard) is on, so DNS cannot be turned on. Turn the VPN off and connect again.",
      vpn_on_watch: "The KAVRO VPN (WireGuard) was turned on. DNS is not needed while it is on; turn the VPN off to use DNS again.",
      ip_changed: "Your IP changed to {ip} and is now allowed.",
      ip_refused: "Your new IP {ip} is not allowed: {message}",
      auto_replaced: "Device limit reached: {ip} was replaced by this IP.",
      server_label: "Exit Country",
      servers_modal_desc: "Choose the country your traffic leaves from.",
      hub_ip_other_account: "This IP belongs to another account, so it uses that account's exit country.",
      hub_paid_only: "Paid plans only",
      hub_best: "Best",
      hub_q_excellent: "Excellent",
      hub_q_good: "Stable",
      hub_q_fair: "Busy",
      hub_q_poor: "Unstable",
      hub_q_down: "Unavailable",
      hub_q_rtt: "{rtt} ms",
      hub_changed: "Exit country changed to {name}.",
      hub_switching: "Switching to {name}…",
      hubs_sign_in: "Sign in to choose an exit country.",
      current_ip: "Current IP",
      ip_allowed: "Allowed",
      ip_not_allowed: "Not allowed",
      empty_disconnected_title: "Disconnected",
      empty_disconnected_desc: "Connect to see the relays, your network interface and the route to your exit country.",
      connect_now: "Connect Now",
      telemetry_title: "Cluster Telemetry & Relays",
      telemetry_sub: "Live figures of your connection to the relays",
      active_interface: "Active Interface",
      flush_dns: "Flush DNS",
      dns_flushing: "Flushing…",
      dns_flushed: "DNS cache flushed.",
      tehran_latency: "Tehran Relay Latency",
      latency_sub: "Round trip to the nearest relay",
      sni_passthrough: "Transparent SNI passthrough",
      path_exit: "Relay ↔ {hub}",
      path_relay: "Ping to relay",
      path_idle: "Measuring…",
      path_avg: "avg {v}",
      path_jitter: "jitter {v}",
      path_loss: "loss {v}%",
      dns_backup_title: "DNS on Disconnect",
      auto_restore_active: "Auto-Restore Active",
      disconnect_sets: "Switches to {dns} when you disconnect or quit",
      support_title: "Support",
      support_desc: "Something not working? Open a ticket and we will look into it.",
      allowed_ips: "Allowed IPs",
      ip_this_device: "This connection",
      ip_expired: "Expired",
      ip_time_left: "{time} left",
      ips_empty: "No IP is registered yet. Connect to register this one.",
      ips_sign_in: "Sign in to see your allowed IPs.",
      ip_remove: "Remove",
      ip_remove_confirm: "Remove?",
      ip_removed: "{ip} was removed.",
      device_default: "Device",
      rank_title: "Your Rank",
      rank_0: "Guest",
      rank_1: "Friend",
      rank_2: "Close Friend",
      rank_3: "Best Friend",
      rank_4: "Legend",
      rank_stats: "{invites} invited · {buyers} bought · {pct}% commission",
      rank_next: "Next: {name} · {invites}/{goal} invited",
      rank_next_buyers: " · {buyers}/{goal} bought",
      rank_next_or_buy: " (or your first purchase)",
      rank_top: "You hold the highest rank.",
      copy_link: "Copy invite link",
      link_copied: "Invite link copied.",
      bandwidth_title: "Traffic This Period",
      bandwidth_unlimited: "Unlimited",
      bandwidth_remaining: "Remaining",
      quota_modal_title: "⚠️ Device Limit Reached",
      quota_modal_desc: "Your plan's active device limit has been reached. Choose an active device below to replace with this device:",
      quota_no_devices: "No registered devices found.",
      replace_btn: "Replace with this device",
      replace_done: "Device replaced. This IP is now allowed.",
      always_auto_replace: "Always automatically replace the oldest device",
      cancel: "Cancel",
      upgrade_plan: "Upgrade Plan",
      link_account_title: "Sign In to KAVRO",
      link_account_desc: "Sign in with your KAVRO email and password, with Google or with your mobile number.",
      email_label: "Email",
      password_label: "Password",
      signin_btn: "Sign In",
      signing_in: "Signing in…",
      create_account: "Create an account",
      forgot_password: "Forgot password?",
      login_missing: "Please enter both email and password.",
      login_done: "Signed in.",
      or_divider: "or",
      google_signin: "Continue with Google",
      browser_login_desc: "Finish signing in in your browser. Continue only if it shows this code:",
      browser_login_wait: "Waiting for you to confirm in the browser…",
      browser_login_reopen: "Open browser again",
      browser_login_starting: "Opening the browser…",
      browser_login_expired: "The sign-in timed out. Try again.",
      phone_signin: "Continue with mobile number",
      phone_login_desc: "Enter your mobile number. We will text you a 5-digit code. A number with no account gets a new one.",
      phone_label: "Mobile Number",
      phone_send_btn: "Send Code",
      phone_sending: "Sending…",
      phone_code_label: "Code",
      phone_code_sent: "We texted a 5-digit code to {phone}. It is valid for {m} minutes.",
      phone_resend: "Send again",
      phone_resend_in: "Send again ({s})",
      phone_back: "← Other ways to sign in",
      phone_missing: "Enter an Iranian mobile number (09…).",
      phone_code_missing: "Enter the 5-digit code.",
      phone_new_account: "Your account was created and the free trial is on.",
      logout_done: "Signed out.",
      registered_ip: "Registered Public IP:",
      renew_plan: "Renew / Extend Plan",
      plan_paid: "PRO",
      plan_trial: "FREE TRIAL",
      plan_expired: "EXPIRED",
      plan_days_left: "{days} days left",
      plan_no_expiry: "No expiry",
      settings_title: "Client Settings",
      lang_setting_title: "Language / زبان",
      lang_setting_desc: "The language of the windows and the notifications.",
      auto_replace_title: "Auto-Replace IP",
      auto_replace_desc: "When the device limit is reached, replace the oldest device with this one.",
      dns_guard_title: "DNS on Disconnect",
      dns_guard_desc: "What the system DNS is set to when you disconnect or quit.",
      dns_mode_public: "8.8.8.8 + 1.1.1.1",
      dns_mode_previous: "Previous DNS",
      dns_mode_dhcp: "Network default (DHCP)",
      launch_login_title: "Launch at Login",
      launch_login_desc: "Start KAVRO when you sign in to your computer.",
      notifications_title: "Notifications",
      notifications_desc: "Alerts about your connection, plan and traffic.",
      test_notification: "Test",
      test_notification_sent: "A test notification was sent. If none appeared, allow KAVRO in the system's notification settings.",
      desktop_pet_title: "Ubo on Desktop",
      desktop_pet_desc: "Ubo walks along the bottom of your screen.",
      diagnostics_title: "Diagnostics",
      telemetry_desc: "Send usage reports and logs to help fix problems.",
      client_version: "Client Version",
      open_logs: "Open Logs",
      logs_at: "Log file: {path}",
      done: "Done"
    },
    fa: {
      account_and_plan: "حساب و اشتراک",
      switch_account: "تغییر حساب",
      open_console: "باز کردن کنسول وب",
      menu_settings: "تنظیمات…",
      menu_default_view: "نمای ساده",
      menu_advanced_view: "نمای پیشرفته",
      menu_auto_replace: "جایگزینی خودکار آی‌پی در سقف دستگاه‌ها",
      menu_web_panel: "پنل وب",
      sign_in_link: "ورود",
      logout_account: "خروج از حساب",
      not_logged_in: "وارد نشده‌اید",
      login_prompt_sub: "برای ثبت این دستگاه وارد شوید",
      support_ticket: "تیکت پشتیبانی",
      status_connected: "متصل",
      status_disconnected: "غیرفعال",
      status_sub_connected: "دی‌ان‌اس ضدتحریم KAVRO فعال است",
      status_sub_disconnected: "دی‌ان‌اس سیستم: {dns}",
      dns_dhcp: "پیش‌فرض شبکه (DHCP)",
      status_connecting: "در حال بررسی آی‌پی شما روی رله‌ها…",
      status_disconnecting: "در حال تنظیم دی‌ان‌اس روی {dns}…",
      unsupported_platform: "این نسخه نمی‌تواند دی‌ان‌اس این سیستم را تغییر دهد.",
      login_required_connect: "ابتدا وارد شوید: رله‌ها فقط به آی‌پی‌های ثبت‌شده در یک حساب پاسخ می‌دهند.",
      notice_update: "نسخه {version} برنامه Kavro آماده است.",
      notice_download: "دریافت",
      notice_blocked: "سقف ترافیک این دوره شما پر شده و آی‌پی‌هایتان مسدود است.",
      notice_expired: "اشتراک شما به پایان رسیده است. برای ادامه‌ی استفاده از رله‌ها آن را تمدید کنید.",
      notice_vpn: "شما از طریق VPN KAVRO (وایرگارد) وصل هستید. تا وقتی VPN روشن است به DNS نیازی نیست و آی‌پی این اتصال ثبت نمی‌شود. برای استفاده از DNS، VPN را خاموش کنید.",
      notice_failover: "مسیر {path} ناپایدار است. فعلاً از مسیر {standin} متصل هستید و خودکار برمی‌گردید.",
      notice_unstable: "مسیر {path} ناپایدار است و در حال بررسی است.",
      notice_open_panel: "باز کردن پنل",
      vpn_on_connect: "VPN KAVRO (وایرگارد) روشن است، پس DNS روشن نمی‌شود. VPN را خاموش کنید و دوباره وصل شوید.",
      vpn_on_watch: "VPN KAVRO (وایرگارد) روشن شد. تا وقتی روشن است به DNS نیازی نیست؛ برای استفاده‌ی دوباره از DNS، VPN را خاموش کنید.",
      ip_changed: "آی‌پی شما به {ip} تغییر کرد و مجاز شد.",
      ip_refused: "آی‌پی جدید شما {ip} مجاز نیست: {message}",
      auto_replaced: "سقف دستگاه‌ها پر بود: {ip} با این آی‌پی جایگزین شد.",
      server_label: "کشور خروجی",
      servers_modal_desc: "کشوری را که ترافیک شما از آن خارج می‌شود انتخاب کنید.",
      hub_ip_other_account: "این آی‌پی متعلق به حساب دیگری است و از کشور خروجی همان حساب استفاده می‌کند.",
      hub_paid_only: "فقط اشتراک‌های پولی",
      hub_best: "بهترین",
      hub_q_excellent: "عالی",
      hub_q_good: "پایدار",
      hub_q_fair: "شلوغ",
      hub_q_poor: "ناپایدار",
      hub_q_down: "در دسترس نیست",
      hub_q_rtt: "{rtt} میلی‌ثانیه",
      hub_changed: "کشور خروجی به {name} تغییر کرد.",
      hub_switching: "در حال تغییر به {name}…",
      hubs_sign_in: "برای انتخاب کشور خروجی وارد شوید.",
      current_ip: "آی‌پی فعلی",
      ip_allowed: "مجاز",
      ip_not_allowed: "مجاز نیست",
      empty_disconnected_title: "اتصال برقرار نیست",
      empty_disconnected_desc: "برای دیدن رله‌ها، کارت شبکه و مسیر تا کشور خروجی، وصل شوید.",
      connect_now: "همین حالا وصل شوید",
      telemetry_title: "وضعیت رله‌ها و اتصال",
      telemetry_sub: "آمار زنده‌ی اتصال شما به رله‌ها",
      active_interface: "کارت شبکه‌ی فعال",
      flush_dns: "پاک کردن کش DNS",
      dns_flushing: "در حال پاک کردن…",
      dns_flushed: "کش DNS پاک شد.",
      tehran_latency: "تأخیر رله‌ی تهران",
      latency_sub: "زمان رفت‌وبرگشت تا نزدیک‌ترین رله",
      sni_passthrough: "عبور شفاف SNI",
      path_exit: "پینگ رله تا {hub}",
      path_relay: "پینگ تا رله",
      path_idle: "در حال اندازه‌گیری…",
      path_avg: "avg {v}",
      path_jitter: "jitter {v}",
      path_loss: "loss {v}%",
      dns_backup_title: "دی‌ان‌اس پس از قطع اتصال",
      auto_restore_active: "بازگردانی خودکار فعال است",
      disconnect_sets: "با قطع اتصال یا خروج از برنامه روی {dns} تنظیم می‌شود",
      support_title: "پشتیبانی",
      support_desc: "مشکلی پیش آمده؟ تیکت بزنید تا بررسی کنیم.",
      allowed_ips: "آی‌پی‌های مجاز",
      ip_this_device: "همین اتصال",
      ip_expired: "منقضی شده",
      ip_time_left: "{time} مانده",
      ips_empty: "هنوز هیچ آی‌پی ثبت نشده است. برای ثبت همین آی‌پی وصل شوید.",
      ips_sign_in: "برای دیدن آی‌پی‌های مجاز خود وارد شوید.",
      ip_remove: "حذف",
      ip_remove_confirm: "حذف شود؟",
      ip_removed: "{ip} حذف شد.",
      device_default: "دستگاه",
      rank_title: "رتبه‌ی شما",
      rank_0: "مهمان",
      rank_1: "دوست",
      rank_2: "دوست نزدیک",
      rank_3: "بهترین دوست",
      rank_4: "افسانه",
      rank_stats: "{invites} دعوت · {buyers} خریدار · پورسانت {pct}٪",
      rank_next: "رتبه‌ی بعد: {name} · {invites}/{goal} دعوت",
      rank_next_buyers: " · {buyers}/{goal} خریدار",
      rank_next_or_buy: " (یا اولین خرید خودتان)",
      rank_top: "شما بالاترین رتبه را دارید.",
      copy_link: "کپی لینک دعوت",
      link_copied: "لینک دعوت کپی شد.",
      bandwidth_title: "ترافیک این دوره",
      bandwidth_unlimited: "نامحدود",
      bandwidth_remaining: "باقی‌مانده",
      quota_modal_title: "⚠️ سقف دستگاه‌ها پر شده است",
      quota_modal_desc: "سقف دستگاه‌های فعال اشتراک شما پر شده است. یکی از دستگاه‌های فعال زیر را برای جایگزینی با این دستگاه انتخاب کنید:",
      quota_no_devices: "هیچ دستگاه ثبت‌شده‌ای پیدا نشد.",
      replace_btn: "جایگزینی با این دستگاه",
      replace_done: "دستگاه جایگزین شد. این آی‌پی اکنون مجاز است.",
      always_auto_replace: "همیشه قدیمی‌ترین دستگاه به‌طور خودکار جایگزین شود",
      cancel: "انصراف",
      upgrade_plan: "ارتقای اشتراک",
      link_account_title: "ورود به KAVRO",
      link_account_desc: "با ایمیل و رمز عبور KAVRO، با گوگل یا با شماره‌ی موبایل وارد شوید.",
      email_label: "ایمیل",
      password_label: "رمز عبور",
      signin_btn: "ورود",
      signing_in: "در حال ورود…",
      create_account: "ساخت حساب",
      forgot_password: "رمز عبور را فراموش کرده‌اید؟",
      login_missing: "لطفاً ایمیل و رمز عبور را وارد کنید.",
      login_done: "وارد شدید.",
      or_divider: "یا",
      google_signin: "ادامه با گوگل",
      browser_login_desc: "ورود را در مرورگر تمام کنید. فقط اگر مرورگر همین کد را نشان می‌دهد ادامه دهید:",
      browser_login_wait: "منتظر تأیید شما در مرورگر…",
      browser_login_reopen: "باز کردن دوباره‌ی مرورگر",
      browser_login_starting: "در حال باز کردن مرورگر…",
      browser_login_expired: "مهلت ورود تمام شد. دوباره تلاش کنید.",
      phone_signin: "ادامه با شماره‌ی موبایل",
      phone_login_desc: "شماره موبایلت را وارد کن تا یک کد ۵ رقمی برایت پیامک شود. اگر حسابی با این شماره نباشد، حساب تازه ساخته می‌شود.",
      phone_label: "شماره‌ی موبایل",
      phone_send_btn: "ارسال کد",
      phone_sending: "در حال ارسال…",
      phone_code_label: "کد",
      phone_code_sent: "کد ۵ رقمی به {phone} پیامک شد و {m} دقیقه اعتبار دارد.",
      phone_resend: "ارسال دوباره",
      phone_resend_in: "ارسال دوباره ({s})",
      phone_back: "→ روش‌های دیگر ورود",
      phone_missing: "شماره موبایل ایران را وارد کنید (۰۹…).",
      phone_code_missing: "کد ۵ رقمی را وارد کنید.",
      phone_new_account: "حساب شما ساخته شد و اشتراک رایگان آزمایشی فعال است.",
      logout_done: "از حساب خارج شدید.",
      registered_ip: "آی‌پی عمومی ثبت‌شده:",
      renew_plan: "تمدید / ارتقای اشتراک",
      plan_paid: "PRO",
      plan_trial: "آزمایشی رایگان",
      plan_expired: "منقضی شده",
      plan_days_left: "{days} روز باقی‌مانده",
      plan_no_expiry: "بدون تاریخ پایان",
      settings_title: "تنظیمات برنامه",
      lang_setting_title: "زبان برنامه / Language",
      lang_setting_desc: "زبان پنجره‌ها و اعلان‌ها.",
      auto_replace_title: "جایگزینی خودکار آی‌پی",
      auto_replace_desc: "وقتی سقف دستگاه‌ها پر است، قدیمی‌ترین دستگاه با این دستگاه جایگزین شود.",
      dns_guard_title: "دی‌ان‌اس پس از قطع اتصال",
      dns_guard_desc: "دی‌ان‌اسی که پس از قطع اتصال یا خروج از برنامه روی سیستم تنظیم می‌شود.",
      dns_mode_public: "8.8.8.8 + 1.1.1.1",
      dns_mode_previous: "دی‌ان‌اس قبلی",
      dns_mode_dhcp: "پیش‌فرض شبکه (DHCP)",
      launch_login_title: "اجرا هنگام ورود به سیستم",
      launch_login_desc: "هنگام ورود به رایانه، KAVRO خودکار اجرا شود.",
      notifications_title: "اعلان‌ها",
      notifications_desc: "هشدارهای مربوط به اتصال، اشتراک و ترافیک.",
      test_notification: "آزمایش",
      test_notification_sent: "یک اعلان آزمایشی فرستاده شد. اگر دیده نشد، اعلان‌های KAVRO را در تنظیمات سیستم مجاز کنید.",
      desktop_pet_title: "Ubo روی دسکتاپ",
      desktop_pet_desc: "Ubo در پایین صفحه‌ی شما قدم می‌زند.",
      diagnostics_title: "عیب‌یابی",
      telemetry_desc: "ارسال گزارش‌های استفاده و لاگ‌ها برای کمک به رفع مشکلات.",
      client_version: "نسخه‌ی برنامه",
      open_logs: "باز کردن لاگ‌ها",
      logs_at: "فایل لاگ: {path}",
      done: "تأیید"
    }
  };

  var isConnected = false;
  var isBusy = false;
  var switchingHub = null;
  var currentViewMode = readStorage('localStorage', VIEW_KEY) === 'advanced' ? 'advanced' : 'default';
  var currentExitHub = 'ovh';
  var autoReplaceEnabled = false;
  var currentLang = readStorage('localStorage', LANG_KEY) === 'fa' ? 'fa' : 'en';
  var appState = null;

  // ---- helpers ----------------------------------------------------------

  function $(id) { return document.getElementById(id); }

  // Storage may be refused; the page then works without it.
  function readStorage(store, key) {
    try { return window[store].getItem(key); } catch (ignored) { return null; }
  }

  function writeStorage(store, key, value) {
    try { window[store].setItem(key, value); } catch (ignored) { /* not kept */ }
  }

  function removeStorage(store, key) {
    try { window[store].removeItem(key); } catch (ignored) { /* nothing to remove */ }
  }

  function setText(id, text) {
    var el = $(id);
    if (el) el.textContent = text;
  }

  function setHidden(el, hidden) {
    if (el) el.hidden = !!hidden;
  }

  function own(object, key) {
    return Object.prototype.hasOwnProperty.call(object, key);
  }

  // The text of `key` in the current language (else English, else the key
  // itself) with the first {name} of each variable replaced by its value,
  // taken literally.
  function t(key, vars) {
    var table = own(i18n, currentLang) ? i18n[currentLang] : i18n.en;
    var text = own(table, key) ? table[key] : own(i18n.en, key) ? i18n.en[key] : String(key);
    if (vars) {
      Object.keys(vars).forEach(function (name) {
        var mark = '{' + name + '}';
        var at = text.indexOf(mark);
        if (at !== -1) text = text.slice(0, at) + String(vars[name]) + text.slice(at + mark.length);
      });
    }
    return text;
  }

  // Keeps a run (addresses, a path) left to right inside right-to-left text.
  function ltr(text) {
    return '\u2066' + text + '\u2069';
  }

  function messageOf(error) {
    if (typeof error === 'string') return error;
    return error && typeof error.message === 'string' ? error.message : String(error);
  }

  function consoleOnly(what) {
    return function (error) { console.warn('[app] ' + what + ':', messageOf(error)); };
  }

  function loggedIn() { return !!(appState && appState.logged_in); }

  function list(value) { return Array.isArray(value) ? value : []; }

  // An address the page may open: https on one of the service's own sites.
  // Answers the address as parsed (what is opened), or null.
  function serviceUrl(url) {
    var parsed;
    try { parsed = new URL(String(url)); } catch (ignored) { return null; }
    var ok = parsed.protocol === 'https:' && parsed.username === '' && parsed.password === '' &&
      parsed.port === '' && SERVICE_HOSTS.indexOf(parsed.hostname) !== -1;
    return ok ? parsed.href : null;
  }

  // The display name of an exit hub.
  function hubLabel(id) {
    var key = id == null ? '' : String(id);
    if (Object.prototype.hasOwnProperty.call(HUB_NAMES, key)) {
      var entry = HUB_NAMES[key];
      var name = entry[currentLang] || entry.en;
      return entry.flag ? entry.flag + ' ' + name : name;
    }
    var numbered = /^(turkey|ovh)(\d+)$/.exec(key);
    if (numbered) {
      var country = numbered[1] === 'turkey' ? ['Turkey', 'ترکیه'] : ['France', 'فرانسه'];
      return currentLang === 'fa' ? country[1] + ' ' + persianDigits(numbered[2]) : country[0] + ' ' + numbered[2];
    }
    var hubs = list(appState && appState.exit_hubs);
    for (var i = 0; i < hubs.length; i++) {
      if (hubs[i] && hubs[i].id === key && hubs[i].title) return String(hubs[i].title);
    }
    return key || '—';
  }

  function persianDigits(digits) {
    return String(digits).replace(/[0-9]/g, function (d) { return String.fromCharCode(0x06F0 + Number(d)); });
  }

  // The DNS the system gets at disconnect, as text.
  function disconnectDnsText(state) {
    var servers = list(state && state.disconnect_dns);
    return servers.length ? ltr(servers.join(', ')) : t('dns_dhcp');
  }

  function currentDnsText(state) {
    var servers = list(state && state.current_dns);
    return servers.length ? ltr(servers.join(', ')) : t('dns_dhcp');
  }

  function planKind(plan) {
    if (plan.is_expired) return t('plan_expired');
    return plan.is_paid ? t('plan_paid') : t('plan_trial');
  }

  // The plan's time text, or null.
  function planTimeText(plan) {
    if (!plan) return null;
    if (plan.is_expired) return t('plan_expired');
    if (currentLang === 'fa' && plan.remaining_text) return String(plan.remaining_text);
    if (typeof plan.remaining_days !== 'number') return null;
    if (plan.remaining_days >= 999) return t('plan_no_expiry');
    return t('plan_days_left', { days: plan.remaining_days });
  }

  // ---- toasts -----------------------------------------------------------

  function notify(message, kind) {
    if (!message) return;
    var stack = $('toastStack');
    if (!stack) return;
    var toast = document.createElement('div');
    toast.className = 'toast ' + (kind || 'info');
    toast.textContent = String(message);
    stack.appendChild(toast);
    setTimeout(function () {
      if (toast.parentNode) toast.parentNode.removeChild(toast);
    }, kind === 'error' ? TOAST_ERROR_MS : TOAST_MS);
  }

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

  function openModal(id) {
    var modal = $(id);
    if (!modal || !modal.classList.contains('modal-backdrop')) return;
    closeMenus();
    modal.classList.add('open');
    var focus = modal.querySelector('input, select, button');
    if (focus) focus.focus();
  }

  function closeModal(id) {
    var modal = $(id);
    if (modal && modal.classList.contains('modal-backdrop')) modal.classList.remove('open');
  }

  function closeAllModals() {
    var open = document.querySelectorAll('.modal-backdrop.open');
    for (var i = 0; i < open.length; i++) open[i].classList.remove('open');
  }

  // The sign-in dialog; its forms and their flows fill #loginModalBody.
  function openLoginDialog() {
    openModal('loginModal');
  }

  // The device-limit dialog; the replaceable devices fill #replaceableIpList.
  function showQuotaModal(currentIps) {
    var listEl = $('replaceableIpList');
    if (listEl) listEl.textContent = '';
    openModal('quotaModal');
  }

  // ---- rendering --------------------------------------------------------

  function renderConnection() {
    var sw = $('heroSwitch');
    var busy = isBusy || !!switchingHub;
    if (sw) {
      sw.classList.toggle('on', isConnected);
      sw.classList.toggle('busy', busy);
      sw.setAttribute('aria-checked', isConnected ? 'true' : 'false');
      sw.setAttribute('aria-busy', busy ? 'true' : 'false');
    }
    setText('statusTitle', t(isConnected ? 'status_connected' : 'status_disconnected'));
    var sub;
    if (isBusy && isConnected) sub = t('status_disconnecting', { dns: disconnectDnsText(appState) });
    else if (isBusy) sub = t('status_connecting');
    else if (switchingHub) sub = t('hub_switching', { name: hubLabel(switchingHub) });
    else if (!appState) sub = '';
    else if (appState.platform_supported === false) sub = t('unsupported_platform');
    else if (isConnected) sub = t('status_sub_connected');
    else sub = t('status_sub_disconnected', { dns: currentDnsText(appState) });
    setText('statusSubtitle', sub);
  }

  function renderAccount(state) {
    var email = state.user_email == null ? '' : String(state.user_email);
    if (state.logged_in) {
      setText('topbarUserEmail', email || '…');
      setText('menuUserEmail', email);
      setText('menuUserName', email.split('@')[0]);
    } else {
      setText('topbarUserEmail', t('sign_in_link'));
      setText('menuUserEmail', t('login_prompt_sub'));
      setText('menuUserName', t('not_logged_in'));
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
    }
    var expiry = $('menuPlanExpiry');
    var time = planTimeText(plan);
    if (expiry) {
      expiry.hidden = !time;
      expiry.textContent = time || '';
    }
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
    button.className = 'notice-link';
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

  // Filled by the exit-country selector: the server card, the hub list and
  // the server lines.
  function updateExitHubUI() {
    var name = loggedIn() ? hubLabel(currentExitHub) : '—';
    setText('exitNodeName', name);
    setText('advExitNodeName', name);
  }

  function updateUIWithState(state) {
    if (!state || typeof state !== 'object') return;
    appState = state;
    var mobile = state.os === 'android' || state.os === 'ios';
    document.body.classList.toggle('is-mobile', mobile);
    document.documentElement.classList.toggle('is-mobile', mobile);
    if (mobile) currentViewMode = 'default';
    setHidden($('flushDnsBtn'), mobile);

    isConnected = !!state.connected;
    currentExitHub = state.exit_hub ? String(state.exit_hub) : 'ovh';
    autoReplaceEnabled = !!state.auto_replace_ip;
    applyViewMode(currentViewMode);
    renderConnection();
    renderAccount(state);
    renderAddresses(state);
    renderNotices(state);
    renderAutoReplace();
    updateExitHubUI();
  }

  // ---- reading the state ------------------------------------------------

  function syncLocalState() {
    return bridge.getAppState().then(updateUIWithState, consoleOnly('get_app_state'));
  }

  function refreshFromServer() {
    return bridge.refreshState().then(updateUIWithState, consoleOnly('refresh_state'));
  }

  // ---- the connection switch --------------------------------------------

  function toggleGlobalConnection() {
    if (isBusy) return Promise.resolve();
    if (!isConnected && !loggedIn()) {
      notify(t('login_required_connect'));
      openLoginDialog();
      return Promise.resolve();
    }
    isBusy = true;
    renderConnection();
    return bridge.toggleConnection(!isConnected).then(function (reply) {
      if (reply && reply.quota_full) showQuotaModal(list(reply.current_ips));
      if (reply && reply.replaced_ip) notify(t('auto_replaced', { ip: String(reply.replaced_ip) }));
    }, function (error) {
      return bridge.getAppState().then(function (fresh) {
        updateUIWithState(fresh);
        return fresh;
      }, function () { return null; }).then(function (fresh) {
        notify(fresh && fresh.behind_vpn ? t('vpn_on_connect') : messageOf(error), 'error');
      });
    }).then(function () {
      isBusy = false;
      return syncLocalState();
    }).then(function () {
      renderConnection();
      if (isConnected) refreshFromServer();
      if (appState && !appState.logged_in && !isConnected) openLoginDialog();
    });
  }

  // ---- the "ip-watch" event ---------------------------------------------

  function onIpWatch(event) {
    var ip = event.ip == null ? '' : String(event.ip);
    switch (event.status) {
      case 'registered':
        notify(event.replaced_ip ? t('auto_replaced', { ip: String(event.replaced_ip) }) : t('ip_changed', { ip: ip }));
        refreshFromServer();
        break;
      case 'moved':
        refreshFromServer();
        break;
      case 'quota_full':
        syncLocalState();
        showQuotaModal(list(event.current_ips));
        break;
      case 'vpn':
        notify(t('vpn_on_watch'), 'error');
        refreshFromServer();
        break;
      case 'refused':
        notify(t('ip_refused', { ip: ip, message: event.message == null ? '' : String(event.message) }), 'error');
        refreshFromServer();
        break;
      default:
        break;
    }
  }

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
  }

  function changeLanguage(lang) {
    currentLang = lang === 'fa' ? 'fa' : 'en';
    writeStorage('localStorage', LANG_KEY, currentLang);
    bridge.setUiLanguage(currentLang);
    applyLanguage(currentLang);
    var select = $('langSelect');
    if (select) select.value = currentLang;
  }

  // ---- account actions in the menus -------------------------------------

  function toggleAutoReplaceSetting(enabled) {
    autoReplaceEnabled = !!enabled;
    renderAutoReplace();
    bridge.setAutoReplace(autoReplaceEnabled).catch(consoleOnly('set_auto_replace'));
  }

  function logout() {
    return bridge.logout().then(function (reply) {
      notify(t('logout_done'));
      if (reply && reply.dns_error) notify(String(reply.dns_error), 'error');
    }, function (error) {
      notify(messageOf(error), 'error');
    }).then(syncLocalState);
  }

  // ---- dispatching ------------------------------------------------------

  var actions = {
    'profile-menu': toggleProfileMenu,
    'kebab-menu': toggleKebabMenu,
    'open-modal': function (id) { openModal(id); },
    'close-modal': function (id) { closeModal(id); },
    'web-panel': openPanel,
    'support-ticket': function () { bridge.openExternalUrl(TICKETS_URL); },
    'view-mode': function (mode) { switchViewMode(mode); },
    'toggle-connection': function () { toggleGlobalConnection(); },
    refresh: function () { refreshFromServer(); },
    logout: function () { logout(); }
  };

  var changes = {
    'auto-replace': function (el) { toggleAutoReplaceSetting(el.checked); },
    language: function (el) { changeLanguage(el.value); }
  };

  document.addEventListener('click', function (event) {
    var target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    var control = target.closest('[data-action]');
    if (control) {
      if (control.closest('.popover-menu')) closeMenus();
      var handler = actions[control.getAttribute('data-action')];
      if (handler) handler(control.getAttribute('data-arg'), control);
      return;
    }
    if (target.classList.contains('modal-backdrop')) {
      target.classList.remove('open');
      return;
    }
    if (!target.closest('.popover-menu') && !target.closest('#hubSelect')) closeMenus();
  });

  document.addEventListener('change', function (event) {
    var target = event.target instanceof Element ? event.target.closest('[data-change]') : null;
    if (!target) return;
    var handler = changes[target.getAttribute('data-change')];
    if (handler) handler(target);
  });

  document.addEventListener('keydown', function (event) {
    if (event.key !== 'Escape') return;
    closeAllModals();
    closeMenus();
  });

  var DRAG_EXCLUDED = 'button, input, select, textarea, a, .popover-menu, .no-drag';
  document.addEventListener('mousedown', function (event) {
    var target = event.target instanceof Element ? event.target : null;
    if (event.button !== 0 || !target || !target.closest('[data-drag-region]') || target.closest(DRAG_EXCLUDED)) return;
    var api = window.__KAVRO__;
    if (!api || typeof api.startDragging !== 'function') return;
    try {
      Promise.resolve(api.startDragging()).catch(function () {});
    } catch (ignored) { /* the window stays where it is */ }
  });

  // ---- timers -----------------------------------------------------------

  // Filled by the live path chart: reads the route every 2 seconds while it
  // is on screen.
  function refreshAdvPath() {
    var shown = currentViewMode === 'advanced' && isConnected && loggedIn();
    if (!shown) setHidden($('advPath'), true);
  }

  function startTimers() {
    window.addEventListener('focus', function () {
      if (!isBusy) syncLocalState();
    });
    setInterval(function () {
      if (document.visibilityState === 'visible' && loggedIn() && !isBusy && !switchingHub) refreshFromServer();
    }, REFRESH_EVERY_MS);
    setInterval(function () {
      if (document.visibilityState === 'visible') refreshAdvPath();
    }, PATH_EVERY_MS);
  }

  // ---- start ------------------------------------------------------------

  function initApp() {
    if (!bridge) {
      setText('statusSubtitle', 'Internal error: the native bridge did not load.');
      return Promise.resolve();
    }
    LEGACY_KEYS.forEach(function (key) { removeStorage('localStorage', key); });
    applyLanguage(currentLang);
    bridge.setUiLanguage(currentLang);
    var select = $('langSelect');
    if (select) select.value = currentLang;
    applyViewMode(currentViewMode);
    startTimers();

    return bridge.getAppState().then(function (state) {
      updateUIWithState(state);
      bridge.log('info', 'ui ready: logged_in=' + !!(state && state.logged_in) + ' connected=' +
        !!(state && state.connected) + ' lang=' + currentLang + ' view=' + currentViewMode);
      if (currentViewMode === 'advanced') bridge.setWindowMode('advanced').catch(consoleOnly('set_window_mode'));
    }).catch(consoleOnly('start')).then(function () {
      bridge.onIpWatch(onIpWatch);
      bridge.getLaunchAtLogin().then(function (enabled) {
        var box = $('launchAtLoginCheck');
        if (box) box.checked = !!enabled;
      }, function () {});
      return refreshFromServer();
    }).then(function () {
      if (appState && !appState.logged_in && readStorage('sessionStorage', PROMPTED_KEY) === null) {
        writeStorage('sessionStorage', PROMPTED_KEY, 'true');
        setTimeout(openLoginDialog, LOGIN_PROMPT_DELAY_MS);
      }
    });
  }

  document.addEventListener('DOMContentLoaded', initApp);
})();
