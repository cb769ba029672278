/*
 * Builds the app-state view in two halves. state_snapshot asks the DNS backend inside one
 * NetworkReadScope, then copies each watched field out of SharedState. app_state_view_json turns
 * the result into an ordered JSON object with a fixed key order. The helpers at the top convert
 * each record type (hub, plan, bandwidth, address entry, rank, notice, release) field by field:
 * texts go through lossy_utf8, doubles through real, and absent optionals become JSON null rather
 * than missing keys. load_state_snapshot runs state_snapshot on the blocking pool, because the
 * backend's questions block.
 */
#include "app/app_state_view.h"

#include <charconv>
#include <cmath>

#include "app/shared_network_reads.h"
#include "platform/base/utf8_text.h"
#include "kavro/build_settings.h"
#include "state/dns_control.h"
#include "state/ipv4_address.h"
#include "state/shared_state.h"

namespace kavro {
namespace {

using Json = nlohmann::ordered_json;

// A string value: outside text, any malformed UTF-8 replaced.
Json text(std::string_view value) { return lossy_utf8(value); }

// A double in the shortest form that reads back as the same value: one
// with neither fraction nor exponent there is a whole number (as a reader
// of the text would take it); null when it is not finite.
Json real(double value) {
  // Infinity and NaN have no JSON form, so they become null.
  if (!std::isfinite(value)) return nullptr;
  char buffer[32];
  // to_chars with no format gives the shortest text that reads back as the same double.
  const auto done = std::to_chars(buffer, buffer + sizeof buffer, value);
  const std::string_view shortest(buffer, static_cast<std::size_t>(done.ptr - buffer));
  // Example: 3.0 prints as "3", has no '.', 'e' or 'E', and goes out as the integer 3; 2.5 prints
  // as "2.5" and 1e20 prints as "1e+20", so both stay doubles.
  if (shortest.find_first_of(".eE") == std::string_view::npos) {
    std::int64_t whole = 0;
    // A whole number within the int64 range becomes a signed integer, negatives included.
    if (std::from_chars(shortest.data(), shortest.data() + shortest.size(), whole).ec == std::errc()) return whole;
    std::uint64_t big = 0;
    // A whole number above int64 but within uint64 becomes unsigned; a larger one, such as 2^64
    // printed in full, fails both parses and stays a double.
    if (std::from_chars(shortest.data(), shortest.data() + shortest.size(), big).ec == std::errc()) return big;
  }
  return value;
}

Json strings(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& s : list) out.push_back(text(s));
  return out;
}

template <class T>
Json optional_number(const std::optional<T>& value) {
  // An empty optional becomes null, so the key is still present in the object.
  if (value) return *value;
  return nullptr;
}

Json optional_real(const std::optional<double>& value) { return value ? real(*value) : Json(nullptr); }

Json hub_json(const ExitHub& hub) {
  Json out = Json::object();
  out["id"] = text(hub.id);
  out["title"] = text(hub.title);
  out["subtitle"] = text(hub.subtitle);
  out["note"] = text(hub.note);
  out["paid_only"] = hub.paid_only;
  // The key is set to null first so it keeps its place in the ordered object even when there is no
  // quality record; the assignment below fills that same slot.
  out["quality"] = nullptr;
  if (hub.quality) {
    const auto& q = *hub.quality;
    Json& quality = out["quality"] = Json::object();
    quality["level"] = text(q.level);
    quality["loss_1h"] = optional_real(q.loss_1h);
    quality["loss_24h"] = optional_real(q.loss_24h);
    quality["rtt_ms"] = optional_number(q.rtt_ms);
  }
  out["best"] = hub.best;
  return out;
}

Json plan_json(const PlanInfo& plan) {
  Json out = Json::object();
  out["is_paid"] = plan.is_paid;
  out["is_trial"] = plan.is_trial;
  out["is_expired"] = plan.is_expired;
  out["remaining_days"] = optional_number(plan.remaining_days);
  out["plan_name"] = text(plan.plan_name);
  out["remaining_text"] = text(plan.remaining_text);
  return out;
}

Json bandwidth_json(const Bandwidth& b) {
  Json out = Json::object();
  out["total_bytes"] = b.total_bytes;
  out["rx_bytes"] = b.rx_bytes;
  out["tx_bytes"] = b.tx_bytes;
  out["limit_bytes"] = optional_number(b.limit_bytes);
  out["remaining_bytes"] = optional_number(b.remaining_bytes);
  out["usage_percent"] = b.usage_percent;
  out["blocked"] = b.blocked;
  return out;
}

Json ip_json(const IpEntry& ip) {
  Json out = Json::object();
  out["ip"] = text(ip.ip);
  out["label"] = text(ip.label);
  out["is_current"] = ip.is_current;
  out["is_expired"] = ip.is_expired;
  out["is_locked"] = ip.is_locked;
  out["remaining_seconds"] = optional_number(ip.remaining_seconds);
  return out;
}

Json rank_json(const RankInfo& rank) {
  Json out = Json::object();
  out["rank"] = rank.rank;
  out["invites"] = rank.invites;
  out["buyers"] = rank.buyers;
  out["commission_rate"] = real(rank.commission_rate);
  // As with quality above, the key holds its position as null when there is no next rank.
  out["next"] = nullptr;
  if (rank.next) {
    Json& next = out["next"] = Json::object();
    next["rank"] = rank.next->rank;
    next["invites"] = rank.next->invites;
    next["buyers"] = rank.next->buyers;
  }
  out["referral_link"] = text(rank.referral_link);
  return out;
}

Json notice_json(const ServiceNotice& notice) {
  Json out = Json::object();
  out["kind"] = text(notice.kind);
  out["path"] = text(notice.path);
  out["standin"] = text(notice.standin);
  out["message"] = text(notice.message);
  return out;
}

Json release_json(const ReleaseInfo& release) {
  Json out = Json::object();
  out["version"] = text(release.version);
  out["url"] = text(release.url);
  out["notes_en"] = text(release.notes_en);
  out["notes_fa"] = text(release.notes_fa);
  out["relays"] = strings(release.relays);
  // An absent split_names list becomes null, while an empty one becomes [].
  out["split_names"] = release.split_names ? strings(*release.split_names) : Json(nullptr);
  return out;
}

template <class T, class F>
Json list_json(const std::vector<T>& list, F one) {
  Json out = Json::array();
  for (const auto& item : list) out.push_back(one(item));
  return out;
}

template <class T, class F>
Json optional_json(const std::optional<T>& value, F one) {
  return value ? one(*value) : Json(nullptr);
}

}  // namespace

