// The resolvectl calls and the lease question to nmcli of LinuxHost, built
// on run(), the checks that need no program and the host's clocks.
#include <net/if.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "dns/command_runner.h"
#include "dns/linux_host.h"
#include "dns/net_queries_parse.h"

namespace kavro {

// This default ignores the limit and uses run()'s usual one; SystemHost overrides it to cap the
// program at the smaller of the two.
Result<std::string> LinuxHost::run_within(const std::string& program, const std::vector<std::string>& args,
                                          std::chrono::milliseconds) {
  return run(program, args);
}

std::optional<std::int64_t> LinuxHost::nm_lease_granted(const std::string& uuid, std::chrono::milliseconds limit) {
  // The UUID comes from dns_backup.json; one that reads as an option is not asked about.
  if (!is_safe_device_name(uuid)) return std::nullopt;
  auto out = run_within("nmcli", {"-g", "DHCP4.OPTION", "connection", "show", uuid}, limit);
  if (!out) return std::nullopt;
  return parse_nm_lease_granted(*out);
}

std::optional<std::vector<std::string>> LinuxHost::nm_lease_dns(const std::string& uuid) {
  if (!is_safe_device_name(uuid)) return std::nullopt;
  auto out = run("nmcli", {"-g", "DHCP4.OPTION", "connection", "show", uuid});
  if (!out) return std::nullopt;
  return parse_nm_lease_dns(*out);
}

bool LinuxHost::nm_running() {
  auto out = run("nmcli", {"-t", "-f", "RUNNING", "general"});
  // Only the exact text "running" counts; any other output, or nmcli failing, reads as not
  // running.
  return out && *out == "running";
}

bool LinuxHost::nm_installed() { return program_installed("nmcli"); }

bool LinuxHost::nm_device_managed(const std::string& device) {
  // A name of IF_NAMESIZE bytes or more cannot be an interface name, because the terminator must
  // fit, so it is rejected before if_nametoindex; an index of 0 means no such interface.
  if (device.empty() || device.size() >= IF_NAMESIZE) return false;
  const unsigned index = ::if_nametoindex(device.c_str());
  if (index == 0) return false;
  // NetworkManager's per-device record is named by the interface index, not by its name.
  std::ifstream in("/run/NetworkManager/devices/" + std::to_string(index));
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  return parse_nm_device_managed(text.str());
}

std::optional<std::vector<std::string>> LinuxHost::nm_applied_dns(const std::string& uuid) {
  if (!is_safe_device_name(uuid)) return std::nullopt;
  auto out = run("nmcli", {"-g", "GENERAL.STATE,IP4.DNS", "connection", "show", uuid});
  if (!out) return std::nullopt;
  // GENERAL.STATE is printed only for an active profile ("activated").
  const auto first_end = out->find('\n');
  // The first output line is the state; with no newline at all, the whole output is the state and
  // an empty list of servers follows.
  const std::string state = out->substr(0, first_end);
  // Anything but "activated" gives none rather than an empty list, so callers can tell an inactive
  // profile from one without servers.
  if (state != "activated") return std::nullopt;
  return parse_nm_applied_dns(first_end == std::string::npos ? std::string_view()
                                                             : std::string_view(*out).substr(first_end + 1));
}

Status LinuxHost::nm_activate(const std::string& uuid) {
  if (!is_safe_device_name(uuid)) return fail(uuid + " is not a NetworkManager connection");
  if (auto r = run("nmcli", {"connection", "up", uuid}); !r) return fail(r.error());
  return {};
}

std::optional<std::string> LinuxHost::resolved_link_dns(const std::string& link) {
  auto out = run("resolvectl", {"dns", "--", link});
  if (!out) return std::nullopt;
  // The output is returned unparsed; callers pass it to parse_resolvectl_dns.
  return *out;
}

Status LinuxHost::resolved_set_dns(const std::string& link, const std::vector<std::string>& servers) {
  std::vector<std::string> args = {"dns", "--", link};
  args.insert(args.end(), servers.begin(), servers.end());
  if (auto r = run("resolvectl", args); !r) return fail(r.error());
  return {};
}

Status LinuxHost::resolved_take_all_names(const std::string& link) {
  // "~." is the routing-only root domain, so systemd-resolved picks this link for every lookup.
  if (auto r = run("resolvectl", {"domain", "--", link, "~."}); !r) return fail(r.error());
  return {};
}

std::vector<std::string> LinuxHost::resolved_links_with_servers() {
  auto out = run("resolvectl", {"dns"});
  if (!out) return {};
  // This reads the same `resolvectl dns` listing as resolved_links_dns, but keeps only the names
  // and keeps the Global entry.
  return parse_resolved_links_with_servers(*out);
}

std::vector<ResolvedLinkDns> LinuxHost::resolved_links_dns() {
  auto out = run("resolvectl", {"dns"});
  if (!out) return {};
  auto links = parse_resolved_links_dns(*out);
  // Global is not a link; callers hand each remaining name to resolvectl as a link.
  std::erase_if(links, [](const ResolvedLinkDns& l) { return l.link == "Global"; });
  return links;
}

Result<LinkState> LinuxHost::resolved_revert(const std::string& link) {
  auto r = run("resolvectl", {"revert", "--", link});
  if (r) return LinkState::Done;
  // A failed revert counts as Gone only when the interface is missing now; otherwise the error
  // text is passed on.
  if (!interface_exists(link)) return LinkState::Gone;
  return fail(r.error());
}

Status LinuxHost::resolved_flush_caches() {
  if (auto r = run("resolvectl", {"flush-caches"}); !r) return fail(r.error());
  return {};
}

bool LinuxHost::interface_exists(const std::string& name) {
  return !name.empty() && name.size() < IF_NAMESIZE && ::if_nametoindex(name.c_str()) != 0;
}

void LinuxHost::sleep_until(std::chrono::steady_clock::time_point when) {
  // The time left is measured with now(), so a substituted clock decides whether to wait. When
  // `when` is already past, the call returns without sleeping.
  const auto left = when - now();
  if (left > std::chrono::steady_clock::duration::zero()) std::this_thread::sleep_for(left);
}

std::chrono::system_clock::time_point LinuxHost::wall_now() { return std::chrono::system_clock::now(); }

// This default checks the default rewrite setup; SystemHost overrides it with its configured
// files.
bool LinuxHost::resolv_conf_rewritten() { return kavro::resolv_conf_rewritten(ResolvConfSetup{}); }

}  // namespace kavro
