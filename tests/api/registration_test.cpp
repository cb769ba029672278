/*
 * Tests register_public_ip against a scripted fake service. The service's GET of /api/dns/ips
 * reports the client's address, its status, the plan and the address limit. From that the
 * registration refuses, allows without posting, or POSTs a registration, and on a 409 it may POST
 * again with replace_ip. Each test scripts replies with service->on before calling check(), then
 * inspects the returned outcome, the fields written to SharedState (plan, max_ips, public_ip,
 * ip_synced), the recorded requests and the captured log lines.
 */
#include <gtest/gtest.h>

#include <future>

#include "api/registration.h"
#include "helpers/api_support.h"

namespace kavro::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string ips_reply(const std::string& ip, const std::string& status_members, const std::string& extra = "") {
  return R"({"client_ip":")" + ip + R"(","client_ip_status":{)" + status_members +
         R"(},"plan_info":{"plan_name":"Pro"},"max_allowed":2)" + extra + "}";
}

// Members initialise in declaration order, which matters: client needs the service's base URL, and
// state needs the client.
class RegistrationTest : public ::testing::Test {
 protected:
  std::unique_ptr<FakeService> service = start_fake_service();
  std::shared_ptr<HttpClient> client = test_client(service->base_url());
  std::shared_ptr<SharedState> state = make_state(client);
  LogCapture logs;

  ApiResult<AllowOutcome> check() { return run(register_public_ip(state)); }
  std::size_t posts() const {
    std::size_t n = 0;
    // Each POST adds one, counting every request recorded since the service started or since its
    // last clear_requests.
    for (const auto& r : service->requests()) n += r.method == "POST";
    return n;
  }
};

TEST_F(RegistrationTest, SignedOutSendsNothing) {
  // A state made with no token is signed out: the error has no HTTP status and the service
  // receives no request at all.
  auto signed_out = make_state(client, std::nullopt);
  auto out = run(register_public_ip(signed_out));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message, "Please sign in with your KAVRO panel account first.");
  EXPECT_FALSE(out.error().status.has_value());
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(RegistrationTest, RefusedAddressesAreStoredButNotRegistered) {
  struct Case {
    std::string ip;
    std::string status;
    const char* message;
  };
  const Case cases[] = {
      {"", "", kNoPublicIpv4},         {"2001:db8::7", R"("is_owned_by_you":true)", kNoPublicIpv4},
      {"01.2.3.4", "", kNoPublicIpv4}, {"10.0.0.1", R"("is_owned_by_you":true)", kBehindVpn},
      {"100.64.0.1", "", kBehindVpn},
  };
  for (const auto& c : cases) {
    service->on("GET", "/api/dns/ips", ScriptedReply::json(200, ips_reply(c.ip, c.status)));
    auto out = check();
    ASSERT_FALSE(out.has_value()) << c.ip;
    EXPECT_EQ(out.error().message, c.message) << c.ip;
    EXPECT_FALSE(out.error().status.has_value()) << c.ip;
    // Plan and limit are stored from the reply even when the address is refused, and a non-empty
    // address is stored as well.
    EXPECT_EQ(state->plan.get()->plan_name, "Pro");
    EXPECT_EQ(state->max_ips.get(), 2u);
    if (!c.ip.empty()) {
      EXPECT_EQ(state->public_ip.get(), c.ip);
    }
  }
  EXPECT_EQ(posts(), 0u);
  EXPECT_EQ(
      logs.matching(
              R"(allow check: ip="01.2.3.4" owned=false permanent=false open_for_other_account=false locked=false)")
          .size(),
      1u);
}

