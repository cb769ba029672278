// The command runner, the network queries and the resolv.conf rewrite
// against the real NetworkManager, systemd-resolved, polkit and pkexec of
// the test bed.  Each suite runs in the bed mode it names (suite.cmake);
// the BED_* variables come from bed.sh.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dns/command_runner.h"
#include "dns/net_queries.h"
#include "dns/resolv_conf.h"
#include "helpers/bed/nm_lease.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string bed(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::vector<std::string> relays() { return {bed("BED_RELAY1"), bed("BED_RELAY2")}; }

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> resolv_conf_servers() { return resolv_conf_nameservers(read_text("/etc/resolv.conf")); }

// Which DNS server answered: each server of the bed answers whoami.bed.test
// with an address of its own.
std::string answered_by() {
  auto out = run_command("getent", {"hosts", bed("BED_WHOAMI")});
  if (!out) return "(no answer: " + out.error() + ")";
  return out->substr(0, out->find_first_of(" \t"));
}

// NetworkManager writes resolv.conf a moment after nmcli returns.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// NetworkManager 1.42 can drop a lease's DNS servers when a reapply that
// restarts DHCP follows the previous lease too closely (nm_lease.h).
void let_the_lease_settle() {
  ASSERT_TRUE(kavro::bed::wait_for_settled_lease(bed("BED_DEV"), 1200ms))
      << "no DHCP lease after the last change of the device";
}

class BedTest : public ::testing::Test {
 protected:
  void require(const std::string& mode, const std::string& polkit = "none", const std::string& pkexec = "real") {
    ASSERT_EQ(bed("BED_MODE"), mode) << "this suite runs inside tests/helpers/bed/bed.sh " << mode;
    ASSERT_EQ(bed("BED_POLKIT"), polkit);
    ASSERT_EQ(bed("BED_PKEXEC"), pkexec);
  }
  const std::string dev = bed("BED_DEV");
};

// ---------------------------------------------------------- NetworkManager --

class BedNm : public BedTest {
 protected:
  void SetUp() override { require("nm"); }
  const std::string uuid = bed("BED_NM_UUID");
};

TEST_F(BedNm, QueriesReadTheRealNetworkManager) {
  EXPECT_EQ(default_route_device(), dev);
  EXPECT_FALSE(resolved_active());
  EXPECT_EQ(nm_connection_uuid(dev), uuid);
  EXPECT_EQ(nm_connection_uuid("lo"), std::nullopt) << "an unmanaged device has no profile";
  EXPECT_EQ(nm_connection_uuid("nosuchdev0"), std::nullopt);

  NmDns dns = nm_connection_dns(uuid);
  EXPECT_TRUE(dns.servers.empty());
  EXPECT_FALSE(dns.ignore_auto);
  EXPECT_FALSE(dns.ignore_auto6);
  NmDns unknown = nm_connection_dns("00000000-0000-0000-0000-000000000000");
  EXPECT_TRUE(unknown.servers.empty());
  EXPECT_FALSE(unknown.ignore_auto);

  EXPECT_EQ(resolv_conf_servers(), std::vector<std::string>{bed("BED_NETWORK_DNS")});
  EXPECT_EQ(answered_by(), bed("BED_WHOAMI_NETWORK"));
}

TEST_F(BedNm, ApplyDnsMovesLookupsAndReadsBack) {
  struct Step {
    std::vector<std::string> servers;
    bool ignore_auto, ignore_auto6;
    std::vector<std::string> resolv_conf;  // what NetworkManager then writes
    std::string answered_by;
  };
  const std::string network = bed("BED_NETWORK_DNS");
  const std::vector<Step> steps = {
      {relays(), true, true, relays(), bed("BED_WHOAMI_RELAY1")},
      {{}, false, true, {network}, bed("BED_WHOAMI_NETWORK")},
      {{"8.8.8.8", "1.1.1.1"}, true, false, {"8.8.8.8", "1.1.1.1"}, bed("BED_WHOAMI_PUBLIC")},
      {{bed("BED_RELAY2")}, false, false, {bed("BED_RELAY2"), network}, bed("BED_WHOAMI_RELAY2")},
      {{}, false, false, {network}, bed("BED_WHOAMI_NETWORK")},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const Step& step = steps[i];
    let_the_lease_settle();
    auto applied = nm_apply_dns(uuid, NmDnsChange{step.servers, step.ignore_auto, step.ignore_auto6});
    ASSERT_TRUE(applied) << applied.error();
    NmDns back = nm_connection_dns(uuid);
    EXPECT_EQ(back.servers, step.servers);
    EXPECT_EQ(back.ignore_auto, step.ignore_auto);
    EXPECT_EQ(back.ignore_auto6, step.ignore_auto6);
    EXPECT_TRUE(eventually([&] { return resolv_conf_servers() == step.resolv_conf; }))
        << read_text("/etc/resolv.conf");
    EXPECT_EQ(answered_by(), step.answered_by);
    EXPECT_EQ(nm_connection_uuid(dev), uuid) << "the device keeps its profile";
  }
}

