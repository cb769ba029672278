// get_path_monitor: fresh figures of the current hub or the idle view, the
// relay leg, and the monitor kept awake; with an injected clock.
#include <gtest/gtest.h>

#include "app/path_monitor_view.h"
#include "platform/base/wake_signal.h"
#include "support.h"

namespace kavro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::StateBed;

// A fixed instant, so every age below is exact: taken(299999ms) is 1 ms younger than taken(300s),
// and only the younger one is shown.
const Clock::time_point kNow = Clock::time_point(10h);

PathStats exit_figures() {
  PathStats s;
  s.samples = {40u, std::nullopt, 60u};
  s.last = 60u;
  s.avg = 50u;
  s.jitter = 20u;
  s.level = "fair";
  s.interval_ms = 60000;
  s.loss = 33;
  s.mode = PathMode::Exit;
  return s;
}

// The idle view still carries a hub: it is the state's current hub, not the stored result's, as
// the last test shows with "hetzner".
const nlohmann::ordered_json kIdle = nlohmann::ordered_json::parse(
    R"({"avg":null,"hub":"ovh","interval_ms":2000,"jitter":null,"last":null,"level":"unknown","loss":0,)"
    R"("mode":"idle","relay_leg":null,"samples":[]})");

TEST(PathMonitorView, FreshFiguresOfTheCurrentHubOrIdle) {
  struct Case {
    const char* name;
    std::optional<PathResult> result;
    bool shown;
  };
  // Both time points of the result lie age before kNow; a negative age, as in taken(-5s), puts
  // them 5 s after it, and such figures are still shown.
  const auto taken = [](Clock::duration age) { return PathResult{"ovh", exit_figures(), kNow - age, kNow - age}; };
  auto no_figures = taken(10s);
  // A result that holds only a failed attempt: the hub and times are there but no figures.
  no_figures.stats.reset();
  auto no_time = taken(10s);
  no_time.stats_taken.reset();
  auto other_hub = taken(10s);
  other_hub.hub = "hetzner";
  auto from_the_future = taken(-5s);
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, false},
      {"10 s old", taken(10s), true},
      {"299 s old", taken(299s), true},
      {"299.999 s old", taken(299999ms), true},
      {"300 s old", taken(300s), false},
      {"an hour old", taken(1h), false},
      {"taken after now", from_the_future, true},
      {"another hub (switched since)", other_hub, false},
      {"only a failed attempt", no_figures, false},
      {"figures without their time", no_time, false},
  };
  // A new bed for each case, so the stored result and the monitor deadline of one case cannot
  // carry into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateBed bed;
    bed.state->path_result.set(c.result);
    auto view = path_monitor_view(*bed.state, kNow);
    if (c.shown) {
      EXPECT_EQ(view.dump(),
                R"({"avg":50,"hub":"ovh","interval_ms":60000,"jitter":20,"last":60,"level":"fair","loss":33,)"
                R"("mode":"exit","relay_leg":null,"samples":[40,null,60]})");
    } else {
      EXPECT_EQ(view, kIdle);
      EXPECT_EQ(view.dump(), kIdle.dump()) << "keys in alphabetical order";
    }
  }
}

TEST(PathMonitorView, RelayLegOfTheCurrentHub) {
  struct Case {
    const char* name;
    std::vector<ExitHub> hubs;
    const char* leg;
  };
  // Only the id and the quality matter to the relay leg; the other fields are left empty or false.
  auto hub = [](std::string id, std::optional<HubQuality> q) { return ExitHub{id, "", "", "", false, q, false}; };
  const std::vector<Case> cases = {
      {"not listed", {hub("hetzner", HubQuality{"good", 1.0, 2.0, 30u})}, "null"},
      {"listed without quality", {hub("ovh", std::nullopt)}, "null"},
      {"only a level",
       {hub("ovh", HubQuality{"excellent", std::nullopt, std::nullopt, std::nullopt})},
       R"({"level":"excellent","loss_1h":null,"loss_24h":null,"rtt_ms":null})"},
      {"every figure, first match",
       {hub("ovh", HubQuality{"poor", 0.5, 12.25, 95u}), hub("ovh", std::nullopt)},
       R"({"level":"poor","loss_1h":0.5,"loss_24h":12.25,"rtt_ms":95})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateBed bed;
    bed.state->exit_hubs.set(c.hubs);
    EXPECT_EQ(path_monitor_view(*bed.state, kNow)["relay_leg"].dump(), c.leg);
  }
}

TEST(PathMonitorView, EachCallKeepsTheMonitorAwakeSixSeconds) {
  StateBed bed;
  // The deadline is set to the call's time plus 6 s even when that moves it earlier, from kNow +
  // 1h back to kNow + 6s.
  bed.state->monitor_active_until.set(kNow + 1h);  // a later value is replaced too
  (void)path_monitor_view(*bed.state, kNow);
  EXPECT_EQ(bed.state->monitor_active_until.get(), kNow + 6s);
  (void)path_monitor_view(*bed.state, kNow + 5s);
  EXPECT_EQ(bed.state->monitor_active_until.get(), kNow + 11s);
}

TEST(PathMonitorView, TheFirstCallWakesTheIdleMonitor) {
  StateBed bed;
  (void)path_monitor_view(*bed.state, kNow);
  EXPECT_TRUE(bed.state->monitor_wake->take()) << "idle before: the monitor is woken";
  (void)path_monitor_view(*bed.state, kNow + 2s);
  // At kNow + 2s the monitor is awake until kNow + 6s, so no wake is signalled.
  EXPECT_FALSE(bed.state->monitor_wake->take()) << "active already: its own 2 s wait goes on";
  (void)path_monitor_view(*bed.state, kNow + 9s);
  // The call at kNow + 5s was not made here, so the deadline is kNow + 8s and has passed by kNow +
  // 9s.
  EXPECT_TRUE(bed.state->monitor_wake->take()) << "idle again after 6 s without a call";
}

TEST(PathMonitorView, CommandUsesTheDispatchersClock) {
  StateBed bed;
  bed.state->exit_hub.set("hetzner");
  // Freshness goes by the fourth field, taken 299 s ago: fresh at kNow, 300 s old one second
  // later, when the view turns idle.
  bed.state->path_result.set(PathResult{"hetzner", exit_figures(), kNow, kNow - 299s});
  CommandEnv env(testing::test_runtime());
  env.state = bed.state;
  Clock::time_point now = kNow;
  // The lambda reads `now` by reference, so changing it below moves the dispatcher's clock without
  // rebuilding it.
  env.now = [&] { return now; };
  CommandDispatcher dispatcher(std::move(env));
  EXPECT_EQ(testing::call(dispatcher, "get_path_monitor").value["mode"], "exit");
  EXPECT_EQ(bed.state->monitor_active_until.get(), kNow + 6s);
  now = kNow + 1s;
  auto later = testing::call(dispatcher, "get_path_monitor");
  EXPECT_EQ(later.value["mode"], "idle");
  EXPECT_EQ(later.value["hub"], "hetzner");
}

}  // namespace
}  // namespace kavro
