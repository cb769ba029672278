/*
 * Tests the rules the watch code applies: comparing version strings with the running version,
 * remembering which alerts are shown, reading the service's release answer, screening relay
 * addresses, and judging whether the exit route is down or back from path samples. PathSamples
 * tags each sample with a connection number, and SharedState raises that number on each change of
 * its connected flag from false to true. Most tests are tables whose cases carry a label for
 * failures.
 */
#include <gtest/gtest.h>

#include "kavro/build_settings.h"
#include "state/shared_state.h"
#include "watch/alert_rules.h"

namespace kavro::testing {
namespace {

using nlohmann::json;

TEST(Versions, ComparedWithTheRunningOne) {
  struct Case {
    const char* version;
    bool newer;
  };
  const Case cases[] = {
      {"0.1.28", true},
      {"v0.1.28", true},
      {" 0.1.28\t\n", true},
      {"0.2", true},
      {"1", true},
      {"0.1.27.1", true},
      {"+1.0", true},
      {"vv0.1.28", true},
      {"\u00a00.1.28\u3000", true},
      {"0.1.27", false},
      {"0.1.27.0", false},
      {"v0.1.27", false},
      {"0.1.26", false},
      {"0.1.x", false},
      {"0.1.27-beta", false},
      {"V1.0", false},
      {"", false},
      {"0..28", false},
      {"0.1.", false},
      {"-1.0", false},
      {"++1.0", false},
      {"0.1.18446744073709551616", false},  // overflow reads as 0
      {"0.1.18446744073709551615", true},
  };
  // The running version is passed in as 0.1.27 so the table does not depend on the build's
  // version.
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.version, "0.1.27"), c.newer) << '"' << c.version << '"';
  // The program's own version is the one compared with.
  EXPECT_FALSE(is_newer_version(build::kVersion));
  EXPECT_TRUE(is_newer_version("999"));
}

TEST(Versions, Numbers) {
  using V = std::vector<std::uint64_t>;
  // An empty string gives the single part 0, and empty parts read as 0, so 1..2. becomes 1,0,2,0.
  // A part that is not a number, such as x, also reads as 0.
  EXPECT_EQ(version_numbers(""), V{0});
  EXPECT_EQ(version_numbers("1..2."), (V{1, 0, 2, 0}));
  EXPECT_EQ(version_numbers("vv+3.x"), (V{3, 0}));
  EXPECT_EQ(version_numbers(" v0.1.27 "), (V{0, 1, 27}));
}

// mark_alert returns true only when a condition newly holds. The first true inserts the key, a
// repeat finds it present, and false removes it so the next true alerts again.
TEST(AlertMemory, MarkAlert) {
  std::set<std::string> shown;
  EXPECT_TRUE(mark_alert(shown, "bw_high", true));
  EXPECT_FALSE(mark_alert(shown, "bw_high", true)) << "already shown";
  EXPECT_FALSE(mark_alert(shown, "bw_high", false));
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(mark_alert(shown, "bw_high", true)) << "the condition ended, so it comes again";
}