TEST_F(BedNm, ApplyDnsToAnUnknownProfileGivesNmcliError) {
  const std::string missing = "00000000-0000-0000-0000-000000000000";
  auto applied = nm_apply_dns(missing, NmDnsChange{relays(), true, true});
  ASSERT_FALSE(applied);
  EXPECT_NE(applied.error().find(missing), std::string::npos) << applied.error();
  EXPECT_EQ(applied.error().find("nmcli failed"), std::string::npos)
      << "nmcli's own message comes alone: " << applied.error();
  EXPECT_TRUE(nm_connection_dns(uuid).servers.empty()) << "the real profile is untouched";
}

// --------------------------------------------------------- systemd-resolved --

class BedResolved : public BedTest {
 protected:
  void SetUp() override { require("resolved"); }
};

TEST_F(BedResolved, QueriesAndResolvectlThroughTheRunner) {
  EXPECT_TRUE(resolved_active());
  EXPECT_EQ(default_route_device(), dev);
  EXPECT_EQ(nm_connection_uuid(dev), std::nullopt) << "NetworkManager does not run here";
  EXPECT_EQ(answered_by(), bed("BED_WHOAMI_NETWORK"));

  auto set = run_command("resolvectl", {"dns", dev, bed("BED_RELAY1"), bed("BED_RELAY2")});
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(*set, "");
  auto domain = run_command("resolvectl", {"domain", dev, "~."});
  ASSERT_TRUE(domain) << domain.error();
  auto shown = run_command("resolvectl", {"dns", dev});
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_TRUE(shown->ends_with("(" + dev + "): " + bed("BED_RELAY1") + " " + bed("BED_RELAY2"))) << *shown;
  EXPECT_EQ(answered_by(), bed("BED_WHOAMI_RELAY1"));

  // Relay 2 answers genuinely on the alternate port only (--relays real,alt).
  const std::string alt = bed("BED_RELAY2") + ":" + bed("BED_ALT_PORT");
  ASSERT_TRUE(run_command("resolvectl", {"dns", dev, alt}));
  ASSERT_TRUE(run_command("resolvectl", {"flush-caches"}));
  shown = run_command("resolvectl", {"dns", dev});
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->find(":" + bed("BED_ALT_PORT")), std::string::npos) << *shown;
  EXPECT_EQ(answered_by(), bed("BED_WHOAMI_ALT2"));

  // Reverted, the link has no servers at all (the bed's systemd-resolved
  // has no fallback): nothing answers until they are set again.
  auto reverted = run_command("resolvectl", {"revert", dev});
  ASSERT_TRUE(reverted) << reverted.error();
  shown = run_command("resolvectl", {"dns", dev});
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->ends_with("(" + dev + "):")) << *shown;
  EXPECT_TRUE(answered_by().starts_with("(no answer")) << answered_by();
  ASSERT_TRUE(run_command("resolvectl", {"dns", dev, bed("BED_ROUTER")}));
  EXPECT_EQ(answered_by(), bed("BED_WHOAMI_NETWORK"));
}

TEST_F(BedResolved, RunnerErrorIsTheProgramsOwnMessage) {
  auto failed = run_command("resolvectl", {"dns", "nosuchdev0", bed("BED_RELAY1")});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("nosuchdev0"), std::string::npos) << failed.error();
  EXPECT_EQ(failed.error().find("resolvectl failed"), std::string::npos) << failed.error();

  auto inactive = run_command("systemctl", {"is-active", "NetworkManager"});
  ASSERT_FALSE(inactive);
  EXPECT_EQ(inactive.error(), "systemctl failed (exit 3): inactive");
}

// ------------------------------------------------------ resolv.conf as root --

const std::string kMark = std::string(RESOLV_CONF_MARK) + "\n";
const fs::path kFile = "/etc/resolv.conf";
const fs::path kBackup = "/etc/resolv.conf.kavro";

bool exists_or_link(const fs::path& path) { return fs::symlink_status(path).type() != fs::file_type::not_found; }

class BedPlain : public BedTest {
 protected:
  void SetUp() override { require("plain"); }
};

