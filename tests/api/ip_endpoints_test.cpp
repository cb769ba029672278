#include <gtest/gtest.h>

#include "api/ip_endpoints.h"
#include "helpers/api_support.h"
#include "helpers/log_capture.h"

namespace kavro::testing {
namespace {

using nlohmann::json;

IpStatusReply read(const std::string& text) { return read_ip_status(json::parse(text)); }

TEST(ReadIpStatus, EmptyOrNonObjectRepliesGiveDefaults) {
  for (const json& reply : {json(nullptr), json::array(), json("x"), json::object()}) {
    EXPECT_EQ(read_ip_status(reply), IpStatusReply{}) << reply.dump();
  }
}

TEST(ReadIpStatus, FullReply) {
  auto r = read(R"({
    "client_ip": "203.0.113.7",
    "client_ip_status": {"is_owned_by_you": false, "is_permanent": true, "added_by_another_user": true},
    "ips_locked": true, "trial_expired_notice": "Your trial ended.",
    "plan_info": {"is_paid": true, "is_trial": false, "is_expired": false, "remaining_days": 12,
                  "plan_name": "Pro", "remaining_formatted": "12 days"},
    "exit_hub": "de", "exit_hub_can_switch": true,
    "exit_hubs": [
      {"id": "de", "title": "Germany", "subtitle": "Frankfurt", "note": "n", "paid_only": true, "best": true,
       "quality": {"level": "good", "loss_1h": 0, "loss_24h": 1.5, "rtt_ms": 40}},
      {"title": "no id"}, {"id": ""}, "text",
      {"id": "nl", "quality": null}
    ],
    "ips": [{"ip_address": "203.0.113.7", "label": "Desktop Client", "is_current": true, "is_expired": false,
             "is_locked": true, "remaining_seconds": -5}, {"label": "no address"}],
    "max_allowed": 3,
    "service_notices": [{"kind": "route", "path": "/x", "standin": "y", "message": "Slow route"},
                        {"kind": "empty"}, {"message": ""}]
  })");
  EXPECT_EQ(r.client_ip, "203.0.113.7");
  EXPECT_FALSE(r.client_ip_status.is_owned_by_you);
  EXPECT_TRUE(r.client_ip_status.is_permanent);
  EXPECT_TRUE(r.client_ip_status.added_by_another_user);
  EXPECT_EQ(r.locked_notice, "Your trial ended.");
  ASSERT_TRUE(r.plan.has_value());
  EXPECT_EQ(*r.plan, (PlanInfo{true, false, false, 12, "Pro", "12 days"}));
  EXPECT_EQ(r.exit_hub, "de");
  EXPECT_TRUE(r.exit_hub_can_switch);
  ASSERT_EQ(r.exit_hubs.size(), 2u);
  EXPECT_EQ(r.exit_hubs[0],
            (ExitHub{"de", "Germany", "Frankfurt", "n", true, HubQuality{"good", 0.0, 1.5, 40u}, true}));
  EXPECT_EQ(r.exit_hubs[1].id, "nl");
  EXPECT_FALSE(r.exit_hubs[1].quality.has_value());
  ASSERT_EQ(r.ips.size(), 1u);
  EXPECT_EQ(r.ips[0], (IpEntry{"203.0.113.7", "Desktop Client", true, false, true, -5}));
  EXPECT_EQ(r.max_allowed, 3u);
  ASSERT_EQ(r.notices.size(), 1u);
  EXPECT_EQ(r.notices[0], (ServiceNotice{"route", "/x", "y", "Slow route"}));
}

TEST(ReadIpStatus, MemberRules) {
  // client_ip only at the top level.
  EXPECT_EQ(read(R"({"client_ip_status": {"client_ip": "1.2.3.4"}})").client_ip, "");
  // Owned wins over another account's.
  auto owned = read(R"({"client_ip_status": {"is_owned_by_you": true, "added_by_another_user": true}})");
  EXPECT_TRUE(owned.client_ip_status.is_owned_by_you);
  EXPECT_FALSE(owned.client_ip_status.added_by_another_user);
  // The locked notice needs both the flag and a non-empty text.
  struct Lock {
    const char* reply;
    bool notice;
  };
  for (const Lock& c :
       {Lock{R"({"ips_locked": true})", false}, Lock{R"({"ips_locked": true, "trial_expired_notice": ""})", false},
        Lock{R"({"ips_locked": false, "trial_expired_notice": "x"})", false},
        Lock{R"({"ips_locked": "true", "trial_expired_notice": "x"})", false},
        Lock{R"({"ips_locked": true, "trial_expired_notice": "x"})", true}})
    EXPECT_EQ(read(c.reply).locked_notice.has_value(), c.notice) << c.reply;
  // Plan: an empty object is a plan of defaults, null is none.
  EXPECT_EQ(read(R"({"plan_info": {}})").plan, PlanInfo{});
  EXPECT_FALSE(read(R"({"plan_info": null})").plan.has_value());
  EXPECT_FALSE(read(R"({"plan_info": "Pro"})").plan.has_value());
}

TEST(ReadIpStatus, NumberRules) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> days;
    std::uint32_t max_allowed;
    std::optional<std::uint32_t> rtt;
    std::optional<double> loss;
  };
  const Case cases[] = {
      {"3", 3, 3, 3u, 3.0},
      {"-2", -2, 0, std::nullopt, -2.0},
      {"2.5", std::nullopt, 0, std::nullopt, 2.5},
      {"2.0", std::nullopt, 0, std::nullopt, 2.0},
      {"1e2", std::nullopt, 0, std::nullopt, 100.0},
      {"\"3\"", std::nullopt, 0, std::nullopt, std::nullopt},
      {"null", std::nullopt, 0, std::nullopt, std::nullopt},
      {"0", 0, 0, 0u, 0.0},
      {"4294967297", 4294967297, 1, 1u, 4294967297.0},
  };
  for (const auto& c : cases) {
    std::string v = c.value;
    auto r = read(R"({"plan_info": {"remaining_days": )" + v + R"(}, "max_allowed": )" + v +
                  R"(, "exit_hubs": [{"id": "a", "quality": {"rtt_ms": )" + v + R"(, "loss_1h": )" + v + "}}]}");
    EXPECT_EQ(r.plan->remaining_days, c.days) << v;
    EXPECT_EQ(r.max_allowed, c.max_allowed) << v;
    EXPECT_EQ(r.exit_hubs.at(0).quality->rtt_ms, c.rtt) << v;
    EXPECT_EQ(r.exit_hubs.at(0).quality->loss_1h, c.loss) << v;
  }
}