AppStateView state_snapshot(SharedState& state) {
  AppStateView view;
  DnsBackend& backend = *state.dns.backend;
  std::vector<DnsBackup> backups;
  {
    // One scope covers all five backend questions, so the network reads they share are made once
    // per snapshot; the backups are copied out for the matching below.
    NetworkReadScope shared_reads;
    view.connected = backend.dns_on_relays();
    view.interface_name = backend.interface_name();
    view.previous_dns = backend.previous_dns();
    view.current_dns = backend.current_dns();
    backups = backend.backups();
  }

  // The servers saved for this interface, else those of the first backup.
  const std::vector<std::string>* saved = nullptr;
  for (const auto& b : backups) {
    if (b.interface == view.interface_name) {
      saved = &b.servers;
      break;
    }
  }
  // With no backups at all, saved stays null and disconnect_servers gets an empty list.
  if (saved == nullptr && !backups.empty()) saved = &backups.front().servers;
  view.disconnect_dns = disconnect_servers(disconnect_mode_of(state.dns),
                                           saved ? *saved : std::vector<std::string>{});
  view.disconnect_mode = disconnect_mode_of(state.dns);

  view.public_ip = state.public_ip.get();
  view.logged_in = state.session_token().has_value();
  view.ip_synced = state.ip_synced.get();
  view.ip_other_account = state.ip_other_account.get();
  view.exit_hub = state.exit_hub.get();
  view.exit_hubs = state.exit_hubs.get();
  view.exit_hub_can_switch = state.exit_hub_can_switch.get();
  view.ping_ms = state.relay_latency_ms.get();
  view.plan = state.plan.get();
  view.bandwidth = state.bandwidth.get();
  view.user_email = state.user_email.get();
  view.auto_replace_ip = state.auto_replace_ip.get();
  view.window_mode = state.window_mode.get();
  view.ips = state.ips.get();
  view.max_ips = state.max_ips.get();
  view.rank = state.rank.get();
  view.notices = state.notices.get();
  view.telemetry = state.telemetry.get();
  view.notifications = state.notifications.get();
  view.desktop_pet = state.desktop_pet.get();
  view.update = state.update.get();

  // Derived from the public address alone: a private or shared-range IPv4 reported as public sets
  // behind_vpn.
  view.behind_vpn = is_private_or_shared_ipv4(view.public_ip);
  // Taking a snapshot also brings the shared connected flag into line with what the backend just
  // reported.
  state.set_connected_flag(view.connected);
  view.os = "linux";
  view.platform_supported = true;
  view.version = build::kVersion;
  return view;
}