TEST_F(BedPlain, QueriesReadAbsence) {
  EXPECT_FALSE(resolved_active());
  EXPECT_EQ(default_route_device(), dev);
  EXPECT_EQ(nm_connection_uuid(dev), std::nullopt);
  EXPECT_EQ(resolv_conf_servers(), std::vector<std::string>{bed("BED_NETWORK_DNS")});
}

class BedPlainRoot : public BedTest {
 protected:
  void SetUp() override {
    require("plain");
    ASSERT_EQ(geteuid(), 0u);
    fs::remove(kBackup);
    fs::remove(kFile);
    write_text(kFile, original);
  }
  // The search line carries a backslash sequence that dash's echo would
  // read as "stop here".
  const std::string original = "# from the network\nnameserver " + bed("BED_NETWORK_DNS") +
                               "\nsearch bed.test a\\cb\noptions timeout:1 attempts:2\n";
  const std::string kept = "search bed.test a\\cb\noptions timeout:1 attempts:2\n";
};

TEST_F(BedPlainRoot, SwitchAgainRestoreAndPublic) {
  struct Step {
    const char* what;
    std::vector<std::string> servers;
    bool keep;
    bool result;
    std::string file;    // expected content afterwards
    std::string backup;  // expected backup content, empty: no backup
    std::string answered_by;
  };
  const std::string r1 = bed("BED_RELAY1"), r2 = bed("BED_RELAY2");
  const std::string relays_file = kMark + kept + "nameserver " + r1 + "\nnameserver " + r2 + "\n";
  const std::string relay2_file = kMark + kept + "nameserver " + r2 + "\n";
  const std::string public_file = kMark + kept + "nameserver 8.8.8.8\nnameserver 1.1.1.1\n";
  const std::vector<Step> steps = {
      {"first switch", relays(), true, true, relays_file, original, bed("BED_WHOAMI_RELAY1")},
      {"second switch keeps the first backup", {r2}, true, true, relay2_file, original, bed("BED_WHOAMI_RELAY2")},
      {"restore", {}, false, true, original, "", bed("BED_WHOAMI_NETWORK")},
      {"restore without a backup", {}, false, false, original, "", bed("BED_WHOAMI_NETWORK")},
      {"switch", relays(), true, true, relays_file, original, bed("BED_WHOAMI_RELAY1")},
      {"public", {"8.8.8.8", "1.1.1.1"}, false, true, public_file, "", bed("BED_WHOAMI_PUBLIC")},
      {"switch over the public file makes no backup", relays(), true, true, relays_file, "",
       bed("BED_WHOAMI_RELAY1")},
      {"so a restore finds none", {}, false, false, relays_file, "", bed("BED_WHOAMI_RELAY1")},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    auto done = rewrite_resolv_conf(step.servers, step.keep);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, step.result);
    EXPECT_EQ(read_text(kFile), step.file);
    EXPECT_EQ(fs::status(kFile).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    if (step.backup.empty()) {
      EXPECT_FALSE(exists_or_link(kBackup));
    } else {
      EXPECT_EQ(read_text(kBackup), step.backup);
    }
    EXPECT_EQ(answered_by(), step.answered_by);
  }
  // No temporary file is left behind.
  for (const auto& entry : fs::directory_iterator("/etc")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".resolv.conf.")) << entry.path();
  }
}

TEST_F(BedPlainRoot, SymlinkedFileComesBackAsTheLink) {
  const fs::path target = "/run/bed-network/resolv.conf";
  fs::create_directories(target.parent_path());
  write_text(target, original);
  fs::remove(kFile);
  fs::create_symlink(target, kFile);

  auto done = rewrite_resolv_conf(relays(), true);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(fs::symlink_status(kFile).type(), fs::file_type::regular) << "the link itself is replaced";
  EXPECT_EQ(read_text(target), original) << "the link's target is untouched";
  ASSERT_TRUE(fs::is_symlink(kBackup));
  EXPECT_EQ(fs::read_symlink(kBackup), target);
  EXPECT_EQ(answered_by(), bed("BED_WHOAMI_RELAY1"));

  done = rewrite_resolv_conf({}, false);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(*done);
  ASSERT_TRUE(fs::is_symlink(kFile));
  EXPECT_EQ(fs::read_symlink(kFile), target);
  EXPECT_FALSE(exists_or_link(kBackup));
  EXPECT_EQ(answered_by(), bed("BED_WHOAMI_NETWORK"));
}

