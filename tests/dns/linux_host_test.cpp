// The machine's host: the calls of NetworkManager and systemd-resolved
// against stand-in programs.
#include "dns/linux_host.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "helpers/scratch_dir.h"

namespace kavro {
namespace {

// Profile UUID for every NetworkManager call; the recorded nmcli arguments must carry it verbatim.
constexpr const char* kHostUuid = "0f4c8e2a-1b3d-4e5f-8a9b-0c1d2e3f4a5b";

// PATH is the scratch folder alone while the object lives.
class OnlyThisPath {
 public:
  explicit OnlyThisPath(const std::filesystem::path& dir) {
    const char* old = std::getenv("PATH");
    old_ = old ? old : "";
    ::setenv("PATH", dir.c_str(), 1);
  }
  ~OnlyThisPath() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

class SystemHostTest : public ::testing::Test {
 protected:
  testing::ScratchDir dir;
  std::unique_ptr<LinuxHost> host = make_system_host();

  // A stand-in that notes its arguments, one line, and answers as told.
  void stand_in(const std::string& name, const std::string& body) {
    dir.program(name, "printf '%s ' \"$@\" >> '" + (dir / "calls").string() + "'\necho >> '" +
                          (dir / "calls").string() + "'\n" + body);
  }
  std::string calls() { return testing::read_text(dir / "calls"); }
};

TEST_F(SystemHostTest, ProfileStateTellsGoneFromUnreachable) {
  OnlyThisPath path(dir.path());
  // No nmcli exists in the folder yet: failing to start it is its own state, apart from a present
  // or a missing profile.
  EXPECT_EQ(host->nm_profile_state(kHostUuid), NmProfileState::NoNetworkManager);
  struct Case {
    std::string body;
    Result<NmProfileState> expected;
  };
  // Printing the UUID means Exists; exit 10 with the no-such-profile text means Gone; any other
  // failure is an error carrying nmcli's stderr text.
  const Case cases[] = {
      {"echo " + std::string(kHostUuid), NmProfileState::Exists},
      {"echo 'Error: no such connection profile.' >&2; exit 10", NmProfileState::Gone},
      {"echo 'Error: NetworkManager is not running.' >&2; exit 8", fail("Error: NetworkManager is not running.")},
  };
  for (const auto& c : cases) {
    stand_in("nmcli", c.body);
    EXPECT_EQ(host->nm_profile_state(kHostUuid), c.expected) << c.body;
  }
}

TEST_F(SystemHostTest, ResolvectlCallsPutTheLinkAfterTheOptions) {
  OnlyThisPath path(dir.path());
  EXPECT_EQ(host->resolved_flush_caches(),
            fail("resolvectl could not be run: No such file or directory (os error 2)"));
  stand_in("resolvectl", "true");
  // A link name starting with a dash goes after `--`, as the recorded calls below show, so
  // resolvectl never reads it as an option.
  EXPECT_TRUE(host->resolved_set_dns("-dum0", {"192.0.2.53", "198.51.100.53:53530"}));
  EXPECT_TRUE(host->resolved_take_all_names("dum0"));
  EXPECT_EQ(host->resolved_revert("lo"), LinkState::Done);
  // Empty output gives an empty string; only a failing resolvectl gives nullopt, as in the next
  // test.
  EXPECT_EQ(host->resolved_link_dns("dum0"), std::string());
  EXPECT_TRUE(host->resolved_flush_caches());
  EXPECT_EQ(calls(),
            "dns -- -dum0 192.0.2.53 198.51.100.53:53530 \n"
            "domain -- dum0 ~. \n"
            "revert -- lo \n"
            "dns -- dum0 \n"
            "flush-caches \n");
}

// resolvectl revert of a link that is gone fails; that backup can never be
// handed back.  Any other failure is an error.
TEST_F(SystemHostTest, RevertOfALinkThatIsGone) {
  OnlyThisPath path(dir.path());
  stand_in("resolvectl", "echo 'Failed to resolve interface: No such device' >&2; exit 1");
  // The same failure gives Gone for a link missing from the machine but an error for `lo`, which
  // exists.
  EXPECT_EQ(host->resolved_revert("kavro-gone0"), LinkState::Gone);
  EXPECT_EQ(host->resolved_revert("lo"), fail("Failed to resolve interface: No such device"));
  EXPECT_TRUE(host->interface_exists("lo"));
  EXPECT_FALSE(host->interface_exists("kavro-gone0"));
  EXPECT_FALSE(host->interface_exists(""));
  EXPECT_EQ(host->resolved_link_dns("lo"), std::nullopt);
}

// What NetworkManager has put in use: only an active profile's servers.
TEST_F(SystemHostTest, AppliedDnsOfAnActiveProfileOnly) {
  OnlyThisPath path(dir.path());
  struct Case {
    std::string body;
    std::optional<std::vector<std::string>> applied;
  };
  // The first line is the state and the second the servers joined by " | "; activated with an
  // empty or absent second line gives an empty list, while any other state, blank output or a
  // failure gives nullopt.
  const Case cases[] = {
      {"printf 'activated\\n198.51.100.1 | 198.51.100.2\\n'",
       std::vector<std::string>{"198.51.100.1", "198.51.100.2"}},
      {"printf 'activated\\n\\n'", std::vector<std::string>{}},
      {"printf 'activated\\n'", std::vector<std::string>{}},
      {"printf 'activating\\n192.0.2.1\\n'", std::nullopt},
      {"printf '\\n'", std::nullopt},
      {"echo 'Error: no such connection profile.' >&2; exit 10", std::nullopt},
  };
  for (const auto& c : cases) {
    stand_in("nmcli", c.body);
    EXPECT_EQ(host->nm_applied_dns(kHostUuid), c.applied) << c.body;
  }
  stand_in("nmcli", "echo 'Error: Connection activation failed.' >&2; exit 4");
  EXPECT_EQ(host->nm_activate(kHostUuid), fail("Error: Connection activation failed."));
  // Option-like UUIDs are refused: the calls end with the real UUID's `connection up`, so neither
  // `--help` call reached nmcli.
  EXPECT_EQ(host->nm_applied_dns("--help"), std::nullopt);
  EXPECT_FALSE(host->nm_activate("--help"));
  const std::string uuid = kHostUuid;
  EXPECT_TRUE(calls().starts_with("-g GENERAL.STATE,IP4.DNS connection show " + uuid + " \n")) << calls();
  EXPECT_TRUE(calls().ends_with("connection up " + uuid + " \n")) << calls();
}

// The lease is read within the time the caller has left, not nmcli's usual
// limit: an nmcli that answers too late gives no lease.
TEST_F(SystemHostTest, LeaseReadWithinTheGivenLimit) {
  OnlyThisPath path(dir.path());
  stand_in("nmcli", "/bin/sleep 5; echo 'dhcp_lease_time = 3600 | expiry = 1797255469'");
  EXPECT_EQ(host->nm_lease_granted(kHostUuid, std::chrono::milliseconds(200)), std::nullopt);
  stand_in("nmcli", "echo 'dhcp_lease_time = 3600 | expiry = 1797255469'");
  // The grant time is expiry minus lease time: 1797255469 - 3600 = 1797251869.
  EXPECT_EQ(host->nm_lease_granted(kHostUuid, std::chrono::milliseconds(5000)), 1797251869);
}

TEST_F(SystemHostTest, RewriteLeftoversAreSeenWithoutRights) {
  SystemHostOptions options;
  options.resolv_conf.file = dir / "resolv.conf";
  options.resolv_conf.backup = dir / "resolv.conf.kavro";
  auto scratch = make_system_host(options);
  EXPECT_FALSE(scratch->resolv_conf_rewritten());
  dir.write("resolv.conf", "nameserver 192.168.1.1\n");
  EXPECT_FALSE(scratch->resolv_conf_rewritten());
  dir.write("resolv.conf", "search lan\n# Written by KAVRO while it is connected\nnameserver 192.0.2.53\n");
  // The marker line counts wherever it sits, here after a search line.
  EXPECT_TRUE(scratch->resolv_conf_rewritten());
  dir.write("resolv.conf", "nameserver 192.168.1.1\n");
  // A backup at the backup path counts even as a symlink to a missing target, so the link itself,
  // not its target, is checked.
  std::filesystem::create_symlink("/nonexistent", dir / "resolv.conf.kavro");
  EXPECT_TRUE(scratch->resolv_conf_rewritten());
}

}  // namespace
}  // namespace kavro