TEST_F(RegistrationTest, KnownAddressesAreAllowedWithoutRegistering) {
  struct Case {
    std::string status;
    std::string extra;
  };
  // Each of the owned, permanent and added-by-another-user flags allows the address with no POST.
  const Case cases[] = {
      {R"("is_owned_by_you":true)", ""},
      {R"("is_permanent":true)", ""},
      {R"("added_by_another_user":true)", ""},
      // A locked list does not matter for an address of the account's own.
      {R"("is_owned_by_you":true)", R"(,"ips_locked":true,"trial_expired_notice":"Trial over")"},
  };
  for (const auto& c : cases) {
    service->on("GET", "/api/dns/ips", ScriptedReply::json(200, ips_reply("203.0.113.7", c.status, c.extra)));
    auto out = check();
    ASSERT_TRUE(out.has_value()) << c.status;
    ASSERT_TRUE(std::holds_alternative<Allowed>(*out));
    EXPECT_FALSE(std::get<Allowed>(*out).replaced_ip.has_value());
    EXPECT_TRUE(state->ip_synced.get());
  }
  EXPECT_EQ(posts(), 0u);
  // Only the is_permanent case logs permanent=true with owned=false for this address, and it does
  // so at DEBUG level.
  auto lines = logs.matching(R"(allow check: ip="203.0.113.7" owned=false permanent=true)");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[DEBUG][desktop_lib]"), std::string::npos);
}

TEST_F(RegistrationTest, LockedListRefusesANewAddress) {
  // The GET itself answers 200, so the 403, the trial notice used as the message and the null body
  // all come from the registration code, logged at INFO.
  service->on("GET", "/api/dns/ips",
              ScriptedReply::json(
                  200, ips_reply("203.0.113.7", "", R"(,"ips_locked":true,"trial_expired_notice":"Trial over")")));
  auto out = check();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message, "Trial over");
  EXPECT_EQ(out.error().status, 403);
  EXPECT_TRUE(out.error().body.is_null());
  EXPECT_EQ(posts(), 0u);
  auto lines = logs.matching("locked=true");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[INFO][desktop_lib]"), std::string::npos);
}

TEST_F(RegistrationTest, NewAddressIsRegistered) {
  service->on("GET", "/api/dns/ips", ScriptedReply::json(200, ips_reply("203.0.113.7", "")));
  // The POST's reply body is empty JSON; the check relies on the exact key order of the posted
  // body.
  service->on("POST", "/api/dns/ips", ScriptedReply::json(200, "{}"));
  auto out = check();
  ASSERT_TRUE(out.has_value());
  EXPECT_FALSE(std::get<Allowed>(*out).replaced_ip.has_value());
  EXPECT_TRUE(state->ip_synced.get());
  EXPECT_EQ(service->requests().back().body, R"({"ip":"203.0.113.7","label":"Desktop Client"})");
  EXPECT_EQ(logs.matching("allow: 203.0.113.7 registered on the relays").size(), 1u);
}

