#pragma once
// A scripted machine for the Linux backend: it answers the network
// queries from plain fields, keeps a log of every program and change, and
// checks that no backend lock is held while a program "runs".
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "dns/linux_backend.h"
#include "dns/linux_host.h"
#include "state/dns_backup.h"
#include "state/relay_list.h"

namespace kavro {
// Readable backups in failure reports.
inline void PrintTo(const DnsBackup& b, std::ostream* os) { *os << backups_debug_form({b}); }
}  // namespace kavro

namespace kavro::testing {

// The relay list joined by `sep`, each relay followed by `suffix`.
inline std::string relays_joined(const std::string& sep, const std::string& suffix = "") {
  std::string out;
  for (const auto& r : relay_list()) out += (out.empty() ? "" : sep) + r + suffix;
  return out;
}

class FakeHost final : public LinuxHost {
 public:
  // The machine.
  std::optional<std::string> route = "wlan0";
  std::map<std::string, std::string> uuids;                      // device -> NetworkManager profile
  std::map<std::string, NmDns> profiles;                         // uuid -> its DNS settings
  std::map<std::string, Result<NmProfileState>> profile_checks;  // missing: Exists
  bool resolved = false;
  std::map<std::string, std::vector<std::string>> links;  // systemd-resolved: link -> its servers
  std::set<std::string> gone;                             // interfaces that no longer exist
  std::optional<std::string> resolv_conf = "nameserver 192.168.1.1\n";
  bool resolv_saved = false;  // /etc/resolv.conf.kavro exists
  std::optional<std::string> rewrite_error;
  bool rewrite_fails_after_writing = false;            // the error comes after the file was replaced
  std::map<std::uint16_t, ProbeAnswer> probe_answers;  // missing: Silent
  // "program args..." -> result; for resolvectl, in place of what `links` gives.
  std::map<std::string, Result<std::string>> outputs;
  std::optional<std::string> nm_apply_error;
  bool nm_apply_fails_after_modify = false;  // the profile is changed, the reapply fails
  // What NetworkManager has applied to each profile's device; a profile not
  // listed is not active.  A change of the profile reaches it while
  // `reapply_takes` (by reapply) or at `nm_activate` unless `up_takes` is
  // false; DHCP then gives `lease_dns` when the profile asks for it.
  std::map<std::string, std::vector<std::string>> applied;
  bool reapply_takes = true;
  bool up_takes = true;
  std::vector<std::string> lease_dns = {"192.168.1.1"};
  // How many reapplies that give the device DHCP servers lose them (the
  // device then has only the profile's own servers), as NetworkManager
  // does when a reapply comes right after a new lease.
  int reapplies_losing_the_lease = 0;
  bool nm_up = true;                         // NetworkManager answers
  bool nm_present = true;                    // NetworkManager is installed (its nmcli is)
  std::set<std::string> nm_managed_devices;  // its record in /run says it manages them
  std::optional<std::string> activate_error;
  std::chrono::steady_clock::time_point clock{std::chrono::hours(1)};
  std::vector<std::chrono::steady_clock::time_point> sleeps;      // what each wait waited for
  std::vector<std::chrono::steady_clock::time_point> nm_applied;  // the clock at each nm_apply
  // The wall clock when `clock` reads its first value; both move together.
  std::chrono::system_clock::time_point wall_origin{std::chrono::seconds(1'800'000'000) +
                                                    std::chrono::milliseconds(400)};
  // What each read of the profile's lease gives, in turn (the last one
  // again after that); none when empty.
  std::vector<std::optional<std::int64_t>> leases;
  std::size_t lease_reads = 0;

  // What happened, one line each.
  std::vector<std::string> log;
  // Called with each line before it "runs" (tests hold a program here).
  std::function<void(const std::string&)> on_run;

  // Set to check the backend's locks at every program run.
  LinuxDnsBackend* backend = nullptr;
  std::vector<std::string> lock_violations;

  Result<std::string> run(const std::string& program, const std::vector<std::string>& args) override {
    std::string line = program;
    for (const auto& a : args) line += " " + a;
    note(line);
    if (auto it = outputs.find(line); it != outputs.end()) return it->second;
    return std::string();
  }
  std::optional<std::string> resolved_link_dns(const std::string& link) override {
    const std::string line = "resolvectl dns " + link;
    note(line);
    if (auto it = outputs.find(line); it != outputs.end()) {
      if (!it->second) return std::nullopt;
      return *it->second;
    }
    return "Link 2 (" + link + "):" + (links[link].empty() ? "" : " " + join(links[link], " "));
  }
  Status resolved_set_dns(const std::string& link, const std::vector<std::string>& servers) override {
    const std::string line = "resolvectl dns " + link + " " + join(servers, " ");
    note(line);
    if (auto it = outputs.find(line); it != outputs.end() && !it->second) return fail(it->second.error());
    links[link] = servers;
    return {};
  }
  Status resolved_take_all_names(const std::string& link) override {
    const std::string line = "resolvectl domain " + link + " ~.";
    note(line);
    if (auto it = outputs.find(line); it != outputs.end() && !it->second) return fail(it->second.error());
    return {};
  }
  std::vector<std::string> resolved_links_with_servers() override {
    std::vector<std::string> out;
    for (const auto& [link, servers] : links) {
      if (!servers.empty()) out.push_back(link);
    }
    return out;
  }
  // Every link of `links`, each as resolved_link_dns reads it (without a
  // log line: `resolvectl dns` asks them all at once).
  std::vector<ResolvedLinkDns> resolved_links_dns() override {
    std::vector<ResolvedLinkDns> out;
    for (const auto& [link, servers] : links) {
      auto listed = servers;
      if (auto it = outputs.find("resolvectl dns " + link); it != outputs.end()) {
        listed = it->second ? parse_resolvectl_dns(*it->second) : std::vector<std::string>{};
      }
      out.push_back({link, std::move(listed)});
    }
    return out;
  }
  bool nm_running() override { return nm_present && nm_up; }
  bool nm_installed() override { return nm_present; }
  bool nm_device_managed(const std::string& device) override { return nm_managed_devices.contains(device); }
  std::optional<std::vector<std::string>> nm_lease_dns(const std::string& uuid) override {
    if (!applied.contains(uuid)) return std::nullopt;
    return lease_dns;
  }
  Result<LinkState> resolved_revert(const std::string& link) override {
    const std::string line = "resolvectl revert " + link;
    note(line);
    if (gone.contains(link)) return LinkState::Gone;
    if (auto it = outputs.find(line); it != outputs.end() && !it->second) return fail(it->second.error());
    links[link].clear();
    return LinkState::Done;
  }
  Status resolved_flush_caches() override {
    note("resolvectl flush-caches");
    if (auto it = outputs.find("resolvectl flush-caches"); it != outputs.end() && !it->second) {
      return fail(it->second.error());
    }
    return {};
  }
  bool interface_exists(const std::string& name) override { return !gone.contains(name); }
  bool resolv_conf_rewritten() override {
    return resolv_saved || (resolv_conf && resolv_conf->starts_with("# Written by KAVRO"));
  }
  bool resolved_active() override { return resolved; }
  std::optional<std::string> default_route_device() override { return route; }
  std::optional<std::string> nm_connection_uuid(const std::string& device) override {
    if (auto it = uuids.find(device); it != uuids.end()) return it->second;
    return std::nullopt;
  }
  NmDns nm_connection_dns(const std::string& uuid) override {
    if (auto it = profiles.find(uuid); it != profiles.end()) return it->second;
    return {};
  }
  Result<NmApplied> nm_apply_dns(const std::string& uuid, const NmDnsChange& change,
                                 const std::function<void()>& before_reapply) override {
    const auto flag = [](const std::optional<bool>& f) { return f ? yes(*f) : std::string("kept"); };
    // "kept" alone when the IPv4 servers and their flag are both left.
    std::string ipv4 = "kept";
    if (change.servers || change.ignore_auto) {
      ipv4 = (change.servers ? "[" + join(*change.servers) + "]" : std::string("kept")) + " " +
             flag(change.ignore_auto);
    }
    std::string line = "nm_apply " + uuid + " " + ipv4 + " " + flag(change.ignore_auto6);
    if (change.servers6) line += " v6=[" + join(*change.servers6) + "]";
    if (change.priority) line += " priority=" + std::to_string(*change.priority);
    note(line);
    if (nm_apply_error && !nm_apply_fails_after_modify) {
      nm_applied.push_back(clock);
      return fail(*nm_apply_error);
    }
    auto& profile = profiles[uuid];
    if (change.servers) profile.servers = *change.servers;
    if (change.ignore_auto) profile.ignore_auto = *change.ignore_auto;
    if (change.ignore_auto6) profile.ignore_auto6 = *change.ignore_auto6;
    if (change.servers6) profile.servers6 = *change.servers6;
    if (change.priority) profile.priority = *change.priority;
    if (nm_apply_error) {
      nm_applied.push_back(clock);
      return fail(*nm_apply_error);
    }
    if (!applied.contains(uuid)) {
      nm_applied.push_back(clock);
      return NmApplied::Inactive;
    }
    // The profile is changed first; the device only when it is told.
    if (before_reapply) before_reapply();
    nm_applied.push_back(clock);
    if (reapply_takes) {
      applied[uuid] = in_use(profile);
      if (!profile.ignore_auto && reapplies_losing_the_lease > 0) {
        --reapplies_losing_the_lease;
        applied[uuid] = profile.servers;
      }
    }
    return NmApplied::Reapplied;
  }
  std::optional<std::vector<std::string>> nm_applied_dns(const std::string& uuid) override {
    if (backend) check_locks("nm_applied " + uuid);
    // nmcli answers nothing once NetworkManager is not there to ask.
    if (!nm_running()) return std::nullopt;
    if (auto it = applied.find(uuid); it != applied.end()) return it->second;
    return std::nullopt;
  }
  Status nm_activate(const std::string& uuid) override {
    note("nm_up " + uuid);
    nm_applied.push_back(clock);
    if (activate_error) return fail(*activate_error);
    if (up_takes) applied[uuid] = in_use(profiles[uuid]);
    return {};
  }
  // The servers a device is given by a profile.
  std::vector<std::string> in_use(const NmDns& profile) const {
    auto out = profile.servers;
    if (!profile.ignore_auto) out.insert(out.end(), lease_dns.begin(), lease_dns.end());
    return out;
  }
  std::vector<std::chrono::milliseconds> lease_limits;  // the time limit of each lease read
  std::optional<std::int64_t> nm_lease_granted(const std::string& uuid, std::chrono::milliseconds limit) override {
    note("nm_lease " + uuid);
    lease_limits.push_back(limit);
    if (leases.empty()) return std::nullopt;
    return leases[std::min(lease_reads++, leases.size() - 1)];
  }
  Result<NmProfileState> nm_profile_state(const std::string& uuid) override {
    note("nm_check " + uuid);
    if (!nm_present) return NmProfileState::NoNetworkManager;
    if (auto it = profile_checks.find(uuid); it != profile_checks.end()) return it->second;
    return NmProfileState::Exists;
  }
  std::optional<std::string> read_resolv_conf() override { return resolv_conf; }
  Result<bool> rewrite_resolv_conf(const std::vector<std::string>& servers, bool keep) override {
    note("rewrite [" + join(servers) + "] keep=" + yes(keep));
    if (rewrite_error && !rewrite_fails_after_writing) return fail(*rewrite_error);
    if (servers.empty()) {
      if (!resolv_saved) return false;
      resolv_saved = false;
      resolv_conf = saved_text;
      return true;
    }
    if (keep && !resolv_saved) {
      resolv_saved = true;
      saved_text = resolv_conf;
    }
    if (!keep) resolv_saved = false;
    std::string text = "# Written by KAVRO\n";
    for (const auto& s : servers) text += "nameserver " + s + "\n";
    resolv_conf = text;
    if (rewrite_error) return fail(*rewrite_error);
    return true;
  }
  ProbeAnswer probe_relay(const std::string& relay, std::uint16_t port) override {
    note("probe " + relay + " " + std::to_string(port));
    if (auto it = probe_answers.find(port); it != probe_answers.end()) return it->second;
    return ProbeAnswer::Silent;
  }
  std::chrono::steady_clock::time_point now() override { return clock; }
  std::chrono::system_clock::time_point wall_now() override {
    return wall_origin + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                             clock - std::chrono::steady_clock::time_point(std::chrono::hours(1)));
  }
  // A wait moves the clock on at once.
  void sleep_until(std::chrono::steady_clock::time_point when) override {
    sleeps.push_back(when);
    if (clock < when) clock = when;
  }

