// /etc/resolv.conf rewritten directly (as root) or through polkit (as the
// unprivileged user), with neither NetworkManager nor systemd-resolved.
#include <gtest/gtest.h>

#include "bed_support.h"
#include "dns/resolv_conf.h"

namespace kavro {
namespace {

using namespace bed;

const std::filesystem::path kFile = "/etc/resolv.conf";
const std::filesystem::path kSaved = "/etc/resolv.conf.kavro";

class ResolvConf : public ::testing::Test {
 protected:
  void SetUp() override {
    use_bed_relays();
    original_ = read_text(kFile);
  }
  std::string original_;
};

TEST_F(ResolvConf, ConnectAndHandBackByEachChoice) {
  const std::string network = var("BED_ROUTER");
  const std::string file = "/etc/resolv.conf";
  Scenario s;
  s.connect_message = "DNS set to KAVRO relays on " + var("BED_DEV");
  s.current_during = relays();
  s.during = var("BED_WHOAMI_RELAY1");
  const std::string original = original_;
  s.check_during = [&](const Row&) {
    const auto text = read_text(kFile);
    EXPECT_TRUE(text.starts_with(std::string(RESOLV_CONF_MARK) + "\n")) << text;
    EXPECT_NE(text.find("\nsearch bed.test\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\noptions "), std::string::npos) << text;
  };
  s.check_after = [&](const Row& row) {
    EXPECT_FALSE(std::filesystem::exists(kSaved));
    if (row.mode == DisconnectMode::Previous) {
      EXPECT_EQ(read_text(kFile), original);
    }
  };
  const std::string pub = var("BED_WHOAMI_PUBLIC");
  const std::string net = var("BED_WHOAMI_NETWORK");
  const auto r = relays();
  const auto recorded = [&](std::vector<std::string> servers) {
    DnsBackup b{file, std::move(servers), false, false, r};
    b.method = DnsBackupKind::ResolvConf;
    return b;
  };
  run_rows(s, {
                  {DisconnectMode::Previous, net, recorded({network}), "DNS set to " + network, {network}, net},
                  {DisconnectMode::Public, net, recorded({network}), "DNS set to 8.8.8.8, 1.1.1.1",
                   public_resolvers(), pub},
                  // The file now carries the marker, so no copy is kept on
                  // connect; the hand-back writes the public resolvers and
                  // says so.
                  {DisconnectMode::Dhcp, pub, recorded(public_resolvers()), "DNS set to 8.8.8.8, 1.1.1.1",
                   public_resolvers(), pub},
              });
}

TEST_F(ResolvConf, NothingRecordedAndNotOnTheRelaysChangesNothing) {
  ScratchDir dir;
  auto control = open_control(dir.path(), DisconnectMode::Public);
  auto r = disable_dns(control);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "DNS is not on the KAVRO relays; nothing was changed");
  EXPECT_EQ(read_text(kFile), original_);
  EXPECT_EQ(whoami(), var("BED_WHOAMI_NETWORK"));
}

// The client dies at each step of a switch (the script with it where the
// step is inside the script); the next run hands back from dns_backup.json
// alone and the file is as it was.
TEST_F(ResolvConf, HandBackAfterACrashAtEachStep) {
  run_crash_points(
      {
          {"after the backup is written", "grep", "-q ^# Written by KAVRO", false, true},
          {"after the script's copy", "cp", "-P", true, true},
          {"after the script", "", ""},
      },
      [] {},
      [&] {
        EXPECT_EQ(read_text(kFile), original_);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(kSaved)));
      });
}

// Run as the unprivileged user with polkit refusing (or the dialog
// dismissed): nothing changes and no backup is left, so neither a later
// disconnect nor the quit asks for a password or touches the file.
TEST_F(ResolvConf, RefusedPermissionChangesNothingAndLeavesNoBackup) {
  ScratchDir dir;
  auto control = open_control(dir.path(), DisconnectMode::Previous);
  expect_refused_and_nothing_left(control, "Administrator permission is needed to change /etc/resolv.conf.");
  EXPECT_EQ(read_text(kFile), original_);
}

}  // namespace
}  // namespace kavro
