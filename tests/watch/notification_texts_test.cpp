/*
 * Checks the notification texts, byte for byte, for each key in both languages.
 * `notification_text(persian, key[, placeholder])` returns a title and a body. A key outside the
 * table falls back to a fixed title with `{message}` as the body. The state-based overloads read
 * the language from `ui_lang` on every call, and `hub_display_name` resolves a hub id in three
 * steps: a fixed name for the four known ids, then the first title listed in `exit_hubs`, then the
 * id itself.
 */
#include <gtest/gtest.h>

#include "helpers/api_support.h"
#include "watch/notification_texts.h"

namespace kavro::testing {
namespace {

// Every text of the table, written out again here.  \u200c is the
// zero-width non-joiner, \u066a the Arabic percent sign.
struct TextCase {
  // Keys match exactly and are case-sensitive: "Test" and the empty key fall through to the
  // generic text at the end of the table.
  const char* key;
  // True selects the Persian text; false selects the English one.
  bool persian;
  const char* title;
  // Bodies can still hold `{name}` tokens, because this table reads the texts with no placeholder
  // applied.
  const char* body;
};

// The table is meant to list every key once per language, so adding a text means adding two rows
// here. The last four rows cover keys outside the table, which get the generic title and the bare
// `{message}` body in both languages.
const TextCase kTable[] = {
    {"welcome", false, "KAVRO notifications are on",
     "You will hear about a new version, your plan, your traffic and an unstable route."},
    {"welcome", true, "اعلان\u200cهای KAVRO روشن است",
     "از نسخه جدید، پایان اشتراک، سقف ترافیک و ناپایداری مسیر باخبر می\u200cشوید."},
    {"test", false, "KAVRO test notification", "Notifications are working."},
    {"test", true, "اعلان آزمایشی KAVRO", "اعلان\u200cها کار می\u200cکنند."},
    {"ip_refused", false, "IP not registered", "{message}"},
    {"ip_refused", true, "آی\u200cپی ثبت نشد", "{message}"},
    {"quota_full", false, "Device limit reached",
     "Your new IP {ip} was not registered. Replace a device in the app."},
    {"quota_full", true, "سقف دستگاه\u200cها پر است",
     "آی\u200cپی جدید {ip} ثبت نشد. یکی از دستگاه\u200cها را در برنامه جایگزین کنید."},
    {"path_down", false, "Connection unstable", "The {hub} route is not answering through the relay."},
    {"path_down", true, "اتصال ناپایدار", "مسیر {hub} از طریق رله پاسخ نمی\u200cدهد."},
    {"path_back", false, "Connection restored", "The {hub} route is answering again."},
    {"path_back", true, "اتصال برقرار شد", "مسیر {hub} دوباره پاسخ می\u200cدهد."},
    {"bw_blocked", false, "Traffic limit reached", "This period's traffic is used up, so your IPs are blocked."},
    {"bw_blocked", true, "ترافیک تمام شد", "سقف ترافیک این دوره پر شد و آی\u200cپی\u200cهای شما مسدود شدند."},
    {"bw_high", false, "Traffic almost used up", "{percent}% of this period's traffic is used."},
    {"bw_high", true, "ترافیک رو به پایان", "{percent}\u066a ترافیک این دوره مصرف شده است."},
    {"plan_expired", false, "Your plan has ended", "Your KAVRO plan has expired. Renew in the web panel."},
    {"plan_expired", true, "اشتراک تمام شد", "اشتراک شما به پایان رسید. در پنل وب تمدید کنید."},
    {"plan_left", false, "Your plan ends soon", "{days} day(s) left on your plan. Renew in the web panel."},
    {"plan_left", true, "اشتراک رو به پایان", "{days} روز از اشتراک شما مانده است. در پنل وب تمدید کنید."},
    {"update", false, "KAVRO update available", "Version {version} is ready. Open the app to get it."},
    {"update", true, "نسخه جدید KAVRO", "نسخه {version} آماده است. برای دریافت، برنامه را باز کنید."},
    {"notices_more", false, "More route notices",
     "{count} more route notices came at once. See them all in the app."},
    {"notices_more", true, "اعلان\u200cهای دیگر مسیر",
     "{count} اعلان دیگر هم\u200cزمان رسید. همه را در برنامه ببینید."},
    {"launch_waits", false, "KAVRO is waiting to start",
     "KAVRO from before is still closing. It starts once that has ended (at most {seconds} seconds)."},
    {"launch_waits", true, "KAVRO در انتظار شروع است",
     "KAVRO قبلی هنوز در حال بسته شدن است. پس از بسته شدن آن شروع می\u200cشود (حداکثر {seconds} ثانیه)."},
    {"launch_gave_up", false, "KAVRO did not start",
     "KAVRO from before was still closing after {seconds} seconds. Start KAVRO again once it has closed."},
    {"launch_gave_up", true, "KAVRO شروع نشد",
     "KAVRO قبلی پس از {seconds} ثانیه هنوز در حال بسته شدن بود. پس از بسته شدن آن، KAVRO را دوباره اجرا کنید."},
    {"launch_elsewhere", false, "KAVRO is already running",
     "KAVRO runs for you in another session, so it did not start here. Quit it there first."},
    {"launch_elsewhere", true, "KAVRO در حال اجراست",
     "KAVRO برای شما در نشست دیگری در حال اجراست و اینجا شروع نشد. ابتدا آن را در آنجا ببندید."},
    // Keys outside the table, in both languages.
    {"nope", false, "KAVRO", "{message}"},
    {"nope", true, "KAVRO", "{message}"},
    {"Test", false, "KAVRO", "{message}"},
    {"", true, "KAVRO", "{message}"},
};

// The streamed key and the "fa"/"en" tag name the failing row, since all rows share one test.
TEST(NotificationTexts, EveryTextByteForByte) {
  for (const auto& c : kTable) {
    // No placeholder is passed, so each `{name}` token must come back untouched.
    const auto text = notification_text(c.persian, c.key);
    EXPECT_EQ(text.title, c.title) << c.key << (c.persian ? " fa" : " en");
    EXPECT_EQ(text.body, c.body) << c.key << (c.persian ? " fa" : " en");
  }
}

// A placeholder replaces its named token in the body only. Each title below is left as it is.
TEST(NotificationTexts, Placeholders) {
  struct Case {
    const char* key;
    bool persian;
    // Every case sets a placeholder; the optional type matches the parameter of
    // `notification_text`.
    std::optional<Placeholder> placeholder;
    std::string title;
    std::string body;
  };
  // The markup and the ampersand show that the value goes in verbatim, with no escaping.
  const std::string refusal = "Trial over: renew <b>now</b> & come back";
  const Case cases[] = {
      {"plan_left", false, Placeholder{"days", "2"}, "Your plan ends soon",
       "2 day(s) left on your plan. Renew in the web panel."},
      {"plan_left", true, Placeholder{"days", "2"}, "اشتراک رو به پایان",
       "2 روز از اشتراک شما مانده است. در پنل وب تمدید کنید."},
      {"ip_refused", false, Placeholder{"message", refusal}, "IP not registered", refusal},
      // A name the body does not hold changes nothing.
      {"plan_left", false, Placeholder{"percent", "9"}, "Your plan ends soon",
       "{days} day(s) left on your plan. Renew in the web panel."},
      // Outside the table: the message is the body.
      {"nope", false, Placeholder{"message", "some text"}, "KAVRO", "some text"},
      // The value is put in as it is and not scanned again.
      {"ip_refused", false, Placeholder{"message", "{message}{message}"}, "IP not registered", "{message}{message}"},
      {"bw_high", true, Placeholder{"percent", "91"}, "ترافیک رو به پایان", "91\u066a ترافیک این دوره مصرف شده است."},
  };
  // Each case passes the placeholder as the third argument, the same overload the table test calls
  // without one.
  for (const auto& c : cases) {
    const auto text = notification_text(c.persian, c.key, c.placeholder);
    EXPECT_EQ(text.title, c.title) << c.key;
    EXPECT_EQ(text.body, c.body) << c.key;
  }
}

// Each test gets a fresh state, so a `ui_lang` or hub list set in one test never reaches another.
class StateTexts : public ::testing::Test {
 protected:
  std::shared_ptr<SharedState> state = make_state(nullptr, std::nullopt);
};

// Only the exact string "fa" selects Persian. Upper case, a blank on either side, a region suffix
// and the empty string all give English.
TEST_F(StateTexts, LanguageFollowsUiLang) {
  struct Case {
    const char* ui_lang;
    bool persian;
  };
  const Case cases[] = {{"fa", true},   {"en", false},  {"", false},     {"FA", false},
                        {"fa ", false}, {" fa", false}, {"fa-IR", false}};
  for (const auto& c : cases) {
    // Setting `ui_lang` between calls shows the language is read from the state each time, not
    // cached.
    state->ui_lang.set(c.ui_lang);
    EXPECT_EQ(ui_is_persian(*state), c.persian) << '"' << c.ui_lang << '"';
    EXPECT_EQ(notification_text(*state, "test").title, c.persian ? "اعلان آزمایشی KAVRO" : "KAVRO test notification")
        << '"' << c.ui_lang << '"';
  }
}

// `de` and `de_again` share the id "de-1", so the lookup must pick the first listed entry
// ("Germany") over the later "Second". `blank` never gets a title, so its title stays empty.
TEST_F(StateTexts, HubNames) {
  ExitHub ovh;
  ovh.id = "ovh";
  ovh.title = "OVH Paris";
  ExitHub de;
  de.id = "de-1";
  de.title = "Germany";
  ExitHub de_again = de;
  de_again.title = "Second";
  ExitHub blank;
  blank.id = "blank";
  // The order of this list decides which duplicate wins.
  state->exit_hubs.set({ovh, de, de_again, blank});

  struct Case {
    const char* id;
    const char* en;
    const char* fa;
  };
  const Case cases[] = {
      // The four known hubs by their own names, whatever the service calls them.
      {"ovh", "France 1", "فرانسه ۱"},
      {"ovh2", "France 2", "فرانسه ۲"},
      {"hetzner", "Finland", "فنلاند"},
      {"turkey", "Turkey", "ترکیه"},
      // Others by the first listed title, in both languages, even an empty one.
      {"de-1", "Germany", "Germany"},
      {"blank", "", ""},
      // Unlisted: the id itself; ids compare exactly.
      {"mars", "mars", "mars"},
      {"OVH", "OVH", "OVH"},
  };
  // Every id is checked in English and then in Persian. Only the four fixed ids change with the
  // language; listed titles and bare ids are the same in both.
  for (const auto& c : cases) {
    state->ui_lang.set("en");
    EXPECT_EQ(hub_display_name(*state, c.id), c.en) << c.id;
    state->ui_lang.set("fa");
    EXPECT_EQ(hub_display_name(*state, c.id), c.fa) << c.id;
  }
}

}  // namespace
}  // namespace kavro::testing