TEST_F(BedPlainRoot, MissingFileIsNotRestoredAsAnEmptyOne) {
  fs::remove(kFile);
  auto done = rewrite_resolv_conf(relays(), true);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_text(kFile), kMark + "nameserver " + bed("BED_RELAY1") + "\nnameserver " + bed("BED_RELAY2") + "\n");
  EXPECT_EQ(answered_by(), bed("BED_WHOAMI_RELAY1"));

  done = rewrite_resolv_conf({}, false);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(*done);
  EXPECT_FALSE(exists_or_link(kFile)) << "the machine had no resolv.conf, and has none again";
  EXPECT_FALSE(exists_or_link(kBackup));
}

TEST_F(BedPlainRoot, InvalidServerRunsNothing) {
  for (const char* bad : {"1.1.1.1:53", "[::1]", "fe80::1%dum0", "relay.example", ""}) {
    auto done = rewrite_resolv_conf({bed("BED_RELAY1"), bad}, true);
    ASSERT_FALSE(done) << bad;
    EXPECT_EQ(done.error(), std::string(bad) + " is not a DNS server address");
  }
  EXPECT_EQ(read_text(kFile), original);
  EXPECT_FALSE(exists_or_link(kBackup));
}

// ---------------------------------------- resolv.conf as an ordinary user --
// These run as uid 1000 (suite.cmake starts them through BED_AS_USER); the
// bed's /etc/resolv.conf is the network's file with search and options.

class BedAsUser : public BedTest {
 protected:
  void check_user() {
    ASSERT_NE(geteuid(), 0u) << "runs as the bed's ordinary user";
    original = read_text(kFile);
    ASSERT_FALSE(original.empty());
  }
  std::string original;
};

class BedPolkitAllowed : public BedAsUser {
 protected:
  void SetUp() override {
    require("plain", "allow");
    check_user();
  }
};

TEST_F(BedPolkitAllowed, RewriteGoesThroughPkexec) {
  auto done = rewrite_resolv_conf(relays(), true);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(*done);
  const std::string text = read_text(kFile);
  EXPECT_TRUE(text.starts_with(kMark)) << text;
  EXPECT_EQ(resolv_conf_servers(), relays());
  EXPECT_NE(text.find("\nsearch bed.test\n"), std::string::npos) << "the search line is kept: " << text;
  EXPECT_EQ(read_text(kBackup), original);
  EXPECT_EQ(answered_by(), bed("BED_WHOAMI_RELAY1"));

  done = rewrite_resolv_conf({}, false);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(*done);
  EXPECT_EQ(read_text(kFile), original);
  EXPECT_EQ(answered_by(), bed("BED_WHOAMI_NETWORK"));

  done = rewrite_resolv_conf({}, false);
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(*done) << "no backup left: the script's exit 3 comes through pkexec";

  done = rewrite_resolv_conf({"8.8.8.8", "1.1.1.1"}, false);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(answered_by(), bed("BED_WHOAMI_PUBLIC"));
  EXPECT_FALSE(exists_or_link(kBackup));
}

class BedPolkitRefused : public BedAsUser {
 protected:
  void SetUp() override {
    require("plain", "refuse");
    check_user();
  }
};

TEST_F(BedPolkitRefused, RefusalIsThePermissionMessage) {
  auto done = rewrite_resolv_conf(relays(), true);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Administrator permission is needed to change /etc/resolv.conf.");
  EXPECT_EQ(read_text(kFile), original);
  EXPECT_FALSE(exists_or_link(kBackup));
}

class BedPkexecDismissed : public BedAsUser {
 protected:
  void SetUp() override {
    require("plain", "none", "dismissed");
    check_user();
  }
};

TEST_F(BedPkexecDismissed, DismissedDialogIsThePermissionMessage) {
  auto done = rewrite_resolv_conf(relays(), true);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Administrator permission is needed to change /etc/resolv.conf.");
  EXPECT_EQ(read_text(kFile), original);
}

// Run with polkit allowing and mktemp made unusable inside the bed: dash
// then ends the script with 127, the status pkexec also gives for a
// refusal; the script ran, so this is its failure, not a refusal.
class BedBrokenScript : public BedAsUser {
 protected:
  void SetUp() override {
    require("plain", "allow");
    check_user();
  }
};

TEST_F(BedBrokenScript, FailureInsideTheScriptIsNotARefusal) {
  auto done = rewrite_resolv_conf(relays(), true);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("/etc/resolv.conf could not be changed (exit Some(127)): ")) << done.error();
  EXPECT_NE(done.error().find("mktemp"), std::string::npos) << "the script's own error output: " << done.error();
  EXPECT_EQ(resolv_conf_servers(), std::vector<std::string>{bed("BED_NETWORK_DNS")});
}

}  // namespace
}  // namespace kavro