// Nothing is read unless the answer is an object with a non-empty string version. Beyond that, per
// the cases: the url falls back to the panel address unless it is https; en and fa notes come only
// from string values in a notes object; non-string relay and split-name entries are dropped; and
// split_names stays unset when it is not an array.
TEST(ReleaseAnswer, Reading) {
  const std::string panel = "https://panel.example";
  struct Case {
    const char* name;
    const char* answer;
    std::optional<ReleaseInfo> release;
  };
  const Case cases[] = {
      {"not an object", R"(["0.2"])", std::nullopt},
      {"no version", R"({"url":"https://x"})", std::nullopt},
      {"empty version", R"({"version":"","relays":["198.18.0.1"]})", std::nullopt},
      {"version not a string", R"({"version":2})", std::nullopt},
      {"only a version", R"({"version":"0.2"})", ReleaseInfo{"0.2", panel, "", "", {}, std::nullopt}},
      {"http url", R"({"version":"0.2","url":"http://get.example/x"})",
       ReleaseInfo{"0.2", panel, "", "", {}, std::nullopt}},
      {"https url, notes, relays and names",
       R"({"version":"0.2","url":"https://get.example/x","notes":{"en":"New","fa":"تازه"},"relays":["a",1,"b"],"split_names":["x",null]})",
       ReleaseInfo{"0.2", "https://get.example/x", "New", "تازه", {"a", "b"}, std::vector<std::string>{"x"}}},
      {"notes and lists of the wrong kind", R"({"version":"0.2","notes":"x","relays":"a","split_names":{}})",
       ReleaseInfo{"0.2", panel, "", "", {}, std::nullopt}},
      {"notes that are not texts", R"({"version":"0.2","notes":{"en":1}})",
       ReleaseInfo{"0.2", panel, "", "", {}, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_release_answer(json::parse(c.answer), panel), c.release);
  }
  // Lists far longer than their use keep their first entries.
  json wide = {{"version", "0.2"}, {"relays", json::array()}, {"split_names", json::array()}};
  for (int i = 0; i < 5000; ++i) {
    wide["relays"].push_back("198.18.0." + std::to_string(i % 250));
    wide["split_names"].push_back("n" + std::to_string(i));
  }
  // With 5000 entries each, relays are cut to the first 16 and split_names to the first 256, so
  // the last name kept is n255.
  auto release = read_release_answer(wide, panel);
  ASSERT_TRUE(release.has_value());
  EXPECT_EQ(release->relays.size(), 16u);
  ASSERT_TRUE(release->split_names.has_value());
  ASSERT_EQ(release->split_names->size(), 256u);
  EXPECT_EQ(release->split_names->back(), "n255");
}

TEST(ReleaseAnswer, RelayAddressesFromTheService) {
  struct Case {
    const char* address;
    bool usable;
  };
  const Case cases[] = {
      {"198.18.0.1", true},
      {"1.1.1.1", true},
      {"223.255.255.255", true},
      {"240.0.0.1", true},
      {"255.255.255.254", true},
      {"0.0.0.0", false},
      {"0.1.2.3", false},
      {"127.0.0.1", false},
      {"127.255.0.9", false},
      {"224.0.0.1", false},
      {"239.255.255.250", false},
      {"255.255.255.255", false},
      {"01.2.3.4", false},
      {"1.2.3", false},
      {"1.2.3.4 ", false},
      {"1.2.3.4:53", false},
      {"::1", false},
      {"", false},
      {"256.1.1.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_usable_relay_address(c.address), c.usable) << c.address;
  EXPECT_TRUE(is_usable_relay_list({"198.18.0.1", "198.18.0.2", "198.18.0.3", "198.18.0.4"}));
  EXPECT_FALSE(is_usable_relay_list({"198.18.0.1", "198.18.0.2", "198.18.0.3", "198.18.0.4", "198.18.0.5"}));
  EXPECT_FALSE(is_usable_relay_list({"198.18.0.1", "127.0.0.53"}));
}

// A negative value gives an empty RouteSample for an unanswered probe; any other value gives an
// answered sample holding that number.
std::vector<RouteSample> route_ms(std::initializer_list<int> values) {
  std::vector<RouteSample> out;
  for (int v : values) out.push_back(v < 0 ? RouteSample{} : RouteSample{static_cast<std::uint32_t>(v)});
  return out;
}

TEST(ExitRoute, DownAndBack) {
  const auto exit = static_cast<std::uint8_t>(PathMode::Exit);
  const auto relay = static_cast<std::uint8_t>(PathMode::Relay);
  struct Case {
    const char* name;
    std::uint8_t mode;
    std::vector<RouteSample> samples;
    bool down;
    bool back;
  };
  // Samples are listed oldest first. Down needs the three newest unanswered in exit mode, back
  // needs the two newest answered, and relay-mode samples give neither.
  const Case cases[] = {
      {"three newest unanswered", exit, route_ms({20, -1, -1, -1}), true, false},
      {"only two unanswered", exit, route_ms({-1, -1}), false, false},
      {"an answer among the three newest", exit, route_ms({-1, -1, 30, -1, -1}), false, false},
      {"relay samples never count", relay, route_ms({-1, -1, -1}), false, false},
      {"two newest answered", exit, route_ms({-1, -1, -1, 20, 30}), false, true},
      {"one answered", exit, route_ms({-1, 20}), false, false},
      {"relay answers are no route", relay, route_ms({20, 30}), false, false},
      {"nothing", exit, {}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exit_route_down(c.mode, c.samples), c.down) << c.name;
    EXPECT_EQ(exit_route_back(c.mode, c.samples), c.back) << c.name;
  }
}

// add takes a mode, an optional answer and a connection number. taken_in returns only the samples
// of the newest connection, up to kCapacity of them, while samples kept all four added here.
TEST(ExitRoute, OnlySamplesOfTheConnectionCount) {
  PathSamples ring;
  const auto exit = static_cast<std::uint8_t>(PathMode::Exit);
  for (int i = 0; i < 3; ++i) ring.add(exit, std::nullopt, 1);
  EXPECT_EQ(ring.taken_in(1).size(), 3u);
  EXPECT_TRUE(ring.taken_in(2).empty()) << "a new connection has no samples yet";
  ring.add(exit, 40, 2);
  EXPECT_EQ(ring.taken_in(2), route_ms({40}));
  EXPECT_TRUE(ring.taken_in(1).empty()) << "only the newest connection is kept apart";
  EXPECT_EQ(ring.samples.size(), 4u) << "the route charts keep every sample";
  for (int i = 0; i < 100; ++i) ring.add(exit, 5, 2);
  EXPECT_EQ(ring.taken_in(2).size(), PathSamples::kCapacity);
  // A sample in another mode empties the ring, so taken_in holds only the new relay sample.
  ring.add(static_cast<std::uint8_t>(PathMode::Relay), 7, 2);
  EXPECT_EQ(ring.taken_in(2), route_ms({7})) << "a new mode empties the ring";
}

// connection_number rises only when the connected flag goes from false to true, so setting true
// twice counts once, and reconnecting after false gives 2.
TEST(ExitRoute, EveryConnectionIsCounted) {
  SharedState state(SharedStateInit{});
  EXPECT_EQ(state.connection_number(), 0u);
  state.set_connected_flag(true);
  state.set_connected_flag(true);
  EXPECT_EQ(state.connection_number(), 1u) << "still the same connection";
  state.set_connected_flag(false);
  EXPECT_EQ(state.connection_number(), 1u);
  state.set_connected_flag(true);
  EXPECT_EQ(state.connection_number(), 2u);
  EXPECT_TRUE(state.connected());
}

}  // namespace
}  // namespace kavro::testing
