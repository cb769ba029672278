// toggle_connection and flush_dns against the fake service, the DNS played
// by a recording backend.
#include <gtest/gtest.h>

#include "road_support.h"

namespace kavro {
namespace {

using testing::ip_status;
using testing::limit_reached;
using testing::LogCapture;
using testing::RecordingBackend;
using testing::ScriptedReply;

// The fixture adds nothing to RoadTest; each test scripts the service and builds its own bed.
class Connection : public testing::RoadTest {};

// The on-relays check after a switch reports true, so a successful connect leaves the connected
// flag set.
RecordingBackend::Answers relays_after_switch() {
  RecordingBackend::Answers answers;
  answers.dns_on_relays = true;
  return answers;
}

TEST_F(Connection, ConnectRepliesAndSwitches) {
  struct Case {
    const char* name;
    std::string status;                // GET /api/dns/ips
    std::vector<ScriptedReply> posts;  // POST /api/dns/ips, in turn
    bool auto_replace;
    std::string reply;  // the whole answer, keys in order
    std::vector<std::string> post_bodies;
    bool switched;
  };
  // The reply to an address that was registered or already allowed, with replaced_ip null because
  // no device was dropped.
  const std::string ok_reply =
      R"({"connected":true,"ip_synced":true,"message":"DNS set to KAVRO relays on eth0","replaced_ip":null})";
  const std::vector<Case> cases = {
      {"the account's own address: no registration", ip_status("203.0.113.7", true), {}, false, ok_reply, {}, true},
      {"registered now",
       ip_status("203.0.113.7"),
       {ScriptedReply::json(201, "{}")},
       false,
       ok_reply,
       {R"({"ip":"203.0.113.7","label":"Desktop Client"})"},
       true},
      {"limit without auto-replace",
       ip_status("203.0.113.7"),
       {ScriptedReply::json(409, limit_reached("203.0.113.7"))},
       false,
       R"({"connected":false,"current_ips":[{"ip_address":"198.51.100.7","label":"Laptop"},)"
       R"({"ip_address":"198.51.100.8","label":"Phone"}],"new_ip":"203.0.113.7","quota_full":true})",
       {R"({"ip":"203.0.113.7","label":"Desktop Client"})"},
       false},
      {"limit with auto-replace: the last address goes",
       ip_status("203.0.113.7"),
       {ScriptedReply::json(409, limit_reached("203.0.113.7")), ScriptedReply::json(201, "{}")},
       true,
       R"({"connected":true,"ip_synced":true,"message":"DNS set to KAVRO relays on eth0","replaced_ip":"198.51.100.8"})",
       {R"({"ip":"203.0.113.7","label":"Desktop Client"})",
        R"({"ip":"203.0.113.7","label":"Desktop Client","replace_ip":"198.51.100.8"})"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests are cleared and the service scripted before make_bed, so requests_to sees only this
    // case.
    service->clear_requests();
    service->on("GET", "/api/dns/ips", ScriptedReply::json(200, c.status));
    // Several replies are given one per POST, in order: the 409 first, then the 201 for the
    // replacing POST.
    if (!c.posts.empty()) service->on("POST", "/api/dns/ips", c.posts);
    make_bed(relays_after_switch());
    sign_in();
    bed->state->auto_replace_ip.set(c.auto_replace);
    LogCapture log;
    auto answer = run("toggle_connection", {{"enable", true}});
    ASSERT_TRUE(answer.ok) << answer.error;
    // The expected text is parsed and dumped again, so its key order does not need to match the
    // answer's.
    EXPECT_EQ(nlohmann::ordered_json(answer.value).dump(), nlohmann::json::parse(c.reply).dump());
    std::vector<std::string> bodies;
    for (auto& r : requests_to("POST", "/api/dns/ips")) bodies.push_back(r.body);
    EXPECT_EQ(bodies, c.post_bodies);
    // The backend records "enable" exactly once when the DNS was switched to the relays, and
    // nothing when the device limit stopped the connect.
    EXPECT_EQ(dns_changes(), c.switched ? std::vector<std::string>{"enable"} : std::vector<std::string>{});
    EXPECT_EQ(log.matching("connect: 203.0.113.7 is allowed on the relays").size(), c.switched ? 1u : 0u);
    // The tray follows the backend after a switch; the device limit asks nothing.
    EXPECT_EQ(bed->state->connected(), c.switched);
    const auto calls = bed->backend->calls();
    // The on-relays check runs only after a switch; the quota_full answer asks the backend
    // nothing.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "dns_on_relays"), c.switched ? 1 : 0);
  }
}

TEST_F(Connection, ConnectRefusedBeforeAnySwitch) {
  struct Case {
    const char* name;
    bool signed_in;
    std::string status;
    std::string error;
  };
  // Each case fails before any POST: with no session, on an address from the service's own VPN,
  // without a public IPv4 address, or on a locked list, which answers with trial_expired_notice.
  const std::vector<Case> cases = {
      {"signed out", false, "", "Please sign in with your KAVRO panel account first."},
      {"the service's own VPN", true, ip_status("10.8.0.2", true),
       "You are connected through the KAVRO VPN (WireGuard), so this connection's IP cannot be registered for "
       "DNS. Turn the VPN off to use DNS."},
      {"no IPv4 address", true, ip_status("2001:db8::1"),
       "Could not detect a public IPv4 address for this connection. The KAVRO relays need IPv4."},
      {"locked list", true,
       ip_status("203.0.113.7", false, {{"ips_locked", true}, {"trial_expired_notice", "Trial over"}}), "Trial over"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service->clear_requests();
    // The signed-out case scripts no status, because it is refused before asking the service.
    if (!c.status.empty()) service->on("GET", "/api/dns/ips", ScriptedReply::json(200, c.status));
    make_bed();
    if (c.signed_in) sign_in();
    auto answer = run("toggle_connection", {{"enable", true}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, c.error);
    // An empty call list shows that neither the DNS change nor the on-relays check was reached.
    EXPECT_TRUE(bed->backend->calls().empty()) << "no DNS change and no on-relays check";
    EXPECT_TRUE(requests_to("POST", "/api/dns/ips").empty());
    // Only the signed-out case lacks a session; the other refusals keep it.
    EXPECT_EQ(bed->state->session_token().has_value(), c.signed_in);
  }
}

TEST_F(Connection, SwitchFailureKeepsTheRegistration) {
  service->on("GET", "/api/dns/ips", ScriptedReply::json(200, ip_status("203.0.113.7")));
  service->on("POST", "/api/dns/ips", ScriptedReply::json(201, "{}"));
  RecordingBackend::Answers answers;
  // The registration succeeds and only the backend's enable fails, with this text.
  answers.enable = fail("Could not change the DNS of eth0: refused");
  make_bed(answers);
  sign_in();
  LogCapture log;
  auto answer = run("toggle_connection", {{"enable", true}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, "Could not change the DNS of eth0: refused");
  // ip_synced stays true: the failed switch does not undo the registration made before it.
  EXPECT_TRUE(bed->state->ip_synced.get());
  EXPECT_EQ(
      log.matching("[ERROR][desktop_lib::dns] dns enable failed: Could not change the DNS of eth0: refused").size(),
      1u)
      << log.text();
  const auto calls = bed->backend->calls();
  // The on-relays check still runs once after the failed switch, so the flag reflects what the
  // machine really has.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "dns_on_relays"), 1) << "the tray follows the machine";
}

// A 401 signs the device out: the relays stop answering it, so the DNS goes
// back first when it is on them or its backup is left.
TEST_F(Connection, RejectedSessionHandsTheDnsBackAndSignsOut) {
  struct Case {
    const char* name;
    bool on_relays;
    bool backup_file;
    bool handed_back;
  };
  // The hand-back happens when the DNS is on the relays or a backup file is left, and is skipped
  // when neither holds.
  for (const auto& c : {Case{"on the relays", true, false, true}, Case{"a backup left", false, true, true},
                        Case{"neither", false, false, false}}) {
    SCOPED_TRACE(c.name);
    // A 401 on the status request is enough to reject the session.
    service->on("GET", "/api/dns/ips", ScriptedReply::json(401, R"({"error":"Unauthorized"})"));
    RecordingBackend::Answers answers;
    answers.dns_on_relays = c.on_relays;
    make_bed(answers);
    sign_in();
    if (c.backup_file) leave_backup_file();
    LogCapture log;
    auto answer = run("toggle_connection", {{"enable", true}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, "Your session has expired. Please sign in again.");
    EXPECT_FALSE(bed->state->session_token().has_value());
    EXPECT_FALSE(session_file());
    // "disable Previous" is recorded once when the DNS is handed back, and nothing is recorded
    // otherwise.
    EXPECT_EQ(dns_changes(),
              c.handed_back ? std::vector<std::string>{"disable Previous"} : std::vector<std::string>{});
    // Each case logs the sign-out warning exactly once, whether or not the DNS was handed back.
    EXPECT_EQ(log.matching("[WARN][desktop_lib] session rejected by the server, signing this device out").size(), 1u);
  }
}

TEST_F(Connection, DisconnectHandsBackWithoutTheService) {
  struct Case {
    Result<std::string> disable;
    bool ok;
    std::string text;
  };
  for (const auto& c : {Case{std::string("DNS handed back to the network"), true, "DNS handed back to the network"},
                        Case{fail("Could not hand the DNS back: nmcli failed"), false,
                             "Could not hand the DNS back: nmcli failed"}}) {
    service->clear_requests();
    RecordingBackend::Answers answers;
    answers.disable = c.disable;
    make_bed(answers);
    sign_in();
    // In Public mode the backend records "disable Public" rather than "disable Previous".
    set_disconnect_mode(bed->state->dns, DisconnectMode::Public);
    auto answer = run("toggle_connection", {{"enable", false}});
    EXPECT_EQ(answer.ok, c.ok);
    if (c.ok)
      EXPECT_EQ(nlohmann::ordered_json(answer.value).dump(), R"({"connected":false,"message":")" + c.text + R"("})");
    else EXPECT_EQ(answer.error, c.text);
    // Both cases make the same four backend calls in this order, a failed hand-back included, and
    // the on-relays check comes last.
    EXPECT_EQ(bed->backend->calls(),
              (std::vector<std::string>{"backups", "disable Public", "backups", "dns_on_relays"}));
    // A disconnect sends nothing to the service, so it works signed in or offline.
    EXPECT_TRUE(service->requests().empty());
  }
}

// A disconnect made while a connect waits for the service comes after the
// connect: once the service answers, the connect registers nothing more
// with it, switches nothing and says so, rather than switching to the
// relays or registering a new address after the disconnect has answered.
TEST_F(Connection, DisconnectWhileTheServiceAnswersIsNotUndone) {
  struct Case {
    const char* name;
    const char* command;
    nlohmann::json args;
    std::string status;  // GET /api/dns/ips
    const char* held;    // the request the command waits on: its first reply is held
    std::vector<ScriptedReply> replies;
    bool auto_replace;
    std::size_t posts;  // POST /api/dns/ips sent in all
  };
  // held names the request the command is waiting on: for the first two cases the GET status
  // check, for the limit case the 409 POST, so the replacing 201 is never sent, and for
  // replace_quota_ip its single POST; posts counts what was sent before the disconnect.
  const Case cases[] = {
      {"connect, the account's own address",
       "toggle_connection",
       {{"enable", true}},
       ip_status("203.0.113.7", true),
       "GET",
       {ScriptedReply::json(200, ip_status("203.0.113.7", true))},
       false,
       0},
      {"connect, a new address: not registered",
       "toggle_connection",
       {{"enable", true}},
       ip_status("203.0.113.7"),
       "GET",
       {ScriptedReply::json(200, ip_status("203.0.113.7"))},
       false,
       0},
      {"connect at the device limit: no device replaced",
       "toggle_connection",
       {{"enable", true}},
       ip_status("203.0.113.7"),
       "POST",
       {ScriptedReply::json(409, limit_reached("203.0.113.7")), ScriptedReply::json(201, "{}")},
       true,
       1},
      {"replacing a device",
       "replace_quota_ip",
       {{"replaceIp", "198.51.100.8"}},
       ip_status("203.0.113.7", true),
       "POST",
       {ScriptedReply::json(201, "{}")},
       false,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service->clear_requests();
    service->on("GET", "/api/dns/ips", ScriptedReply::json(200, c.status));
    // The held replies override the GET scripted just above when held is GET.
    std::vector<ScriptedReply> replies = c.replies;
    // Only the first reply is held; any later ones go out at once.
    replies.front().hold = true;
    service->on(c.held, "/api/dns/ips", replies);
    make_bed(relays_after_switch());
    sign_in();
    // replace_quota_ip registers the public_ip stored in state, so it is set here for that case.
    bed->state->public_ip.set("203.0.113.7");
    bed->state->auto_replace_ip.set(c.auto_replace);
    LogCapture log;
    auto connect = testing::make_call(c.command, c.args);
    ASSERT_TRUE(dispatcher->dispatch(nullptr, connect.call));
    // The disconnect must come while the held request is at the service, not before the connect
    // has asked.
    ASSERT_TRUE(testing::wait_until([&] { return !requests_to(c.held, "/api/dns/ips").empty(); }));

    auto off = run("toggle_connection", {{"enable", false}});
    ASSERT_TRUE(off.ok) << off.error;
    // The disconnect answers while the connect is still waiting, so the connect's result comes
    // after it.
    EXPECT_FALSE(connect.answered());
    service->release_held();
    auto answer = connect.get();

    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error,
              "Not connected: a disconnect or sign-out came while this connection's address was being checked, so "
              "the DNS was left as it is.");
    // After the disconnect no further POST is sent, so the count stays at what went out before it.
    EXPECT_EQ(requests_to("POST", "/api/dns/ips").size(), c.posts) << "nothing registered after the disconnect";
    // The disconnect's hand-back is the only DNS change: the connect switched nothing after it.
    EXPECT_EQ(dns_changes(), std::vector<std::string>{"disable Previous"});
    EXPECT_FALSE(wants_relays(bed->state->dns));
    // After the disconnect the state no longer wants the relays and its backup file is gone.
    EXPECT_FALSE(std::filesystem::exists(bed->state->dns.backup_path));
  }
}

// flush_dns answers null on success, and on failure passes the backend's text through unchanged.
TEST_F(Connection, FlushAnswersNullOrTheFlushText) {
  make_bed();
  auto flushed = run("flush_dns");
  ASSERT_TRUE(flushed.ok) << flushed.error;
  EXPECT_TRUE(flushed.value.is_null());
  RecordingBackend::Answers answers;
  answers.flush_cache = fail("The DNS cache could not be flushed (systemd-resolved is needed): exit 1");
  make_bed(answers);
  auto refused = run("flush_dns");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "The DNS cache could not be flushed (systemd-resolved is needed): exit 1");
}

}  // namespace
}  // namespace kavro
