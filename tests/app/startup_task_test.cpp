// The start-up reconciliation: what happens to DNS that an earlier run
// left on the relays, by session and by the registration check's answer.
#include <gtest/gtest.h>

#include "app/startup_task.h"
#include "road_support.h"

namespace kavro {
namespace {

using testing::ip_status;
using testing::limit_reached;
using testing::LogCapture;
using testing::RecordingBackend;
using testing::ScriptedReply;

class Startup : public testing::RoadTest {
 protected:
  void reconcile() {
    auto state = bed->state;
    ConnectedSink sink = [state](bool on) { state->set_connected_flag(on); };
    auto done = testing::test_runtime().block_on(
        startup_task(state, testing::test_runtime().blocking(), std::move(sink)));
    ASSERT_TRUE(done) << done.error();
  }
};

TEST_F(Startup, DnsLeftOnTheRelays) {
  auto dropped = ScriptedReply::json(200, "{}");
  dropped.drop = true;
  struct Case {
    const char* name;
    bool signed_in;
    bool backup_file;
    bool on_relays;
    std::vector<ScriptedReply> ips;  // GET /api/dns/ips in turn (the check, then the refresh)
    std::vector<ScriptedReply> posts;
    const char* keep;  // the keep line's value, or null when none is logged
    bool handed_back;
    bool signed_in_after;
  };
  const auto own = ScriptedReply::json(200, ip_status("203.0.113.7", true));
  const auto rejected = ScriptedReply::json(401, R"({"error":"Unauthorized"})");
  const std::vector<Case> cases = {
      {"nothing left, nobody signed in", false, false, false, {}, {}, nullptr, false, false},
      {"left, nobody signed in", false, true, true, {}, {}, nullptr, true, false},
      {"backup left but the network moved on", true, true, false, {own}, {}, nullptr, false, true},
      {"on the relays without a backup is not ours", true, false, true, {own}, {}, nullptr, false, true},
      {"address allowed", true, true, true, {own}, {}, "true", false, true},
      {"device limit",
       true,
       true,
       true,
       {ScriptedReply::json(200, ip_status("203.0.113.7"))},
       {ScriptedReply::json(409, limit_reached("203.0.113.7"))},
       "false",
       true,
       true},
      {"service not reached", true, true, true, {dropped}, {}, "true", false, true},
      {"session rejected", true, true, true, {rejected}, {}, "false", true, false},
      {"service error",
       true,
       true,
       true,
       {ScriptedReply::json(503, R"({"error":"Maintenance"})")},
       {},
       "false",
       true,
       true},
      // The client's own refusals carry no status, but they are answers:
      // the relays will not serve this connection.
      {"private range",
       true,
       true,
       true,
       {ScriptedReply::json(200, ip_status("10.8.0.2", true))},
       {},
       "false",
       true,
       true},
      {"no IPv4 address", true, true, true, {ScriptedReply::json(200, ip_status(""))}, {}, "false", true, true},
      // A rejected refresh hands the DNS back as signing out does.
      {"allowed, then the refresh is rejected", true, true, true, {own, rejected}, {}, "true", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service->clear_requests();
    service->on("GET", "/api/dns/ips", c.ips.empty() ? std::vector<ScriptedReply>{own} : c.ips);
    if (!c.posts.empty()) service->on("POST", "/api/dns/ips", c.posts);
    RecordingBackend::Answers answers;
    answers.dns_on_relays = c.on_relays;
    make_bed(answers);
    if (c.signed_in) sign_in();
    if (c.backup_file) leave_backup_file();
    LogCapture log;
    reconcile();

    EXPECT_EQ(log.matching(fmt::format("[INFO][desktop_lib] startup: signed_in={} interface=eth0 dns_on_relays={} "
                                       "backup_on_disk={} relay_latency=None ms",
                                       c.signed_in, c.on_relays, c.backup_file))
                  .size(),
              1u)
        << log.text();
    auto keep_lines = log.matching("startup: DNS was left on the relays by an earlier run, keep=");
    if (c.keep) {
      ASSERT_EQ(keep_lines.size(), 1u) << log.text();
      EXPECT_TRUE(keep_lines[0].ends_with(std::string("keep=") + c.keep)) << keep_lines[0];
    } else {
      EXPECT_TRUE(keep_lines.empty()) << log.text();
    }
    const bool nobody_warned = !log.matching("startup: DNS was left on the relays with nobody signed in").empty();
    EXPECT_EQ(nobody_warned, !c.signed_in && c.backup_file && c.on_relays);
    EXPECT_EQ(dns_changes(),
              c.handed_back ? std::vector<std::string>{"disable Previous"} : std::vector<std::string>{});
    EXPECT_EQ(bed->state->session_token().has_value(), c.signed_in_after);
    if (!c.signed_in) {
      EXPECT_TRUE(service->requests().empty()) << "nobody signed in: the service is not asked";
    }
    EXPECT_EQ(bed->state->relay_latency_ms.get(), 0u);
    EXPECT_EQ(bed->state->connected(), c.on_relays) << "the tray follows the machine";
  }
}

// The last run was killed during a hand-back (after nmcli connection
// modify, before the file went): the start finishes it, whether or not the
// machine still reads as on the relays, and registers nothing.
TEST_F(Startup, HandBackCutShortIsFinished) {
  for (bool on_relays : {false, true}) {
    SCOPED_TRACE(on_relays ? "still on the relays" : "the profile already changed");
    service->clear_requests();
    RecordingBackend::Answers answers;
    answers.dns_on_relays = on_relays;
    make_bed(answers);
    sign_in();
    leave_backup_file();
    bed->backend->set_backups({DnsBackup{"eth0", {"192.0.2.1"}, false, false, {}, true}});
    LogCapture log;
    reconcile();
    EXPECT_EQ(
        log.matching("[WARN][desktop_lib] startup: the last run ended while handing the DNS back, finishing that")
            .size(),
        1u)
        << log.text();
    EXPECT_EQ(dns_changes(), std::vector<std::string>{"disable Previous"});
    EXPECT_TRUE(log.matching("startup: DNS was left on the relays by an earlier run").empty()) << log.text();
    EXPECT_TRUE(requests_to("POST", "/api/dns/ips").empty()) << "nothing registered";
    EXPECT_FALSE(wants_relays(bed->state->dns));
  }
}

// The last run's hand-back ended and kept an entry for a NetworkManager
// profile that was not there: the start hands it back again, in words that
// say so, not as a hand-back cut short.
TEST_F(Startup, KeptEntryIsHandedBackAgainInItsOwnWords) {
  make_bed();
  sign_in();
  leave_backup_file();
  DnsBackup kept{"0b7c5b1e-2b7a-4c1e-9d6f-3c2a1b0e9f8d", {}, false, false, {}, true};
  kept.kept = true;
  bed->backend->set_backups({kept});
  LogCapture log;
  reconcile();
  EXPECT_EQ(log.matching("[INFO][desktop_lib] startup: the last run handed the DNS back and kept an entry for a "
                         "NetworkManager profile that was not there; handing that back again")
                .size(),
            1u)
      << log.text();
  EXPECT_TRUE(log.matching("startup: the last run ended while handing the DNS back").empty()) << log.text();
  EXPECT_EQ(dns_changes(), std::vector<std::string>{"disable Previous"});
  EXPECT_TRUE(requests_to("POST", "/api/dns/ips").empty()) << "nothing registered";
  EXPECT_FALSE(wants_relays(bed->state->dns));
}

TEST_F(Startup, SignedInAccountIsRefreshed) {
  make_bed();
  sign_in();
  reconcile();
  EXPECT_EQ(requests_to("GET", "/api/dns/ips").size(), 1u);
  EXPECT_EQ(requests_to("GET", "/api/user/bandwidth").size(), 1u);
  EXPECT_EQ(bed->state->max_ips.get(), 2u);
}

}  // namespace
}  // namespace kavro
