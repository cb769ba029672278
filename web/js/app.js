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
  var REMOVE_DISARM_MS = 3000;
  var PATH_SLOTS = 30;
  var BROWSER_POLL_S = 2;
  var BROWSER_EXPIRES_S = 600;
  var PHONE_CODE_S = 600;
  var PHONE_RESEND_S = 60;
  var PHONE_CODE_LENGTH = 5;
  // An Iranian mobile number, digits only: 0098, 98 or 0, then 9 and nine more.
  var IRAN_MOBILE = /^(?:0098|98|0)?9[0-9]{9}$/;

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
  // The badges of the exit hubs: shapes on a 16-unit square, clipped round by
  // the style sheet.  Flags carry their own colours; the smart exits take
  // theirs from the hi-* classes of the style sheet.
  var SPARK = 'M8 3.2C8.3 5.8 10.2 7.7 12.8 8 10.2 8.3 8.3 10.2 8 12.8 7.7 10.2 5.8 8.3 3.2 8 5.8 7.7 7.7 5.8 8 3.2Z';
  var TURKISH_STAR = '8.60,8.00 9.80,7.60 9.81,6.34 10.56,7.35 11.77,6.97 11.03,8.00 11.77,9.03 10.56,8.65 9.81,9.66 9.80,8.40';
  var FULL = { x: 0, y: 0, width: 16, height: 16 };

  function shape(tag, attrs, extra) {
    var all = {};
    [attrs, extra || {}].forEach(function (from) {
      Object.keys(from).forEach(function (key) { all[key] = from[key]; });
    });
    return [tag, all];
  }

  var HUB_ICONS = {
    ovh: [
      shape('rect', { x: 0, y: 0, width: 5.34, height: 16, fill: '#0055A4' }),
      shape('rect', { x: 5.33, y: 0, width: 5.34, height: 16, fill: '#FFFFFF' }),
      shape('rect', { x: 10.66, y: 0, width: 5.34, height: 16, fill: '#EF4135' })
    ],
    hetzner: [
      shape('rect', FULL, { fill: '#FFFFFF' }),
      shape('rect', { x: 4.4, y: 0, width: 2.9, height: 16, fill: '#002F6C' }),
      shape('rect', { x: 0, y: 6.55, width: 16, height: 2.9, fill: '#002F6C' })
    ],
    turkey: [
      shape('rect', FULL, { fill: '#E30A17' }),
      shape('circle', { cx: 6.3, cy: 8, r: 3.9, fill: '#FFFFFF' }),
      shape('circle', { cx: 7.3, cy: 8, r: 3.12, fill: '#E30A17' }),
      shape('polygon', { points: TURKISH_STAR, fill: '#FFFFFF' })
    ],
    usa: [shape('rect', FULL, { fill: '#FFFFFF' })].concat(
      [0, 2.46, 4.92, 7.38, 9.85, 12.31, 14.77].map(function (y) {
        return shape('rect', { x: 0, y: y, width: 16, height: 1.23, fill: '#B22234' });
      }),
      [shape('rect', { x: 0, y: 0, width: 7.4, height: 8.62, fill: '#3C3B6E' })],
      [2.4, 4.5, 6.6].reduce(function (dots, y) {
        return dots.concat([2.6, 4.4, 6.2].map(function (x) {
          return shape('circle', { cx: x, cy: y, r: 0.5, fill: '#FFFFFF' });
        }));
      }, [])
    ),
    smart: [
      shape('rect', FULL, { 'class': 'hi-accent' }),
      shape('path', { d: SPARK, 'class': 'hi-accent-ink' })
    ],
    'smart-turkey': [
      shape('rect', FULL, { fill: '#E30A17' }),
      shape('path', { d: SPARK, fill: '#FFFFFF' })
    ],
    'smart-fr': [
      shape('rect', FULL, { fill: '#0055A4' }),
      shape('rect', { x: 11.2, y: 0, width: 4.8, height: 16, fill: '#EF4135' }),
      shape('path', { d: SPARK, fill: '#FFFFFF' })
    ],
    'smart-free': [
      shape('rect', FULL, { 'class': 'hi-surface' }),
      shape('circle', { cx: 8, cy: 8, r: 7.1, fill: 'none', 'stroke-width': 1.4, 'class': 'hi-muted-line' }),
      shape('path', { d: SPARK, 'class': 'hi-muted' })
    ]
  };

  // The quality levels of a hub, best first, with their words.
  var QUALITY_WORDS = {
    excellent: 'hub_q_excellent', good: 'hub_q_good', fair: 'hub_q_fair', poor: 'hub_q_poor', down: 'hub_q_down'
  };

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
      path_loss_none: "loss —",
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
      ip_remove_armed: "Press Remove again to remove {ip}.",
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
      vpn_on_watch: "VPN KAVRO (وایرگارد) روشن شد. تا وقتی روشن است به DNS نیازی نیست؛ برای استفاده دوباره از DNS، VPN را خاموش کنید.",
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
      path_loss_none: "loss —",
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
      ip_remove_armed: "برای حذف {ip} دوباره «حذف» را بزنید.",
      ip_removed: "{ip} حذف شد.",
      device_default: "دستگاه",
      rank_title: "رتبه‌ی شما",
      rank_0: "مهمان",
      rank_1: "دوست",
      rank_2: "دوست نزدیک",
      rank_3: "بهترین دوست",
      rank_4: "افسانه",
      rank_stats: "{invites} دعوت · {buyers} خریدار · پورسانت {pct}٪",
      rank_next: "رتبه بعد: {name} · {invites}/{goal} دعوت",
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

  var browserLogin = null;     // the browser sign-in under way: {url, until, period, timer}
  var phoneNumber = '';        // the number the code was sent to
  var phoneFlow = 0;           // advanced by each reset of the mobile-number flow
  var resendTimer = null;      // the Send again countdown
  var quotaIps = null;         // the devices the device-limit dialog lists
  var pathReport = null;       // the last route reading drawn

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

  // A text the sheet may shorten with an ellipsis: its whole in the tooltip.
  function setFullText(id, text) {
    var el = $(id);
    if (!el) return;
    el.textContent = text;
    if (text) el.title = text;
    else el.removeAttribute('title');
  }

  // A new element with its class and, when given, its text.
  function make(tag, className, text) {
    var el = document.createElement(tag);
    if (className) el.className = className;
    if (text != null) el.textContent = text;
    return el;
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

  var SVG_NS = 'http://www.w3.org/2000/svg';

  function svgEl(tag, attrs) {
    var el = document.createElementNS(SVG_NS, tag);
    Object.keys(attrs || {}).forEach(function (key) { el.setAttribute(key, String(attrs[key])); });
    return el;
  }

  // The badge of an exit hub as a fresh drawing, or null.
  function hubIcon(id) {
    var key = id == null ? '' : String(id);
    var numbered = /^(turkey|ovh)[0-9]+$/.exec(key);
    var shapes = own(HUB_ICONS, key) ? HUB_ICONS[key] : numbered ? HUB_ICONS[numbered[1]] : null;
    if (!shapes) return null;
    var svg = svgEl('svg', { viewBox: '0 0 16 16', 'aria-hidden': 'true', focusable: 'false' });
    shapes.forEach(function (item) { svg.appendChild(svgEl(item[0], item[1])); });
    return svg;
  }

  function hubIconNode(id, large) {
    var svg = hubIcon(id);
    if (!svg) return null;
    var wrap = make('span', large ? 'hub-ico hub-ico-lg' : 'hub-ico');
    wrap.appendChild(svg);
    return wrap;
  }

  // Badge and display name of a hub into `el`.
  function setHubName(el, id) {
    if (!el) return;
    el.textContent = '';
    var icon = hubIconNode(id, false);
    if (icon) el.appendChild(icon);
    el.appendChild(document.createTextNode(hubLabel(id)));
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
  // first field shown, the e-mail field at first).
  function openModal(id) {
    var modal = $(id);
    if (!modal || !modal.classList.contains('modal-backdrop')) return;
    if (!modal.classList.contains('open') && !(id in dialogOpeners)) {
      dialogOpeners[id] = returnTarget(document.activeElement, modal);
    }
    closeMenus();
    toggleHubMenu(false);
    modal.classList.add('open');
    syncDialogs();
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

  // ---- the device-limit dialog ------------------------------------------

  function renderQuotaList() {
    var listEl = $('replaceableIpList');
    if (!listEl) return;
    listEl.textContent = '';
    var devices = list(quotaIps).filter(function (item) { return item && typeof item === 'object'; });
    if (!devices.length) {
      listEl.appendChild(make('div', 'ip-list-empty', t('quota_no_devices')));
      return;
    }
    devices.forEach(function (device) {
      var ip = device.ip_address == null ? '' : String(device.ip_address);
      var label = device.label ? String(device.label) : t('device_default');
      var row = make('div', 'ip-replace-row');
      var text = make('div', 'dev-text');
      // A label from the service keeps its own direction inside the line.
      var labelEl = text.appendChild(make('div', 'dev-label'));
      labelEl.appendChild(device.label ? isolated(label) : document.createTextNode(label));
      text.appendChild(make('div', 'dev-ip font-mono', ip));
      var button = make('button', 'btn-accent-sm', t('replace_btn'));
      button.type = 'button';
      button.setAttribute('data-action', 'replace-ip');
      button.setAttribute('data-arg', ip);
      button.setAttribute('aria-label', t('replace_btn') + ': ' + label + ' ' + ip);
      row.appendChild(text);
      row.appendChild(button);
      listEl.appendChild(row);
    });
  }

  // Opens the device-limit dialog with the account's current devices.
  function showQuotaModal(currentIps) {
    quotaIps = list(currentIps);
    renderQuotaList();
    openModal('quotaModal');
  }

  function replaceDeviceIp(ip) {
    if (isBusy) return Promise.resolve();
    isBusy = true;
    renderConnection();
    return bridge.replaceQuotaIp(String(ip == null ? '' : ip)).then(function (reply) {
      if (reply && reply.quota_full) {
        showQuotaModal(list(reply.current_ips));
      } else {
        closeModal('quotaModal');
        notify(t('replace_done'));
      }
    }, function (error) {
      notify(messageOf(error), 'error');
    }).then(function () {
      isBusy = false;
      return syncLocalState();
    }).then(renderConnection);
  }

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

  // ---- the exit country -------------------------------------------------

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

    var link = has && rank.referral_link ? String(rank.referral_link) : '';
    setHidden($('rankLink'), !link);
    setText('rankLinkUrl', link);
    setHidden($('advRankCard'), !has);
    setHidden($('quickRank'), !has);
  }

  function copyReferral() {
    var rank = loggedIn() ? appState.rank : null;
    var link = rank && rank.referral_link ? String(rank.referral_link) : '';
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

  // ---- settings ---------------------------------------------------------

  function renderSettings(state) {
    var mode = $('disconnectModeSelect');
    if (mode && typeof state.disconnect_mode === 'string') mode.value = state.disconnect_mode;
    var boxes = { notificationsCheck: state.notifications !== false, desktopPetCheck: !!state.desktop_pet, telemetryCheck: !!state.telemetry };
    Object.keys(boxes).forEach(function (id) {
      var box = $(id);
      if (box) box.checked = boxes[id];
    });
    setHidden($('desktopPetRow'), !(state.os === 'macos' || state.os === 'windows'));
    setText('settingsVersionText', state.version ? 'KAVRO Native Client v' + state.version : 'KAVRO Native Client');
  }

  function failureToast(error) { notify(messageOf(error), 'error'); }

  function setDisconnectMode(mode) {
    return bridge.setDisconnectMode(String(mode)).catch(failureToast).then(syncLocalState);
  }

  // The box shows the login item's state afterwards; a refused change puts
  // it back.
  function setLaunchAtLogin(enabled, box) {
    return bridge.setLaunchAtLogin(!!enabled).then(function (state) {
      if (box) box.checked = !!state;
    }, function (error) {
      if (box) box.checked = !enabled;
      failureToast(error);
    });
  }

  function testNotification() {
    return bridge.testNotification().then(function () { notify(t('test_notification_sent')); }, failureToast);
  }

  function openLogs() {
    return bridge.openLogDir().then(function (path) {
      if (path) notify(t('logs_at', { path: ltr(String(path)) }));
    }, failureToast);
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
    updateBandwidthUI(state.logged_in ? state.bandwidth : null);
    renderAllowedIps(state);
    renderRank(state.logged_in ? state.rank : null);
    renderPlanDialog(state);
    renderSettings(state);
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
      openLoginDialog();
      notify(t('login_required_connect'));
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
    logout: function () { logout(); },
    'toggle-hub-menu': function () { toggleHubMenu(); },
    'flush-dns': function () { flushDns(); },
    'open-url': function (url) {
      var address = serviceUrl(url);
      if (address) bridge.openExternalUrl(address);
    },
    'remove-ip': function (ip, el) { removeIp(ip, el); },
    'copy-referral': function () { copyReferral(); },
    login: function () { submitLogin(); },
    'google-login': function () { startBrowserLogin(); },
    'phone-login': function () { showPhoneLogin(true); },
    'phone-send': function () { sendPhoneCode(false); },
    'phone-resend': function () { sendPhoneCode(true); },
    'phone-verify': function () { verifyPhoneCode(); },
    'phone-back': function () { showPhoneLogin(false); },
    'google-login-reopen': reopenBrowserLogin,
    'google-login-cancel': function () { cancelBrowserLogin(); },
    'replace-ip': function (ip) { replaceDeviceIp(ip); },
    'test-notification': function () { testNotification(); },
    'open-logs': function () { openLogs(); }
  };

  var changes = {
    'auto-replace': function (el) { toggleAutoReplaceSetting(el.checked); },
    language: function (el) { changeLanguage(el.value); },
    'disconnect-mode': function (el) { setDisconnectMode(el.value); },
    'launch-at-login': function (el) { setLaunchAtLogin(el.checked, el); },
    telemetry: function (el) { bridge.setTelemetry(el.checked).catch(failureToast); },
    notifications: function (el) { bridge.setNotifications(el.checked).catch(failureToast); },
    'desktop-pet': function (el) { bridge.setDesktopPet(el.checked).catch(failureToast); }
  };

  document.addEventListener('click', function (event) {
    var target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    if (!target.closest('#hubSelect')) toggleHubMenu(false);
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
    var radio = event.target;
    if (radio instanceof HTMLInputElement && radio.type === 'radio' && radio.name === 'exitHub') {
      if (radio.checked) selectExitHub(radio.value);
      return;
    }
    var target = event.target instanceof Element ? event.target.closest('[data-change]') : null;
    if (!target) return;
    var handler = changes[target.getAttribute('data-change')];
    if (handler) handler(target);
  });

  // Enter in the sign-in dialog's fields: the field's own step.
  var ENTER_ACTIONS = { phoneLoginInput: function () { sendPhoneCode(false); }, phoneCodeInput: verifyPhoneCode };

  document.addEventListener('keydown', function (event) {
    var target = event.target instanceof Element ? event.target : null;
    if (event.key === 'Enter' && target && target.tagName === 'INPUT' && target.closest('#loginModal')) {
      event.preventDefault();
      (ENTER_ACTIONS[target.id] || submitLogin)();
      return;
    }
    if (event.key === 'Tab' || event.keyCode === 9) {
      holdTab(event);
      return;
    }
    if (isHubRadio(target) && hubListKey(event, target)) return;
    if (event.key !== 'Escape') return;
    var menu = target && target.closest('.popover-menu');
    var menuButton = menu && menu.classList.contains('open') ? document.querySelector('[aria-controls="' + menu.id + '"]') : null;
    closeAllModals();
    closeMenus();
    toggleHubMenu(false);
    if (menuButton) menuButton.focus();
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
    watchDialogs();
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
