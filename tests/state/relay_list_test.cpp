/*
 * Checks the process-wide relay list: the built-in pair read before anything is stored, which
 * lists set_relay_list accepts or refuses, how a refusal keeps the stored list, which addresses
 * is_relay_address counts, and that readers racing a writer only ever see whole lists. The tests
 * share one list, so each test stores its own list before checking and never relies on what an
 * earlier test left.
 */
#include "state/relay_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kavro/build_settings.h"

namespace kavro {
namespace {

// Splits on every comma and keeps empty pieces between commas; a trailing comma adds nothing,
// because the loop stops once the text is empty. For "x,y" the first pass takes "x" and drops
// "x,", and the second finds no comma, takes "y" and breaks.
std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto comma = text.find(',');
    out.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

const std::vector<std::string> kDefaults = split(build::kDefaultRelays);
const std::vector<std::string> kOthers = split(build::kOtherRelays);

TEST(RelayList, BuiltInPairWhileNothingIsStored) {
  ASSERT_EQ(kDefaults.size(), 2u);
  ASSERT_EQ(kOthers.size(), 2u);
  // The list is process-wide and cannot be emptied again: look at it from
  // a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In threadsafe style gtest starts the test binary again for the child, so the block sees a list
  // no test has set; reading it twice also checks that the built-in pair is given again on a
  // second read.
  EXPECT_EXIT(
      {
        bool ok = relay_list() == kDefaults && relay_list() == kDefaults;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(RelayList, AcceptedListIsReturnedInOrder) {
  const std::vector<std::string> three{"203.0.113.9", "0.0.0.0", "255.255.255.255"};
  ASSERT_TRUE(set_relay_list(three));
  EXPECT_EQ(relay_list(), three);
  const std::vector<std::string> four{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};
  ASSERT_TRUE(set_relay_list(four));
  EXPECT_EQ(relay_list(), four);
}

TEST(RelayList, RejectedListLeavesThePreviousOne) {
  const std::vector<std::string> current{"198.51.100.7", "198.51.100.8"};
  ASSERT_TRUE(set_relay_list(current));
  const std::vector<std::vector<std::string>> rejected = {
      {"1.1.1.1", "1.1.1.2", "1.1.1.3", "1.1.1.4", "1.1.1.5"},  // five
      {},
  };
  for (const auto& list : rejected) {
    EXPECT_FALSE(set_relay_list(list)) << list.size();
    EXPECT_EQ(relay_list(), current);
  }
  const char* bad_entries[] = {
      "01.2.3.4",         "1.2.3.04",
      "1.2.3.256",        "1.2.3",
      "1.2.3.4 ",         " 1.2.3.4",
      "1.2.3.4:53",       "::1",
      "1.2.3.4.5",        "",
      "a.b.c.d",          "1..2.3",
      "+1.2.3.4",         "1.2.3.-4",
      "1.2.3.4\n",        "1.2.3.4/32",
      "0x1.2.3.4",        "1.2.3.",
      ".1.2.3",           "1000.2.3.4",
      "1.2.3.4444",       "1.2.3.4        x",
      "001.002.003.004x",
  };
  for (const char* bad : bad_entries) {
    EXPECT_FALSE(set_relay_list({"192.0.2.1", bad})) << '"' << bad << '"';
    EXPECT_EQ(relay_list(), current) << bad;
  }
}

TEST(IsRelayAddress, BuiltInsAndTheCurrentList) {
  ASSERT_TRUE(set_relay_list({"203.0.113.77"}));
  for (const auto& r : kDefaults) EXPECT_TRUE(is_relay_address(r)) << r;
  for (const auto& r : kOthers) EXPECT_TRUE(is_relay_address(r)) << r;
  EXPECT_TRUE(is_relay_address("203.0.113.77"));
  EXPECT_FALSE(is_relay_address("203.0.113.78"));
  EXPECT_FALSE(is_relay_address(kDefaults[0] + " "));
  EXPECT_FALSE(is_relay_address(""));
  // An address from an earlier list stops counting once it is dropped.
  ASSERT_TRUE(set_relay_list({"203.0.113.78"}));
  EXPECT_FALSE(is_relay_address("203.0.113.77"));
  EXPECT_TRUE(is_relay_address("203.0.113.78"));
  for (const auto& r : kDefaults) EXPECT_TRUE(is_relay_address(r)) << r;
}

TEST(RelayList, ReadersSeeWholeLists) {
  const std::vector<std::string> a{"10.1.1.1", "10.1.1.2"};
  const std::vector<std::string> b{"10.2.2.1", "10.2.2.2", "10.2.2.3", "10.2.2.4"};
  ASSERT_TRUE(set_relay_list(a));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        auto list = relay_list();
        if (list != a && list != b) ++torn;
        std::this_thread::yield();
      }
    });
  }
  // Even rounds store b and odd rounds store a, so every reader keeps seeing both lists; any read
  // equal to neither counts as torn.
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(set_relay_list(i % 2 ? a : b));
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace kavro