  static std::string join(const std::vector<std::string>& items, const std::string& sep = ",") {
    std::string out;
    for (const auto& s : items) out += (out.empty() ? "" : sep) + s;
    return out;
  }

 private:
  static std::string yes(bool b) { return b ? "yes" : "no"; }

  void note(std::string line) {
    if (backend) check_locks(line);
    if (on_run) on_run(line);
    std::lock_guard lock(log_mutex_);
    log.push_back(std::move(line));
  }
  std::mutex log_mutex_;

  // Both backend locks must be free while a program runs: another thread
  // must be able to take each of them at once.
  void check_locks(const std::string& line) {
    auto* b = backend;
    auto free_within = [](std::function<void()> fn) {
      // A detached thread: when the lock is held it finishes only after
      // the backend lets go, so waiting for it here would never end.
      auto done = std::make_shared<std::promise<void>>();
      auto f = done->get_future();
      std::thread([fn, done] {
        fn();
        done->set_value();
      }).detach();
      return f.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    };
    if (!free_within([b] { (void)b->backups(); })) lock_violations.push_back("backups: " + line);
    if (!free_within([b] { (void)b->alt_port(); })) lock_violations.push_back("alt_port: " + line);
  }

  std::optional<std::string> saved_text;
};

}  // namespace kavro::testing