TEST_F(RegistrationTest, DeviceLimit) {
  const std::string full409 =
      R"({"error":"Limit","current_ips":[{"ip_address":"198.51.100.1"},{"ip_address":"198.51.100.2"}],"new_ip":"203.0.113.7"})";
  const std::string other409 = R"({"error":"Again","current_ips":[],"new_ip":"x"})";
  // More addresses than any plan allows: the page gets the first ones, and
  // an automatic replacement still gives up the last one listed.
  json many = json::array();
  for (int i = 0; i < 999; ++i)
    many.push_back({{"ip_address", "198.18." + std::to_string(i / 250) + "." + std::to_string(i % 250)}});
  many.push_back({{"ip_address", "198.51.100.2"}});
  const std::string wide409 = json{{"error", "Limit"}, {"current_ips", many}, {"new_ip", "203.0.113.7"}}.dump();
  struct Case {
    const char* name;
    bool auto_replace;
    std::string first;  // body of the first 409
    std::vector<ScriptedReply> post_replies;
    std::size_t posts;
    std::optional<std::string> replaced;  // Allowed with it, else QuotaFull
    std::string log_line;
  };
  // "last is text" ends with a bare string and "last lacks address" with an object without
  // ip_address, so neither replaces and each makes one POST.
  const Case cases[] = {
      {"no auto-replace",
       false,
       full409,
       {ScriptedReply::json(409, full409)},
       1,
       std::nullopt,
       "allow: device limit reached (2 registered), auto-replace=false"},
      {"auto-replace",
       true,
       full409,
       {ScriptedReply::json(409, full409), ScriptedReply::json(200, "{}")},
       2,
       "198.51.100.2",
       "allow: 203.0.113.7 replaced 198.51.100.2"},
      {"full twice",
       true,
       full409,
       {ScriptedReply::json(409, full409), ScriptedReply::json(409, other409)},
       2,
       std::nullopt,
       "allow: device limit reached (2 registered), auto-replace=true"},
      {"last is text",
       true,
       R"({"current_ips":[{"ip_address":"1.1.1.1"},"198.51.100.2"]})",
       {ScriptedReply::json(409, R"({"current_ips":[{"ip_address":"1.1.1.1"},"198.51.100.2"]})")},
       1,
       std::nullopt,
       "allow: device limit reached (2 registered), auto-replace=true"},
      {"a wide list",
       false,
       wide409,
       {ScriptedReply::json(409, wide409)},
       1,
       std::nullopt,
       "allow: device limit reached (1000 registered), auto-replace=false"},
      {"a wide list, auto-replace",
       true,
       wide409,
       {ScriptedReply::json(409, wide409), ScriptedReply::json(200, "{}")},
       2,
       "198.51.100.2",
       "allow: 203.0.113.7 replaced 198.51.100.2"},
      {"last lacks address",
       true,
       R"({"current_ips":[{"label":"x"}]})",
       {ScriptedReply::json(409, R"({"current_ips":[{"label":"x"}]})")},
       1,
       std::nullopt,
       "auto-replace=true"},
  };
  for (const auto& c : cases) {
    // Requests are cleared so posts() counts only this case, and ip_synced is reset because an
    // earlier case may have set it.
    service->clear_requests();
    state->auto_replace_ip.set(c.auto_replace);
    state->ip_synced.set(false);
    service->on("GET", "/api/dns/ips", ScriptedReply::json(200, ips_reply("203.0.113.7", "")));
    service->on("POST", "/api/dns/ips", c.post_replies);
    // Captured logs build up across cases and several cases share a line, so the check compares
    // growth by one.
    auto before = logs.matching(c.log_line).size();
    auto out = check();
    ASSERT_TRUE(out.has_value()) << c.name;
    EXPECT_EQ(posts(), c.posts) << c.name;
    EXPECT_EQ(logs.matching(c.log_line).size(), before + 1) << c.name;
    if (c.replaced) {
      ASSERT_TRUE(std::holds_alternative<Allowed>(*out)) << c.name;
      EXPECT_EQ(std::get<Allowed>(*out).replaced_ip, c.replaced);
      // The replacing POST adds replace_ip after the usual ip and label.
      EXPECT_EQ(service->requests().back().body,
                R"({"ip":"203.0.113.7","label":"Desktop Client","replace_ip":"198.51.100.2"})");
      EXPECT_TRUE(state->ip_synced.get());
    } else {
      ASSERT_TRUE(std::holds_alternative<QuotaFull>(*out)) << c.name;
      const auto& full = std::get<QuotaFull>(*out);
      auto first = json::parse(c.first);
      json listed = first["current_ips"];
      // The expected page keeps the first 100 entries, so the wide list's QuotaFull omits its last
      // 900.
      if (listed.size() > 100) listed.erase(listed.begin() + 100, listed.end());
      EXPECT_EQ(json(full.current_ips), listed) << c.name;
      // The "last is text" and "last lacks address" bodies have no new_ip, so the expected value
      // falls back to the client's address.
      EXPECT_EQ(full.new_ip, first.value("new_ip", "203.0.113.7")) << c.name;
      EXPECT_FALSE(state->ip_synced.get());
    }
  }
}

TEST_F(RegistrationTest, ServiceErrorsComeBackUnchanged) {
  // A failing status request passes through with its HTTP status and the body's error text as the
  // message.
  service->on("GET", "/api/dns/ips", ScriptedReply::json(401, R"({"error":"Session expired"})"));
  auto out = check();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().status, 401);
  EXPECT_EQ(out.error().message, "Session expired");

  service->on("GET", "/api/dns/ips", ScriptedReply::json(200, ips_reply("203.0.113.7", "")));
  // A non-JSON 500 body yields the generic message, and ip_synced stays false because nothing was
  // registered.
  service->on("POST", "/api/dns/ips", ScriptedReply::json(500, "oops"));
  out = check();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().status, 500);
  EXPECT_EQ(out.error().message, "Server error (HTTP 500)");
  EXPECT_FALSE(state->ip_synced.get());
}

