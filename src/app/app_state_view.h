#pragma once
// The app-state view: the one object from which the pages draw everything
// they show.  state_snapshot copies it out of the shared state and the DNS
// backend; app_state_view_json makes it a JSON value.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/blocking_pool.h"
#include "platform/base/result.h"
#include "platform/base/runtime.h"
#include "state/account_records.h"
#include "state/disconnect_mode.h"
#include "state/watch_records.h"

namespace kavro {

class SharedState;

// Owned copies, in the order they are written.
struct AppStateView {
  bool connected = false;
  bool logged_in = false;
  std::string public_ip;
  bool behind_vpn = false;
  bool ip_synced = false;
  bool ip_other_account = false;
  std::string exit_hub;
  std::vector<ExitHub> exit_hubs;
  bool exit_hub_can_switch = false;
  std::uint32_t ping_ms = 0;
  std::optional<PlanInfo> plan;
  std::optional<Bandwidth> bandwidth;
  std::string interface_name;
  std::string os = "linux";
  bool platform_supported = true;
  std::string version;
  std::optional<std::string> user_email;
  bool auto_replace_ip = false;
  std::string window_mode;
  std::vector<std::string> previous_dns;
  std::vector<std::string> current_dns;
  std::vector<std::string> disconnect_dns;
  DisconnectMode disconnect_mode = DisconnectMode::Previous;
  std::vector<IpEntry> ips;
  std::uint32_t max_ips = 0;
  std::optional<RankInfo> rank;
  std::vector<ServiceNotice> notices;
  bool telemetry = true;
  bool notifications = true;
  bool desktop_pet = false;
  std::optional<ReleaseInfo> update;
};

// Asks the DNS backend (blocking: it runs programs) and copies the shared
// state field by field; leaves the connected flag (and with it the tray
// picture) equal to the view's connected.  Runs on the blocking pool only.
// The network reads that the backend's questions have in common are made
// once per snapshot.
AppStateView state_snapshot(SharedState& state);

// state_snapshot on the pool, awaited; the failure of the job as its text.
Task<Result<AppStateView>> load_state_snapshot(std::shared_ptr<SharedState> state, BlockingPool& pool);

// The view as a JSON value, keys in their order (the channel writes it
// compact).  Malformed UTF-8 in a text is replaced; a double that is not
// finite is null.
nlohmann::ordered_json app_state_view_json(const AppStateView& view);

}  // namespace kavro
