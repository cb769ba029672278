#include "watch/notification_texts.h"

#include <array>

#include "state/shared_state.h"

namespace kavro {

namespace {

struct Entry {
  std::string_view key;
  std::string_view title_en;
  std::string_view body_en;
  std::string_view title_fa;
  std::string_view body_fa;
};

// \u200c is the zero-width non-joiner between the parts of a Persian word.
constexpr std::array<Entry, 15> kTexts{{
    {"welcome", "KAVRO notifications are on",
     "You will hear about a new version, your plan, your traffic and an unstable route.",
     "اعلان\u200cهای KAVRO روشن است", "از نسخه جدید، پایان اشتراک، سقف ترافیک و ناپایداری مسیر باخبر می\u200cشوید."},
    {"test", "KAVRO test notification", "Notifications are working.", "اعلان آزمایشی KAVRO",
     "اعلان\u200cها کار می\u200cکنند."},
    {"ip_refused", "IP not registered", "{message}", "آی\u200cپی ثبت نشد", "{message}"},
    {"quota_full", "Device limit reached", "Your new IP {ip} was not registered. Replace a device in the app.",
     "سقف دستگاه\u200cها پر است", "آی\u200cپی جدید {ip} ثبت نشد. یکی از دستگاه\u200cها را در برنامه جایگزین کنید."},
    {"path_down", "Connection unstable", "The {hub} route is not answering through the relay.", "اتصال ناپایدار",
     "مسیر {hub} از طریق رله پاسخ نمی\u200cدهد."},
    {"path_back", "Connection restored", "The {hub} route is answering again.", "اتصال برقرار شد",
     "مسیر {hub} دوباره پاسخ می\u200cدهد."},
    {"bw_blocked", "Traffic limit reached", "This period's traffic is used up, so your IPs are blocked.",
     "ترافیک تمام شد", "سقف ترافیک این دوره پر شد و آی\u200cپی\u200cهای شما مسدود شدند."},
    {"bw_high", "Traffic almost used up", "{percent}% of this period's traffic is used.", "ترافیک رو به پایان",
     "{percent}\u066a ترافیک این دوره مصرف شده است."},
    {"plan_expired", "Your plan has ended", "Your KAVRO plan has expired. Renew in the web panel.", "اشتراک تمام شد",
     "اشتراک شما به پایان رسید. در پنل وب تمدید کنید."},
    {"plan_left", "Your plan ends soon", "{days} day(s) left on your plan. Renew in the web panel.",
     "اشتراک رو به پایان", "{days} روز از اشتراک شما مانده است. در پنل وب تمدید کنید."},
    {"update", "KAVRO update available", "Version {version} is ready. Open the app to get it.", "نسخه جدید KAVRO",
     "نسخه {version} آماده است. برای دریافت، برنامه را باز کنید."},
    // The route notices of one cycle beyond those shown one by one.
    {"notices_more", "More route notices", "{count} more route notices came at once. See them all in the app.",
     "اعلان‌های دیگر مسیر",
     "{count} اعلان دیگر هم‌زمان رسید. همه را در برنامه ببینید."},
    // A launch while the program of an earlier run is still closing (its
    // exit hands the DNS back), shown before any window: it waits, and
    // gives up when that run has not ended within the exit's bound.
    {"launch_waits", "KAVRO is waiting to start",
     "KAVRO from before is still closing. It starts once that has ended (at most {seconds} seconds).",
     "KAVRO در انتظار شروع است",
     "KAVRO قبلی هنوز در حال بسته شدن است. پس از بسته شدن آن شروع می\u200cشود (حداکثر {seconds} ثانیه)."},
    {"launch_gave_up", "KAVRO did not start",
     "KAVRO from before was still closing after {seconds} seconds. Start KAVRO again once it has closed.",
     "KAVRO شروع نشد",
     "KAVRO قبلی پس از {seconds} ثانیه هنوز در حال بسته شدن بود. پس از بسته شدن آن، KAVRO را دوباره اجرا کنید."},
    // A launch while it runs for the same user where this launch cannot
    // bring its window forward (another session).
    {"launch_elsewhere", "KAVRO is already running",
     "KAVRO runs for you in another session, so it did not start here. Quit it there first.", "KAVRO در حال اجراست",
     "KAVRO برای شما در نشست دیگری در حال اجراست و اینجا شروع نشد. ابتدا آن را در آنجا ببندید."},
}};

constexpr Entry kFallback{"", "KAVRO", "{message}", "KAVRO", "{message}"};

struct HubName {
  std::string_view id;
  std::string_view en;
  std::string_view fa;
};

constexpr std::array<HubName, 4> kHubNames{{
    {"ovh", "France 1", "فرانسه ۱"},
    {"ovh2", "France 2", "فرانسه ۲"},
    {"hetzner", "Finland", "فنلاند"},
    {"turkey", "Turkey", "ترکیه"},
}};

std::string fill(std::string_view body, const Placeholder& placeholder) {
  const std::string pattern = "{" + placeholder.name + "}";
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = body.find(pattern, from)) != std::string_view::npos; from = at + pattern.size()) {
    out.append(body.substr(from, at - from));
    out += placeholder.value;
  }
  out.append(body.substr(from));
  return out;
}

}  // namespace

bool ui_is_persian(const SharedState& state) {
  return state.ui_lang.with([](const std::string& lang) { return lang == "fa"; });
}

NotificationText notification_text(bool persian, std::string_view key,
                                   const std::optional<Placeholder>& placeholder) {
  const Entry* entry = &kFallback;
  for (const auto& e : kTexts)
    if (e.key == key) entry = &e;
  const std::string_view body = persian ? entry->body_fa : entry->body_en;
  return NotificationText{std::string(persian ? entry->title_fa : entry->title_en),
                          placeholder ? fill(body, *placeholder) : std::string(body)};
}

NotificationText notification_text(const SharedState& state, std::string_view key,
                                   const std::optional<Placeholder>& placeholder) {
  return notification_text(ui_is_persian(state), key, placeholder);
}

std::string hub_display_name(const SharedState& state, std::string_view hub_id) {
  const bool persian = ui_is_persian(state);
  for (const auto& hub : kHubNames)
    if (hub.id == hub_id) return std::string(persian ? hub.fa : hub.en);
  return state.exit_hubs.with([&](const std::vector<ExitHub>& hubs) {
    for (const auto& hub : hubs)
      if (hub.id == hub_id) return hub.title;
    return std::string(hub_id);
  });
}

}  // namespace kavro