TEST(AccountLabel, Choices) {
  struct Case {
    const char* user;
    std::optional<std::string> label;
  };
  const Case cases[] = {
      {R"({"email": "a@b.com", "phone": "+100"})", "a@b.com"},
      {R"({"email": "98912@phone.invalid", "phone": "+98912"})", "+98912"},
      {R"({"email": "X@PHONE.INVALID", "phone": "+1"})", "X@PHONE.INVALID"},
      {R"({"email": "", "phone": ""})", std::nullopt},
      {R"({"email": "a@x.invalid"})", std::nullopt},
      {R"({"phone": "+1"})", "+1"},
      {R"({"email": 5, "phone": "+2"})", "+2"},
      {R"(null)", std::nullopt},
      {R"("a@b.com")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(account_label(json::parse(c.user)), c.label) << c.user;
}

class PostIpTest : public ::testing::Test {
 protected:
  std::unique_ptr<FakeService> service = start_fake_service();
  std::shared_ptr<HttpClient> client = test_client(service->base_url());
};

// A reply as wide as the body limit allows: each list keeps its first
// entries, as many as its use needs, and the cut is logged.
TEST_F(PostIpTest, WideListsKeepTheirFirstEntries) {
  LogCapture logs;
  json reply = {{"client_ip", "203.0.113.7"},
                {"exit_hubs", json::array()},
                {"ips", json::array()},
                {"service_notices", json::array()}};
  for (int i = 0; i < 60000; ++i) reply["exit_hubs"].push_back({{"id", "h" + std::to_string(i)}, {"title", "Hub"}});
  for (int i = 0; i < 5000; ++i) reply["ips"].push_back({{"ip_address", "198.18." + std::to_string(i) + ".1"}});
  for (int i = 0; i < 5000; ++i) reply["service_notices"].push_back({{"message", "Notice " + std::to_string(i)}});
  const std::string body = reply.dump();
  ASSERT_LT(body.size(), 4u << 20);
  service->on("GET", "/api/dns/ips", ScriptedReply::json(200, body));
  // Four megabytes through TLS can take longer than the fixture's 3 s
  // under a sanitizer on a busy machine; the time limit is not what this
  // test is about.
  HttpClientConfig patient;
  patient.total_timeout = std::chrono::minutes(2);
  auto wide_client = test_client(service->base_url(), patient);
  auto out = run(fetch_ip_status(wide_client, "tok"));
  ASSERT_TRUE(out.has_value()) << out.error().message;
  ASSERT_EQ(out->exit_hubs.size(), 100u);
  EXPECT_EQ(out->exit_hubs.front().id, "h0");
  EXPECT_EQ(out->exit_hubs.back().id, "h99");
  ASSERT_EQ(out->ips.size(), 100u);
  EXPECT_EQ(out->ips.back().ip, "198.18.99.1");
  ASSERT_EQ(out->notices.size(), 20u);
  EXPECT_EQ(out->notices.back().message, "Notice 19");
  EXPECT_EQ(logs.matching("entries in exit_hubs; only the first 100 are kept").size(), 1u);
  EXPECT_EQ(logs.matching("entries in ips; only the first 100 are kept").size(), 1u);
  EXPECT_EQ(logs.matching("entries in service_notices; only the first 20 are kept").size(), 1u);
}

TEST_F(PostIpTest, BodyAndRegistered) {
  service->on("POST", "/api/dns/ips", ScriptedReply::json(201, "not json"));
  auto out = run(post_ip(client, "tok", "203.0.113.9", std::nullopt));
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(std::holds_alternative<Registered>(*out));
  out = run(post_ip(client, "tok", "203.0.113.9", "198.51.100.1"));
  ASSERT_TRUE(out.has_value());
  auto reqs = service->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, R"({"ip":"203.0.113.9","label":"Desktop Client"})");
  EXPECT_EQ(reqs[1].body, R"({"ip":"203.0.113.9","label":"Desktop Client","replace_ip":"198.51.100.1"})");
  EXPECT_EQ(reqs[1].header("authorization"), "Bearer tok");
}

TEST_F(PostIpTest, QuotaFullAndErrors) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    bool quota_full;
    std::vector<json> current_ips;
    std::string new_ip;
    std::string message;
  };
  const Case cases[] = {
      {"409 full",
       409,
       R"({"error":"Limit reached","current_ips":[{"ip_address":"1.1.1.1","label":"a"},"odd"],"new_ip":"9.9.9.9"})",
       true,
       {json{{"ip_address", "1.1.1.1"}, {"label", "a"}}, json("odd")},
       "9.9.9.9",
       "Limit reached"},
      {"409 bare", 409, R"({"current_ips":{"x":1},"new_ip":5})", true, {}, "203.0.113.9", "Server error (HTTP 409)"},
      {"409 not json", 409, "busy", true, {}, "203.0.113.9", "Server error (HTTP 409)"},
      {"403", 403, R"({"error":"Locked"})", false, {}, "", "Locked"},
  };
  for (const auto& c : cases) {
    service->on("POST", "/api/dns/ips", ScriptedReply::json(c.status, c.body));
    auto out = run(post_ip(client, "tok", "203.0.113.9", std::nullopt));
    if (!c.quota_full) {
      ASSERT_FALSE(out.has_value()) << c.name;
      EXPECT_EQ(out.error().status, c.status);
      EXPECT_EQ(out.error().message, c.message);
      continue;
    }
    ASSERT_TRUE(out.has_value()) << c.name;
    auto* full = std::get_if<PostQuotaFull>(&*out);
    ASSERT_NE(full, nullptr) << c.name;
    EXPECT_EQ(full->current_ips, c.current_ips) << c.name;
    EXPECT_EQ(full->new_ip, c.new_ip) << c.name;
    EXPECT_EQ(full->message, c.message) << c.name;
  }
}

