// Changes of the system DNS through the control block, against the scripted
// machine: one change at a time, and no backup left behind by a switch
// that changed nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "dns/linux_backend.h"
#include "helpers/linux_fake_host.h"
#include "helpers/temp_dir.h"
#include "state/dns_control.h"
#include "state/relay_list.h"

using namespace std::chrono_literals;

namespace kavro {
namespace {

using testing::FakeHost;
using testing::relays_joined;

constexpr const char* kSwitchUuid = "0f4c8e2a-1b3d-4e5f-8a9b-0c1d2e3f4a5b";

// Holds the first program whose line starts with the prefix until opened.
class Gate {
 public:
  explicit Gate(std::string prefix) : prefix_(std::move(prefix)) {}
  void pass(const std::string& line) {
    if (!line.starts_with(prefix_)) return;
    std::unique_lock lock(mutex_);
    if (reached_) return;
    reached_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void wait_reached() {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, 10s, [&] { return reached_; })) << "never reached: " << prefix_;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::string prefix_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
};

// Whether a thread waits to lock the mutex: glibc's lock word of a locked
// mutex is 2 once another thread has gone to sleep on it.
bool has_waiter(std::mutex& mutex) { return mutex.native_handle()->__data.__lock == 2; }

struct SwitchMachine {
  ::kavro::testing::TempDir dir;
  FakeHost* host;
  LinuxDnsBackend* backend;
  DnsControl control;

  SwitchMachine() {
    auto h = std::make_unique<FakeHost>();
    host = h.get();
    auto b = std::make_unique<LinuxDnsBackend>(std::move(h));
    backend = b.get();
    host->backend = backend;
    control = create_dns_control(dir.path(), DisconnectMode::Previous, std::move(b));
  }
  bool file() const { return std::filesystem::exists(control.backup_path); }

  // Runs `first` until it reaches the gate, then `second` until it either
  // waits for the first's turn to end or (where nothing makes it wait) has
  // overtaken it and ended, and opens the gate.
  void overlap(Gate& gate, const std::function<void()>& first, const std::function<void()>& second) {
    host->on_run = [&](const std::string& line) { gate.pass(line); };
    std::thread a(first);
    gate.wait_reached();
    std::atomic<bool> second_done = false;
    std::thread b([&] {
      second();
      second_done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!second_done && !has_waiter(*control.switching) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(second_done || has_waiter(*control.switching))
        << "the second change neither waited for the first nor ended";
    gate.open();
    a.join();
    b.join();
    host->on_run = nullptr;
  }
};

// A hand-back asked during a switch waits for it.  Run at once, it would
// hand back the backup the switch had just recorded, and the switch would
// then set the relays: on the relays with no backup at all.
TEST(Switching, HandBackDuringASwitchWaitsForIt) {
  SwitchMachine m;
  m.host->uuids["wlan0"] = kSwitchUuid;
  m.host->profiles[kSwitchUuid] = {{"192.168.1.1"}, false, false};
  Gate gate(std::string("nm_apply ") + kSwitchUuid + " [" + relays_joined(",") + "]");
  m.overlap(
      gate, [&] { EXPECT_TRUE(enable_dns(m.control)); }, [&] { EXPECT_TRUE(disable_dns(m.control)); });
  EXPECT_FALSE(m.backend->dns_on_relays());
  EXPECT_EQ(m.host->profiles[kSwitchUuid].servers, std::vector<std::string>{"192.168.1.1"});
  EXPECT_TRUE(m.backend->backups().empty());
  EXPECT_FALSE(m.file());
}

// Setting the alternate port again and a hand-back take turns; overlapping,
// they would leave the link on port 53530 with no backup.
TEST(Switching, AlternatePortAndHandBackRunInTurn) {
  SwitchMachine m;
  m.host->route = "dum0";
  m.host->resolved = true;
  m.host->links["dum0"] = {"192.0.2.1"};
  m.host->probe_answers = {{53, ProbeAnswer::Fake}, {ALT_DNS_PORT, ProbeAnswer::Real}};
  ASSERT_TRUE(enable_dns(m.control));
  ASSERT_TRUE(m.backend->alt_port());
  m.host->links["dum0"] = relay_list();  // the network put port 53 back
  m.host->clock += 2min;
  Gate gate("resolvectl dns dum0 " + relays_joined(" ", ":53530"));
  m.overlap(
      gate, [&] { reapply_dns_alt_port(m.control); }, [&] { EXPECT_TRUE(disable_dns(m.control)); });
  EXPECT_EQ(m.host->links["dum0"], std::vector<std::string>{"192.0.2.1"});
  EXPECT_FALSE(m.backend->alt_port());
  EXPECT_TRUE(m.backend->backups().empty());
  EXPECT_FALSE(m.file());
}

// The exit (the display ended, a shutdown) while a disconnect is under
// way waits for it, then hands back only what is still left: nothing once
// the disconnect handed everything back, and no second hand-back that
// reads the network for no backup at all.
TEST(Switching, ExitDuringADisconnectHandsBackOnlyWhatIsLeft) {
  SwitchMachine m;
  m.host->uuids["wlan0"] = kSwitchUuid;
  m.host->profiles[kSwitchUuid] = {{"192.168.1.1"}, false, false};
  ASSERT_TRUE(enable_dns(m.control));
  m.host->log.clear();
  Gate gate(std::string("nm_apply ") + kSwitchUuid + " [192.168.1.1]");
  std::optional<Result<std::string>> at_exit;
  m.overlap(
      gate, [&] { EXPECT_TRUE(disable_dns(m.control)); }, [&] { at_exit = hand_back_at_exit(m.control); });
  EXPECT_FALSE(at_exit.has_value());
  const auto handed = std::count_if(m.host->log.begin(), m.host->log.end(),
                                    [](const std::string& line) { return line.starts_with("nm_apply "); });
  EXPECT_EQ(handed, 1) << ::testing::PrintToString(m.host->log);
  EXPECT_EQ(m.host->profiles[kSwitchUuid].servers, std::vector<std::string>{"192.168.1.1"});
  EXPECT_FALSE(m.file());
}

// A refused pkexec leaves no backup behind; one left would make every quit
// ask for the administrator password again.
TEST(Switching, RefusedSwitchLeavesNothingToHandBackAtExit) {
  SwitchMachine m;
  m.host->rewrite_error = "Administrator permission is needed to change /etc/resolv.conf.";
  ASSERT_FALSE(enable_dns(m.control));
  EXPECT_FALSE(m.file());
  m.host->log.clear();
  EXPECT_FALSE(hand_back_at_exit(m.control).has_value());
  EXPECT_TRUE(m.host->log.empty());
}

}  // namespace
}  // namespace kavro
