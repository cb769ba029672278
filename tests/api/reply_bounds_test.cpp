// Replies of every shape under the body limit, and texts longer than any
// field holds: what the client builds and keeps of them.
#include <gtest/gtest.h>

#include <functional>

#include "api/account_endpoints.h"
#include "api/ip_endpoints.h"
#include "api/reply_readers.h"
#include "api/reply_texts.h"
#include "api/request_sender.h"
#include "api/sign_in_endpoints.h"
#include "helpers/api_support.h"
#include "platform/base/utf8_text.h"

namespace kavro::testing {
namespace {

using nlohmann::json;
using namespace reply_text;

// Every array, object, string, number, boolean and null in the value.
std::size_t values_in(const json& value) {
  std::size_t n = 1;
  if (value.is_structured())
    for (const auto& child : value) n += values_in(child);
  return n;
}

// Two-byte characters: a cut inside one would leave broken UTF-8.
std::string long_text(std::size_t characters) {
  std::string out;
  out.reserve(characters * 2);
  for (std::size_t i = 0; i < characters; ++i) out += "\xda\xa9";  // U+06A9
  return out;
}

class ReplyBoundsTest : public ::testing::Test {
 protected:
  std::unique_ptr<FakeService> service = start_fake_service();
  std::shared_ptr<HttpClient> client = [this] {
    // The program's body limit; four megabytes through TLS may take a while
    // on a loaded machine, which is not what these tests are about.
    HttpClientConfig config;
    config.max_body_bytes = 4 << 20;
    config.total_timeout = std::chrono::minutes(2);
    return test_client(service->base_url(), config);
  }();
  LogCapture logs;
};

// Shapes that each fill the body limit.  Whatever the status, the value
// built stays within the reply bounds (so within a few megabytes), and the
// cut is logged with the bound it met.
TEST_F(ReplyBoundsTest, EveryShapeIsBoundedWhileRead) {
  constexpr std::size_t kBody = (4 << 20) - 4096;
  auto fill = [&](std::string open, const std::string& item, std::string close) {
    std::string out = std::move(open);
    while (out.size() + item.size() + close.size() < kBody) out += item;
    if (out.back() == ',') out.pop_back();
    return out + close;
  };
  std::string deep;
  {
    // 63 levels, each as wide as a share of the body allows after the
    // level inside it.
    std::string numbers;
    while (numbers.size() < kBody / 64) numbers += "1,";
    numbers.pop_back();
    deep = std::string(63, '[') + "0";
    for (int i = 0; i < 63; ++i) deep += "," + numbers + "]";
  }
  std::string members = "{";
  for (int i = 0; members.size() < kBody - 32; ++i) members += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
  members += "}";
  struct Case {
    const char* name;
    std::string body;
    const char* cut;  // in the warn line
  };
  const Case cases[] = {
      {"nesting 63 levels deep", deep, "values nest deeper than 8 levels"},
      {"empty objects", fill("[", "{},", "]"), "a list holds more than 5000 entries"},
      {"an object of many members", members, "an object holds more than 256 members"},
      {"a string of megabytes", "{\"email\":\"" + std::string(kBody - 16, 'a') + "\"}",
       "a text runs over 16384 bytes"},
      {"many long strings", fill("[", "\"" + std::string(15000, 'b') + "\",", "]"),
       "its texts run over 1048576 bytes in all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.body.size(), 4u << 20);
    for (int status : {200, 409}) {
      service->on("GET", "/shape", ScriptedReply::json(status, c.body));
      const auto before = logs.matching(c.cut).size();
      auto out = run(send_api_request(client, api_request(*client, "GET", "/shape"), "GET /shape", std::nullopt));
      const json& value = out ? *out : out.error().body;
      ASSERT_EQ(out.has_value(), status == 200);
      EXPECT_FALSE(value.is_null());
      EXPECT_LE(values_in(value), kReplyBounds.most_values);
      EXPECT_LE(value.dump().size(), kReplyBounds.most_text_bytes + 16 * kReplyBounds.most_values);
      EXPECT_EQ(logs.matching(c.cut).size(), before + 1) << status;
    }
  }
}

// The service's error text: shown to the user cut to a sentence's length,
// written to the log cut shorter still, by whole characters.
TEST_F(ReplyBoundsTest, ErrorTextsFitTheirPlaces) {
  const std::string text = long_text(5000);
  for (const char* member : {"error", "code"}) {
    SCOPED_TRACE(member);
    service->on("GET", "/x", ScriptedReply::json(400, json{{member, text}}.dump()));
    auto out = run(send_api_request(client, api_request(*client, "GET", "/x"), "GET /x", std::nullopt));
    ASSERT_FALSE(out.has_value());
    auto lines = logs.matching("api GET /x -> 400 in ");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(" ms: " + long_text(kMostLoggedChars)), std::string::npos);
    EXPECT_EQ(lines.back().find(long_text(kMostLoggedChars + 1)), std::string::npos);
    if (std::string(member) == "error") {
      EXPECT_EQ(out.error().message, long_text(kMostMessageChars));
    }
  }
}

// Every text of GET /api/dns/ips that reaches the pages: a display text is
// cut to its field, an id or address longer than any is taken as missing.
TEST_F(ReplyBoundsTest, IpStatusTextsFitTheirFields) {
  const std::string big = long_text(50000);
  json reply = {
      {"client_ip", big},
      {"ips_locked", true},
      {"trial_expired_notice", big},
      {"plan_info", {{"plan_name", big}, {"remaining_formatted", big}}},
      {"exit_hub", big},
      {"exit_hubs",
       {{{"id", big}, {"title", "dropped"}},
        {{"id", "h1"}, {"title", big}, {"subtitle", big}, {"note", big}, {"quality", {{"level", big}}}}}},
      {"ips", {{{"ip_address", big}}, {{"ip_address", "198.51.100.2"}, {"label", big}}}},
      {"service_notices", {{{"kind", big}, {"path", big}, {"standin", big}, {"message", big}}}},
  };
  service->on("GET", "/api/dns/ips", ScriptedReply::json(200, reply.dump()));
  auto out = run(fetch_ip_status(client, "tok"));
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(out->client_ip, "");
  EXPECT_EQ(out->exit_hub, "");
  EXPECT_EQ(out->locked_notice, long_text(kMostMessageChars));
  ASSERT_TRUE(out->plan.has_value());
  EXPECT_EQ(out->plan->plan_name, long_text(kMostNameChars));
  EXPECT_EQ(out->plan->remaining_text, long_text(kMostNameChars));
  ASSERT_EQ(out->exit_hubs.size(), 1u);
  const ExitHub& hub = out->exit_hubs[0];
  EXPECT_EQ(hub.id, "h1");
  EXPECT_EQ(hub.title, long_text(kMostNameChars));
  EXPECT_EQ(hub.subtitle, long_text(kMostNoteChars));
  EXPECT_EQ(hub.note, long_text(kMostNoteChars));
  ASSERT_TRUE(hub.quality.has_value());
  EXPECT_EQ(hub.quality->level, long_text(kMostWordChars));
  ASSERT_EQ(out->ips.size(), 1u);
  EXPECT_EQ(out->ips[0].ip, "198.51.100.2");
  EXPECT_EQ(out->ips[0].label, long_text(kMostNameChars));
  ASSERT_EQ(out->notices.size(), 1u);
  EXPECT_EQ(out->notices[0], (ServiceNotice{long_text(kMostWordChars), long_text(kMostIdChars),
                                            long_text(kMostIdChars), long_text(kMostMessageChars)}));
}

// The other replies whose texts reach a page, the session or the log.
TEST_F(ReplyBoundsTest, SignInAndAccountTextsFitTheirFields) {
  const std::string big = long_text(50000);
  const std::string email = std::string(kMostEmailChars - 6, 'a') + "@b.com";

  // A session reply: an e-mail or phone longer than any is no label (the
  // caller falls back to what the user typed), a token that long no session.
  service->on("POST", "/api/auth/login",
              ScriptedReply::json(200, json{{"token", "t"}, {"user", {{"email", big}, {"is_new", true}}}}.dump()));
  auto login = run(post_login(client, "a@b.com", "pw"));
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(*login, (json{{"token", "t"}, {"user", {{"is_new", true}}}}));
  service->on("POST", "/api/auth/phone/verify",
              ScriptedReply::json(200, json{{"token", "t"}, {"user", {{"email", email}, {"phone", big}}}}.dump()));
  auto verify = run(post_phone_verify(client, "+1", "123"));
  ASSERT_TRUE(verify.has_value());
  EXPECT_EQ(*verify, (json{{"token", "t"}, {"user", {{"email", email}}}}));
  service->on("POST", "/api/auth/app-login/poll",
              ScriptedReply::json(200, json{{"token", std::string(kMostTokenChars + 1, 't')}}.dump()));
  auto poll = run(post_app_login_poll(client, "id", "secret"));
  ASSERT_TRUE(poll.has_value());
  EXPECT_EQ(*poll, json::object());

  // The exit-hub answer goes to the page: texts cut, lists and objects left
  // out, an id longer than any not taken; a refusal's body likewise.
  const json hub_reply = {{"exit_hub", big}, {"message", big}, {"warning", {{"a", big}}}, {"warning_en", 5}};
  service->on("POST", "/api/dns/exit-hub", ScriptedReply::json(200, hub_reply.dump()));
  auto hub = run(post_exit_hub(client, "tok", "de"));
  ASSERT_TRUE(hub.has_value());
  EXPECT_EQ(*hub, (json{{"message", long_text(kMostMessageChars)}, {"warning_en", 5}}));
  service->on("POST", "/api/dns/exit-hub",
              ScriptedReply::json(403, json{{"exit_hub", "nl"}, {"error", "no"}, {"extra", big}}.dump()));
  hub = run(post_exit_hub(client, "tok", "de"));
  ASSERT_FALSE(hub.has_value());
  EXPECT_EQ(hub.error().body, (json{{"exit_hub", "nl"}}));

  // The device-limit dialog's list and the address it names.
  service->on(
      "POST", "/api/dns/ips",
      ScriptedReply::json(
          409, json{{"current_ips",
                     {{{"ip_address", "198.51.100.2"}, {"label", big}, {"other", big}}, big, {{"ip_address", big}}}},
                    {"new_ip", big}}
                   .dump()));
  auto full = run(post_ip(client, "tok", "203.0.113.7", std::nullopt));
  ASSERT_TRUE(full.has_value());
  const auto& quota = std::get<PostQuotaFull>(*full);
  ASSERT_EQ(quota.current_ips.size(), 3u);
  EXPECT_EQ(quota.current_ips[0], (json{{"ip_address", "198.51.100.2"}, {"label", long_text(kMostNameChars)}}));
  EXPECT_EQ(quota.current_ips[1], long_text(kMostAddressChars));
  EXPECT_EQ(quota.current_ips[2], json::object());
  EXPECT_EQ(quota.last_ip, std::nullopt);
  EXPECT_EQ(quota.new_ip, "203.0.113.7");

  // Read from parsed replies.
  EXPECT_EQ(account_label(json{{"email", big}, {"phone", "+1"}}), "+1");
  EXPECT_EQ(account_label(json{{"email", email}}), email);
  const std::vector<std::string> hosts = {"x"};
  auto rank = read_rank(json{{"rank", 1}, {"referral_link", "https://x/" + big}}, hosts);
  ASSERT_TRUE(rank.has_value());
  EXPECT_EQ(rank->referral_link, "");
  auto start = read_app_login_start(json{{"id", "i"},
                                         {"secret", "s"},
                                         {"url", "https://x/" + big},
                                         {"code", big},
                                         {"expires_in", big},
                                         {"interval", {1, 2}}});
  EXPECT_FALSE(start.usable());
  EXPECT_EQ(start.code, "");
  EXPECT_EQ(start.expires_in, long_text(kMostWordChars));
  EXPECT_EQ(start.interval, 2);
}

}  // namespace
}  // namespace kavro::testing
