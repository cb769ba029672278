// remove_ip, replace_quota_ip and switch_exit_hub against the fake service.
#include <gtest/gtest.h>

#include "road_support.h"

namespace kavro {
namespace {

using testing::ip_status;
using testing::limit_reached;
using testing::LogCapture;
using testing::RecordingBackend;
using testing::ScriptedReply;

class Account : public testing::RoadTest {};

TEST_F(Account, EveryCommandNeedsASession) {
  make_bed();
  for (auto [name, args] : {std::pair{"remove_ip", nlohmann::json{{"ip", "198.51.100.7"}}},
                            std::pair{"replace_quota_ip", nlohmann::json{{"replaceIp", "198.51.100.7"}}},
                            std::pair{"switch_exit_hub", nlohmann::json{{"hub", "hetzner"}}}}) {
    SCOPED_TRACE(name);
    auto answer = run(name, args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, "Please sign in with your KAVRO panel account first.");
  }
  EXPECT_TRUE(service->requests().empty());
}

// Nothing from the page reaches the service unless it is a dotted quad:
// neither the address removed (in the URL path) nor the one given up for
// the connection's own (in the body).
TEST_F(Account, AddressesFromThePageAreDottedQuads) {
  make_bed();
  sign_in();
  bed->state->public_ip.set("203.0.113.7");
  for (const char* ip : {"198.51.100.07", "1.2.3", "1.2.3.4.5", "256.1.1.1", "2001:db8::1", "1.2.3.4/../../auth/me",
                         "1.2.3.4%2F..", " 1.2.3.4", "1.2.3.4?x=1", "", "0001.2.3.4"}) {
    SCOPED_TRACE(ip);
    auto answer = run("remove_ip", {{"ip", ip}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, "Not a valid IPv4 address.");
    answer = run("replace_quota_ip", {{"replaceIp", ip}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, "Not a valid IPv4 address.");
  }
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(Account, RemoveIpOfTheConnectedAddressOnlyWhenOffTheRelays) {
  service->on("DELETE", "/api/dns/ips/203.0.113.7", ScriptedReply::json(200, "{}"));
  for (bool on_relays : {true, false}) {
    SCOPED_TRACE(on_relays);
    service->clear_requests();
    RecordingBackend::Answers answers;
    answers.dns_on_relays = on_relays;
    make_bed(answers);
    sign_in();
    bed->state->public_ip.set("203.0.113.7");
    auto answer = run("remove_ip", {{"ip", "203.0.113.7"}});
    if (on_relays) {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.error, "Disconnect first: this is the IP you are connected with.");
      EXPECT_TRUE(service->requests().empty());
    } else {
      ASSERT_TRUE(answer.ok) << answer.error;
      auto deleted = requests_to("DELETE", "/api/dns/ips/203.0.113.7");
      ASSERT_EQ(deleted.size(), 1u);
      EXPECT_EQ(deleted[0].header("authorization"), "Bearer tok-1");
      EXPECT_EQ(answer.value["logged_in"], true);
      EXPECT_EQ(answer.value.size(), 31u) << "the app-state view";
      EXPECT_EQ(requests_to("GET", "/api/dns/ips").size(), 1u) << "then the account is refreshed";
    }
  }
}

// A 401 at the deletion, or at the refresh after it: signed out, the DNS
// handed back first.  After the refresh the deletion stands and the view
// shows a signed-out device.
TEST_F(Account, RemoveIpRejectedSession) {
  struct Case {
    const char* name;
    int delete_status;
    bool ok;
  };
  for (const auto& c : {Case{"at the deletion", 401, false}, Case{"at the refresh", 204, true}}) {
    SCOPED_TRACE(c.name);
    service->on("DELETE", "/api/dns/ips/198.51.100.7", ScriptedReply::json(c.delete_status, R"({"error":"x"})"));
    service->on("GET", "/api/dns/ips", ScriptedReply::json(401, R"({"error":"Unauthorized"})"));
    make_bed();
    sign_in();
    leave_backup_file();
    auto answer = run("remove_ip", {{"ip", "198.51.100.7"}});
    ASSERT_EQ(answer.ok, c.ok) << answer.error;
    if (c.ok) EXPECT_EQ(answer.value["logged_in"], false);
    else EXPECT_EQ(answer.error, "Your session has expired. Please sign in again.");
    EXPECT_FALSE(bed->state->session_token().has_value());
    EXPECT_EQ(dns_changes(), std::vector<std::string>{"disable Previous"});
  }
}

TEST_F(Account, ReplaceQuotaIp) {
  struct Case {
    const char* name;
    std::string public_ip;
    std::vector<ScriptedReply> posts;
    Result<std::string> enable;
    bool ok;
    std::string reply;  // the answer or the error
    bool posted;
    bool switched;
  };
  const std::vector<Case> cases = {
      {"address not known yet",
       "",
       {},
       std::string("on"),
       false,
       "This connection's public IP is not known yet. Try connecting again.",
       false,
       false},
      {"registered and switched",
       "203.0.113.7",
       {ScriptedReply::json(201, "{}")},
       std::string("DNS set to KAVRO relays on eth0"),
       true,
       R"({"connected":true,"ip_synced":true,"message":"DNS set to KAVRO relays on eth0","replaced_ip":"198.51.100.8"})",
       true,
       true},
      {"still full",
       "203.0.113.7",
       {ScriptedReply::json(409, limit_reached("203.0.113.7"))},
       std::string("on"),
       true,
       R"({"connected":false,"current_ips":[{"ip_address":"198.51.100.7","label":"Laptop"},)"
       R"({"ip_address":"198.51.100.8","label":"Phone"}],"new_ip":"203.0.113.7","quota_full":true})",
       true,
       false},
      {"switch fails",
       "203.0.113.7",
       {ScriptedReply::json(201, "{}")},
       fail("Could not change the DNS."),
       false,
       "Could not change the DNS.",
       true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service->clear_requests();
    if (!c.posts.empty()) service->on("POST", "/api/dns/ips", c.posts);
    RecordingBackend::Answers answers;
    answers.enable = c.enable;
    make_bed(answers);
    sign_in();
    bed->state->public_ip.set(c.public_ip);
    LogCapture log;
    auto answer = run("replace_quota_ip", {{"replaceIp", "198.51.100.8"}});
    ASSERT_EQ(answer.ok, c.ok) << answer.error;
    if (c.ok) EXPECT_EQ(nlohmann::ordered_json(answer.value).dump(), c.reply);
    else EXPECT_EQ(answer.error, c.reply);
    auto posted = requests_to("POST", "/api/dns/ips");
    ASSERT_EQ(posted.size(), c.posted ? 1u : 0u);
    if (c.posted) {
      EXPECT_EQ(posted[0].body, R"({"ip":"203.0.113.7","label":"Desktop Client","replace_ip":"198.51.100.8"})");
    }
    EXPECT_EQ(dns_changes(), c.switched ? std::vector<std::string>{"enable"} : std::vector<std::string>{});
    EXPECT_EQ(bed->state->ip_synced.get(), c.switched) << "registered: synced even when the switch failed";
    EXPECT_EQ(log.matching("command replace_quota_ip: " + c.public_ip + " replaces 198.51.100.8").size(), 1u);
    if (std::string(c.name) == "still full") {
      EXPECT_EQ(log.matching("replace: 198.51.100.8 is no longer on the account, showing the current list").size(),
                1u);
    }
  }
}

TEST_F(Account, ReplaceQuotaIpRejectedSessionHandsTheDnsBack) {
  service->on("POST", "/api/dns/ips", ScriptedReply::json(401, R"({"error":"Unauthorized"})"));
  RecordingBackend::Answers answers;
  answers.dns_on_relays = true;
  make_bed(answers);
  sign_in();
  bed->state->public_ip.set("203.0.113.7");
  auto answer = run("replace_quota_ip", {{"replaceIp", "198.51.100.8"}});
  EXPECT_EQ(answer.error, "Your session has expired. Please sign in again.");
  EXPECT_EQ(dns_changes(), std::vector<std::string>{"disable Previous"});
  EXPECT_FALSE(bed->state->session_token().has_value());
}

TEST_F(Account, SwitchExitHub) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    bool ok;
    std::string answer;
    const char* hub_after;
  };
  const std::vector<Case> cases = {
      {"the service names another hub",
       ScriptedReply::json(200,
                           R"({"exit_hub":"hetzner-2","message":"Switched","warning":"هشدار","warning_en":"Slow"})"),
       true, R"({"exit_hub":"hetzner-2","message":"Switched","success":true,"warning":"هشدار","warning_en":"Slow"})",
       "hetzner-2"},
      {"a bare reply", ScriptedReply::json(200, ""), true,
       R"({"exit_hub":"hetzner","message":null,"success":true,"warning":null,"warning_en":null})", "hetzner"},
      {"refused, naming the hub that stays",
       ScriptedReply::json(403, R"({"error":"Paid hubs need a plan.","exit_hub":"ovh-2"})"), false,
       "Paid hubs need a plan.", "ovh-2"},
      {"refused", ScriptedReply::json(500, "<html>"), false, "Server error (HTTP 500)", "ovh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service->clear_requests();
    service->on("POST", "/api/dns/exit-hub", c.reply);
    make_bed();
    sign_in();
    auto answer = run("switch_exit_hub", {{"hub", "hetzner"}});
    ASSERT_EQ(answer.ok, c.ok) << answer.error;
    if (c.ok) EXPECT_EQ(nlohmann::ordered_json(answer.value).dump(), c.answer);
    else EXPECT_EQ(answer.error, c.answer);
    EXPECT_EQ(bed->state->exit_hub.get(), c.hub_after);
    auto posted = requests_to("POST", "/api/dns/exit-hub");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].body, R"({"hub":"hetzner"})");
    EXPECT_EQ(posted[0].header("authorization"), "Bearer tok-1");
  }
}

}  // namespace
}  // namespace kavro
