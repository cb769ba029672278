#pragma once
// Cases that need root, to give a file or folder to another account.
//
// Their suites are named ...AsRoot, with a fixture of that name that
// derives from AsRoot below (or calls require_root() in its SetUp).  The
// unit entries leave those suites out; each unit program that has them
// gets an entry of its own with the label "system", the pass that runs as
// root (tests/CMakeLists.txt).  Run without root they skip, except with
// CI=true, where they fail: CI must run every test.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace kavro::testing {

// For a root-only fixture's SetUp: skips or fails the case without root,
// and fails a case whose suite is not named for the pass that runs it.
inline void require_root() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  ASSERT_TRUE(std::string_view(test->test_suite_name()).ends_with("AsRoot"))
      << "a root-only case belongs in a suite named ...AsRoot, or no pass runs it as root";
  if (::geteuid() == 0) return;
  const char* ci = std::getenv("CI");
  if (ci != nullptr && std::string_view(ci) == "true") FAIL() << "needs root (CI=true: every test must run here)";
  GTEST_SKIP() << "needs root to give files to another account (sudo ctest --test-dir build -L system)";
}

// The fixture of root-only suites: class MyCheckAsRoot : public AsRoot {}.
class AsRoot : public ::testing::Test {
 protected:
  void SetUp() override { require_root(); }
};

// An account that is not the caller's, for files the test gives away: a
// uid with no account on this machine, so that it is never the desktop
// user's (the first account, uid 1000 on Debian) nor anyone's.
inline uid_t another_account() {
  uid_t uid = 54321;
  while (uid == ::getuid() || uid == ::geteuid() || uid == 1000 || ::getpwuid(uid) != nullptr) ++uid;
  return uid;
}

}  // namespace kavro::testing