Task<Result<AppStateView>> load_state_snapshot(std::shared_ptr<SharedState> state, BlockingPool& pool) {
  // The job is a named value: g++ 12 may destroy a lambda made inside the
  // co_await expression twice.
  auto job = [state = std::move(state)] { return state_snapshot(*state); };
  // The lambda owns its copy of the shared_ptr, which keeps the state alive while the pool runs
  // the job after this coroutine suspends.
  auto snapshot = run_blocking(pool, std::move(job));
  co_return co_await std::move(snapshot);
}

// Keys are written in the order of the struct's fields, and ordered_json keeps that order in the
// output.
nlohmann::ordered_json app_state_view_json(const AppStateView& v) {
  Json out = Json::object();
  out["connected"] = v.connected;
  out["logged_in"] = v.logged_in;
  out["public_ip"] = text(v.public_ip);
  out["behind_vpn"] = v.behind_vpn;
  out["ip_synced"] = v.ip_synced;
  out["ip_other_account"] = v.ip_other_account;
  out["exit_hub"] = text(v.exit_hub);
  out["exit_hubs"] = list_json(v.exit_hubs, hub_json);
  out["exit_hub_can_switch"] = v.exit_hub_can_switch;
  out["ping_ms"] = v.ping_ms;
  out["plan"] = optional_json(v.plan, plan_json);
  out["bandwidth"] = optional_json(v.bandwidth, bandwidth_json);
  out["interface_name"] = text(v.interface_name);
  out["os"] = text(v.os);
  out["platform_supported"] = v.platform_supported;
  out["version"] = text(v.version);
  // An unknown email is null, not an empty string.
  out["user_email"] = v.user_email ? text(*v.user_email) : Json(nullptr);
  out["auto_replace_ip"] = v.auto_replace_ip;
  out["window_mode"] = text(v.window_mode);
  out["previous_dns"] = strings(v.previous_dns);
  out["current_dns"] = strings(v.current_dns);
  out["disconnect_dns"] = strings(v.disconnect_dns);
  // The mode goes out as its word, copied into a std::string rather than passed through text.
  out["disconnect_mode"] = std::string(disconnect_mode_word(v.disconnect_mode));
  out["ips"] = list_json(v.ips, ip_json);
  out["max_ips"] = v.max_ips;
  out["rank"] = optional_json(v.rank, rank_json);
  out["notices"] = list_json(v.notices, notice_json);
  out["telemetry"] = v.telemetry;
  out["notifications"] = v.notifications;
  out["desktop_pet"] = v.desktop_pet;
  out["update"] = optional_json(v.update, release_json);
  return out;
}

}  // namespace kavro