TEST_F(PostIpTest, FetchReadsTheReplyAndPassesErrorsOn) {
  service->on("GET", "/api/dns/ips",
              {ScriptedReply::json(200, R"({"client_ip":"203.0.113.7","max_allowed":2})"),
               ScriptedReply::json(401, R"({"error":"no"})")});
  auto first = run(fetch_ip_status(client, "tok"));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->client_ip, "203.0.113.7");
  EXPECT_EQ(first->max_allowed, 2u);
  auto rejected = run(fetch_ip_status(client, "tok"));
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(rejected.error().status, 401);
  EXPECT_EQ(service->requests().at(0).target, "/api/dns/ips");
  EXPECT_EQ(service->requests().at(0).header("authorization"), "Bearer tok");
}

// A success that holds no JSON object says so; it is no verdict on the
// address (no status) and the service was reached.
TEST_F(PostIpTest, FetchOfASuccessWithoutAnObjectSaysSo) {
  ScriptedReply html = ScriptedReply::json(200, "<html><body>Maintenance</body></html>");
  html.headers = {{"Content-Type", "text/html"}};
  for (const ScriptedReply& reply :
       {ScriptedReply::json(200, ""), ScriptedReply::json(204, ""), html,
        ScriptedReply::json(200, R"([{"client_ip":"203.0.113.7"}])"), ScriptedReply::json(200, "\"203.0.113.7\"")}) {
    SCOPED_TRACE(reply.body);
    service->on("GET", "/api/dns/ips", reply);
    auto out = run(fetch_ip_status(client, "tok"));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message, kNoIpStatus);
    EXPECT_FALSE(out.error().status.has_value());
    EXPECT_FALSE(out.error().unreachable);
  }
}

}  // namespace
}  // namespace kavro::testing
