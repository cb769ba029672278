// The tray pop-up's page: the connection switch, the state at a glance, the
// route to the exit hub, one notice and ways into the main window, the web
// panel and support.  The page loads once, when the hidden window is
// created, and keeps itself current with window events and timers.
(function () {
  'use strict';

  // The page's texts, in English and Persian (the same keys in both), with
  // the route's texts the main page shows too.
  var TEXT = withPathTexts({
    en: {
      connected: "CONNECTED",
      disconnected: "DISCONNECTED",
      sign_in: "Sign in to connect",
      dns_active: "KAVRO DNS active",
      system_dns: "System DNS: {dns}",
      dhcp: "from your network (DHCP)",
      connecting: "Checking your IP with the relays…",
      disconnecting: "Setting your DNS to {dns}…",
      quota_full: "Device limit reached: open the dashboard",
      server: "Server",
      change: "Change",
      current_ip: "Current IP",
      ip_allowed: "Allowed",
      ip_not_allowed: "Not allowed",
      rank: "Your rank",
      rank_0: "Guest",
      rank_1: "Friend",
      rank_2: "Close Friend",
      rank_3: "Best Friend",
      rank_4: "Legend",
      plan_paid: "PRO",
      plan_trial: "TRIAL",
      plan_expired: "EXPIRED",
      days: "{days}d",
      open_dashboard: "Open Full App",
      renew: "Renew in the Web Panel",
      support: "Support Ticket",
      notice_blocked: "Your traffic limit for this period is used up, so your IPs are blocked.",
      notice_expired: "Your plan has expired.",
      notice_vpn: "You are on the KAVRO VPN (WireGuard). Turn it off to use DNS.",
      notice_failover: "The {path} route is unstable. You are on {standin} for now.",
      notice_unstable: "The {path} route is unstable and is being looked at.",
      path_relay_leg: "Round trip from our relays to {hub}, measured every minute (last 30 minutes)",
      update: "Version {version} is available. Download"
    },
    fa: {
      connected: "متصل",
      disconnected: "غیرفعال",
      sign_in: "برای اتصال وارد شوید",
      dns_active: "دی‌ان‌اس KAVRO فعال است",
      system_dns: "دی‌ان‌اس سیستم: {dns}",
      dhcp: "پیش‌فرض شبکه (DHCP)",
      connecting: "در حال بررسی آی‌پی شما روی رله‌ها…",
      disconnecting: "در حال تنظیم دی‌ان‌اس روی {dns}…",
      quota_full: "سقف دستگاه‌ها پر است: داشبورد را باز کنید",
      server: "سرور خروجی",
      change: "تغییر",
      current_ip: "آی‌پی فعلی",
      ip_allowed: "مجاز",
      ip_not_allowed: "ثبت نشده",
      rank: "رتبه شما",
      rank_0: "مهمان",
      rank_1: "دوست",
      rank_2: "دوست نزدیک",
      rank_3: "بهترین دوست",
      rank_4: "افسانه",
      plan_paid: "PRO",
      plan_trial: "آزمایشی",
      plan_expired: "منقضی",
      days: "{days} روز",
      open_dashboard: "باز کردن برنامه کامل",
      renew: "تمدید در پنل وب",
      support: "تیکت پشتیبانی",
      notice_blocked: "سقف ترافیک این دوره شما پر شده و آی‌پی‌هایتان مسدود است.",
      notice_expired: "اشتراک شما به پایان رسیده است.",
      notice_vpn: "به VPN KAVRO (وایرگارد) وصل هستید. برای استفاده از DNS آن را خاموش کنید.",
      notice_failover: "مسیر {path} ناپایدار است. فعلاً از مسیر {standin} متصل هستید.",
      notice_unstable: "مسیر {path} ناپایدار است و در حال بررسی است.",
      path_relay_leg: "زمان رفت‌وبرگشت از رله‌های ما تا {hub}، هر دقیقه (۳۰ دقیقه‌ی اخیر)",
      update: "نسخه {version} آماده است. دریافت"
    }
  });

  var trayLang = 'en';

  // The text of `key` in the page's language (textIn).
  function t(key, vars) {
    return textIn(TEXT, trayLang, key, vars);
  }

  var LANG_KEY = 'mqp4_lang';
  var STATE_EVERY_MS = 10000;
  var PATH_EVERY_MS = 2000;
  var PATH_SLOTS = 30;

