// One app-state snapshot makes each network read once; outside a snapshot
// every question goes to the machine.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "app/app_state_view.h"
#include "app/shared_network_reads.h"
#include "dns/linux_backend.h"
#include "helpers/temp_dir.h"
#include "state/shared_state.h"

namespace kavro {
namespace {

// A machine that answers from fields and counts every read.
class CountingHost final : public LinuxHost {
 public:
  std::optional<std::string> uuid;  // NetworkManager manages the device
  // When uuid is empty, this flag picks the path: true gives the systemd-resolved case and false
  // the resolv.conf case of the first test.
  bool resolved = false;

  Result<std::string> run(const std::string& program, const std::vector<std::string>& args) override {
    std::string line = program;
    for (const auto& a : args) line += " " + a;
    count("run " + line);
    if (program == "resolvectl" && !args.empty() && args[0] == "dns") return "Link 2 (eth0): 192.0.2.53";
    return std::string();
  }
  // The comma operator counts the read first and then returns the field's value; each counted
  // override below follows this pattern.
  bool resolved_active() override { return count("resolved_active"), resolved; }
  std::optional<std::string> default_route_device() override { return count("default_route_device"), "eth0"; }
  std::optional<std::string> nm_connection_uuid(const std::string&) override {
    return count("nm_connection_uuid"), uuid;
  }
  NmDns nm_connection_dns(const std::string&) override { return count("nm_connection_dns"), NmDns{{"192.0.2.53"}}; }
  Result<NmApplied> nm_apply_dns(const std::string&, const NmDnsChange&, const std::function<void()>&) override {
    return count("nm_apply_dns"), NmApplied::Reapplied;
  }
  std::optional<std::vector<std::string>> nm_applied_dns(const std::string&) override {
    return count("nm_applied_dns"), std::vector<std::string>{"192.0.2.53"};
  }
  Result<NmProfileState> nm_profile_state(const std::string&) override {
    return count("nm_profile_state"), NmProfileState::Exists;
  }
  std::optional<std::string> read_resolv_conf() override {
    return count("read_resolv_conf"), std::string("nameserver 192.0.2.53\n");
  }
  Result<bool> rewrite_resolv_conf(const std::vector<std::string>&, bool) override {
    return count("rewrite_resolv_conf"), true;
  }
  bool resolv_conf_rewritten() override { return count("resolv_conf_rewritten"), true; }
  bool interface_exists(const std::string&) override { return count("interface_exists"), false; }
  Status resolved_flush_caches() override { return count("resolved_flush_caches"), fail("no resolver"); }
  // These two are not counted, so they never appear in take_counts and fall outside the
  // once-per-snapshot check.
  ProbeAnswer probe_relay(const std::string&, std::uint16_t) override { return ProbeAnswer::Real; }
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }

  // Returns the counts gathered since the last call and leaves the map empty, so each round or
  // phase of a test starts from zero.
  std::map<std::string, int> take_counts() {
    std::lock_guard lock(mutex_);
    return std::exchange(counts_, {});
  }

