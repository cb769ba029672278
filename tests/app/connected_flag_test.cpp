// The connected flag and the tray picture never part: every path that
// writes the flag has the picture follow, whichever thread it runs on.
#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

#include "app/app_state_view.h"
#include "app/connection/dns_jobs.h"
#include "support.h"

namespace kavro {
namespace {

using testing::RecordingBackend;
using testing::StateBed;
using testing::test_runtime;

// What the picture was told, and what the flag held when it was told.
struct Shown {
  bool on;
  bool flag;
  bool operator==(const Shown&) const = default;
};

struct Pictures {
  std::mutex mutex;
  std::vector<Shown> shown;
  std::vector<Shown> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(shown, {});
  }
};

TEST(ConnectedFlag, EveryWriterMovesThePicture) {
  struct Case {
    const char* name;
    std::function<void(const std::shared_ptr<SharedState>&)> write;
  };
  const std::vector<Case> cases = {
      {"the on-relays check after a switch, at start and on sign-out",
       [](const std::shared_ptr<SharedState>& state) {
         auto checked = test_runtime().block_on(
             check_dns_on_relays(state, test_runtime().blocking(), connected_sink(state)));
         ASSERT_TRUE(checked) << checked.error();
       }},
      {"an app-state snapshot", [](const std::shared_ptr<SharedState>& state) { (void)state_snapshot(*state); }},
      {"an app-state snapshot on the blocking pool",
       [](const std::shared_ptr<SharedState>& state) {
         auto view = test_runtime().block_on(load_state_snapshot(state, test_runtime().blocking()));
         ASSERT_TRUE(view) << view.error();
       }},
  };
  for (const auto& c : cases) {
    for (bool on : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (on ? ", on the relays" : ", off them"));
      auto pictures = std::make_shared<Pictures>();
      std::weak_ptr<SharedState> weak;
      RecordingBackend::Answers answers;
      answers.dns_on_relays = on;
      StateBed bed(answers, nullptr, {}, [pictures, &weak](bool shown) {
        auto state = weak.lock();
        std::lock_guard lock(pictures->mutex);
        pictures->shown.push_back({shown, state && state->connected()});
      });
      weak = bed.state;
      bed.state->set_connected_flag(!on);
      ASSERT_EQ(pictures->taken(), (std::vector<Shown>{{!on, !on}}));

      c.write(bed.state);
      EXPECT_EQ(bed.state->connected(), on);
      // Told once, after the flag was stored.
      EXPECT_EQ(pictures->taken(), (std::vector<Shown>{{on, on}}));
    }
  }
}

}  // namespace
}  // namespace kavro
