#include "app/shared_network_reads.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavro {

struct NetworkReadScope::Reads {
  std::optional<bool> resolved_active;
  std::optional<std::optional<std::string>> default_route_device;
  std::map<std::string, std::optional<std::string>> nm_connection_uuid;
  std::map<std::string, NmDns> nm_connection_dns;
  std::map<std::string, std::optional<std::vector<std::string>>> nm_applied_dns;
  std::optional<std::optional<std::string>> resolv_conf;
  std::map<std::string, std::optional<std::string>> resolved_link_dns;
};

namespace {

thread_local NetworkReadScope::Reads* g_reads = nullptr;

// The answer kept in `slot`, made by `read` the first time.
template <class T, class F>
T once(std::optional<T>& slot, F&& read) {
  if (!slot) slot = read();
  return *slot;
}

template <class T, class F>
T once(std::map<std::string, T>& slots, const std::string& key, F&& read) {
  auto it = slots.find(key);
  if (it == slots.end()) it = slots.emplace(key, read()).first;
  return it->second;
}

class SharedReadsHost final : public LinuxHost {
 public:
  explicit SharedReadsHost(std::unique_ptr<LinuxHost> inner) : inner_(std::move(inner)) {}

  Result<std::string> run(const std::string& program, const std::vector<std::string>& args) override {
    return inner_->run(program, args);
  }
  bool resolved_active() override {
    if (!g_reads) return inner_->resolved_active();
    return once(g_reads->resolved_active, [&] { return inner_->resolved_active(); });
  }
  std::optional<std::string> default_route_device() override {
    if (!g_reads) return inner_->default_route_device();
    return once(g_reads->default_route_device, [&] { return inner_->default_route_device(); });
  }
  std::optional<std::string> nm_connection_uuid(const std::string& device) override {
    if (!g_reads) return inner_->nm_connection_uuid(device);
    return once(g_reads->nm_connection_uuid, device, [&] { return inner_->nm_connection_uuid(device); });
  }
  NmDns nm_connection_dns(const std::string& uuid) override {
    if (!g_reads) return inner_->nm_connection_dns(uuid);
    return once(g_reads->nm_connection_dns, uuid, [&] { return inner_->nm_connection_dns(uuid); });
  }
  Result<NmApplied> nm_apply_dns(const std::string& uuid, const NmDnsChange& change,
                                 const std::function<void()>& before_reapply) override {
    return inner_->nm_apply_dns(uuid, change, before_reapply);
  }
  std::optional<std::vector<std::string>> nm_applied_dns(const std::string& uuid) override {
    if (!g_reads) return inner_->nm_applied_dns(uuid);
    return once(g_reads->nm_applied_dns, uuid, [&] { return inner_->nm_applied_dns(uuid); });
  }
  Status nm_activate(const std::string& uuid) override { return inner_->nm_activate(uuid); }
  Result<std::string> run_within(const std::string& program, const std::vector<std::string>& args,
                                 std::chrono::milliseconds limit) override {
    return inner_->run_within(program, args, limit);
  }
  Result<NmProfileState> nm_profile_state(const std::string& uuid) override { return inner_->nm_profile_state(uuid); }
  std::optional<std::string> resolved_link_dns(const std::string& link) override {
    if (!g_reads) return inner_->resolved_link_dns(link);
    return once(g_reads->resolved_link_dns, link, [&] { return inner_->resolved_link_dns(link); });
  }
  Status resolved_set_dns(const std::string& link, const std::vector<std::string>& servers) override {
    return inner_->resolved_set_dns(link, servers);
  }
  Status resolved_take_all_names(const std::string& link) override { return inner_->resolved_take_all_names(link); }
  std::vector<std::string> resolved_links_with_servers() override { return inner_->resolved_links_with_servers(); }
  std::optional<std::vector<std::string>> nm_lease_dns(const std::string& uuid) override {
    return inner_->nm_lease_dns(uuid);
  }
  bool nm_running() override { return inner_->nm_running(); }
  bool nm_installed() override { return inner_->nm_installed(); }
  bool nm_device_managed(const std::string& device) override { return inner_->nm_device_managed(device); }
  Result<LinkState> resolved_revert(const std::string& link) override { return inner_->resolved_revert(link); }
  Status resolved_flush_caches() override { return inner_->resolved_flush_caches(); }
  bool interface_exists(const std::string& name) override { return inner_->interface_exists(name); }
  std::optional<std::string> read_resolv_conf() override {
    if (!g_reads) return inner_->read_resolv_conf();
    return once(g_reads->resolv_conf, [&] { return inner_->read_resolv_conf(); });
  }
  Result<bool> rewrite_resolv_conf(const std::vector<std::string>& servers, bool keep) override {
    return inner_->rewrite_resolv_conf(servers, keep);
  }
  bool resolv_conf_rewritten() override { return inner_->resolv_conf_rewritten(); }
  ProbeAnswer probe_relay(const std::string& relay, std::uint16_t port) override {
    return inner_->probe_relay(relay, port);
  }
  std::chrono::steady_clock::time_point now() override { return inner_->now(); }
  std::chrono::system_clock::time_point wall_now() override { return inner_->wall_now(); }
  std::optional<std::int64_t> nm_lease_granted(const std::string& uuid, std::chrono::milliseconds limit) override {
    return inner_->nm_lease_granted(uuid, limit);
  }
  void sleep_until(std::chrono::steady_clock::time_point when) override { inner_->sleep_until(when); }

 private:
  std::unique_ptr<LinuxHost> inner_;
};

}  // namespace

NetworkReadScope::NetworkReadScope() {
  if (g_reads == nullptr) {
    reads_ = std::make_unique<Reads>();
    g_reads = reads_.get();
  }
}

NetworkReadScope::~NetworkReadScope() {
  if (reads_) g_reads = nullptr;
}

std::unique_ptr<LinuxHost> share_network_reads(std::unique_ptr<LinuxHost> host) {
  return std::make_unique<SharedReadsHost>(std::move(host));
}

}  // namespace kavro