 private:
  // Takes the lock because reads can arrive from a second thread, as in ScopesBelongToTheirThread.
  void count(const std::string& what) {
    std::lock_guard lock(mutex_);
    ++counts_[what];
  }
  std::mutex mutex_;
  std::map<std::string, int> counts_;
};

// Builds a SharedState whose DNS backend is a LinuxDnsBackend over the counting host wrapped by
// share_network_reads; host is a raw pointer taken before ownership moves into that wrapper.
struct Machine {
  explicit Machine(std::optional<std::string> uuid, bool resolved) {
    auto counting = std::make_unique<CountingHost>();
    counting->uuid = std::move(uuid);
    counting->resolved = resolved;
    host = counting.get();
    SharedStateInit init;
    init.config_dir = dir.path();
    init.dns = create_dns_control(dir.path(), DisconnectMode::Previous,
                                  std::make_unique<LinuxDnsBackend>(share_network_reads(std::move(counting))));
    state = std::make_shared<SharedState>(std::move(init));
  }
  testing::TempDir dir;
  CountingHost* host = nullptr;
  std::shared_ptr<SharedState> state;
};

TEST(SharedNetworkReads, EachReadOncePerSnapshot) {
  struct Case {
    const char* name;
    std::optional<std::string> uuid;
    bool resolved;
  };
  // With a uuid the device is on NetworkManager; without one, the resolved flag picks between
  // systemd-resolved and plain resolv.conf.
  for (const auto& c : {Case{"NetworkManager", "5f1c0b7e-2a0d-4c8e-9d8a-0e6f4b7a1c22", false},
                        Case{"systemd-resolved", std::nullopt, true}, Case{"resolv.conf", std::nullopt, false}}) {
    SCOPED_TRACE(c.name);
    Machine machine(c.uuid, c.resolved);
    // A second round shows that a new snapshot does not reuse the first one's answers: its counts
    // must also be non-empty and each exactly 1.
    for (int round = 0; round < 2; ++round) {
      auto view = state_snapshot(*machine.state);
      EXPECT_TRUE(view.connected) << "the relay 192.0.2.53 is in force, round " << round;
      auto counts = machine.host->take_counts();
      ASSERT_FALSE(counts.empty()) << "each snapshot reads afresh";
      for (const auto& [read, times] : counts) EXPECT_EQ(times, 1) << read << " in round " << round;
    }
  }
}

TEST(SharedNetworkReads, OutsideASnapshotEveryQuestionReads) {
  Machine machine("5f1c0b7e-2a0d-4c8e-9d8a-0e6f4b7a1c22", false);
  auto& backend = *machine.state->dns.backend;
  (void)backend.dns_on_relays();
  (void)backend.current_dns();
  auto counts = machine.host->take_counts();
  // Outside a scope, dns_on_relays and current_dns each ask for the route device and the
  // connection uuid, so each count is 2.
  EXPECT_EQ(counts["default_route_device"], 2);
  EXPECT_EQ(counts["nm_connection_uuid"], 2);

  // Inside a scope, nested ones included, the reads are shared; after it
  // they are not.
  {
    NetworkReadScope outer;
    (void)backend.dns_on_relays();
    {
      NetworkReadScope inner;
      (void)backend.current_dns();
    }
    (void)backend.interface_name();
  }
  // The outer and inner scopes share one route-device read across three calls, so the count is 1;
  // the call after the scope ends reads again, giving another 1.
  EXPECT_EQ(machine.host->take_counts()["default_route_device"], 1);
  (void)backend.interface_name();
  EXPECT_EQ(machine.host->take_counts()["default_route_device"], 1);
}

TEST(SharedNetworkReads, EveryOtherOperationReachesTheMachine) {
  auto counting = std::make_unique<CountingHost>();
  auto* inner = counting.get();
  auto host = share_network_reads(std::move(counting));
  // Writes and checks that are not shared reads must still reach the machine, so two passes give a
  // count of 2 for each.
  NetworkReadScope scope;  // even inside a snapshot
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(host->resolv_conf_rewritten());
    EXPECT_FALSE(host->interface_exists("eth9"));
    EXPECT_FALSE(host->resolved_flush_caches());
    EXPECT_TRUE(host->rewrite_resolv_conf({"192.0.2.53"}, true));
    EXPECT_TRUE(host->nm_apply_dns("u", {}, {}));
  }
  auto counts = inner->take_counts();
  for (const char* op : {"resolv_conf_rewritten", "interface_exists", "resolved_flush_caches", "rewrite_resolv_conf",
                         "nm_apply_dns"}) {
    EXPECT_EQ(counts[op], 2) << op;
  }
}

TEST(SharedNetworkReads, ScopesBelongToTheirThread) {
  Machine machine(std::nullopt, true);
  auto& backend = *machine.state->dns.backend;
  // The scope belongs to this thread only: the two calls here share one read, and the other
  // thread, which has no scope, makes its own.
  NetworkReadScope here;
  (void)backend.current_dns();
  std::thread([&] { (void)backend.current_dns(); }).join();
  (void)backend.current_dns();
  EXPECT_EQ(machine.host->take_counts()["default_route_device"], 2) << "one read here, one on the other thread";
}

}  // namespace
}  // namespace kavro