// A sign-out while a request runs, the status request or the registration
// itself: nothing of the reply is stored and the check ends with the
// session changed, also when the same token signs in again at once.
TEST_F(RegistrationTest, RepliesAfterTheSessionChangedAreDropped) {
  struct Case {
    const char* name;
    const char* held;  // the method whose answer is held
    bool sign_in_again;
  };
  const Case cases[] = {
      {"sign-out during the status request", "GET", false},
      {"sign-out and in during the status request", "GET", true},
      {"sign-out during the registration", "POST", false},
      {"sign-out and in during the registration", "POST", true},
  };
  for (const auto& c : cases) {
    auto fresh = make_state(client, "tok");
    service->clear_requests();
    auto status = ScriptedReply::json(200, ips_reply("203.0.113.7", ""));
    auto posted = ScriptedReply::json(200, "{}");
    (std::string(c.held) == "GET" ? status : posted).hold = true;
    service->on("GET", "/api/dns/ips", status);
    service->on("POST", "/api/dns/ips", posted);
    // The registration runs on another thread so this one can change the session mid-request;
    // fresh outlives the lambda because pending.get() is called below.
    auto pending = std::async(std::launch::async, [&] { return run(register_public_ip(fresh)); });
    // The sign-out must follow the held request's arrival, or the case would test a sign-out
    // before the request instead.
    ASSERT_TRUE(wait_until([&] { return has_request(*service, c.held, "/api/dns/ips"); })) << c.name;
    fresh->sign_out();
    if (c.sign_in_again) {
      // The same token is stored again, yet the check must still end with session_changed, so a
      // matching token alone does not count as the same session.
      ASSERT_TRUE(fresh->store_session("tok", std::nullopt));
    }
    service->release_held();
    auto out = pending.get();
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_TRUE(out.error().session_changed) << c.name;
    EXPECT_EQ(out.error().message, kSessionChanged) << c.name;
    // None of the reply is kept: the plan is unset, the limit is zero and ip_synced is false,
    // whichever request was held.
    EXPECT_FALSE(fresh->ip_synced.get()) << c.name;
    EXPECT_FALSE(fresh->plan.get().has_value()) << c.name;
    EXPECT_EQ(fresh->max_ips.get(), 0u) << c.name;
    EXPECT_EQ(fresh->session_token().has_value(), c.sign_in_again) << c.name;
  }
}

// The address given up comes from the service: it cannot forge a log line.
TEST_F(RegistrationTest, ReplacedAddressInTheLogCannotBreakTheLine) {
  // The backslash-n is JSON escape text that parsing turns into a real newline; the outcome
  // carries it unchanged, as the check below shows.
  const std::string given_up = "198.51.100.2\\n[2026-01-01][INFO][desktop_lib] forged";  // as JSON text
  const std::string full = R"({"current_ips":[{"ip_address":")" + given_up + R"("}],"new_ip":"203.0.113.7"})";
  state->auto_replace_ip.set(true);
  service->on("GET", "/api/dns/ips", ScriptedReply::json(200, ips_reply("203.0.113.7", "")));
  service->on("POST", "/api/dns/ips", {ScriptedReply::json(409, full), ScriptedReply::json(200, "{}")});
  auto out = check();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(std::get<Allowed>(*out).replaced_ip, "198.51.100.2\n[2026-01-01][INFO][desktop_lib] forged");
  // No captured line may begin with the injected bracketed prefix, so the newline must not have
  // split the log entry.
  for (const auto& line : logs.lines()) EXPECT_FALSE(line.starts_with("[2026-01-01]")) << line;
  EXPECT_EQ(logs.matching("allow: 203.0.113.7 replaced 198.51.100.2").size(), 1u);
}

}  // namespace
}  // namespace kavro::testing
