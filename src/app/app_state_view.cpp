#include "app/app_state_view.h"

#include "app/compact_json.h"
#include "app/shared_network_reads.h"
#include "kavro/build_settings.h"
#include "state/dns_control.h"
#include "state/ipv4_address.h"
#include "state/shared_state.h"

namespace kavro {
namespace {

void write_strings(CompactJson& out, const std::vector<std::string>& list) {
  out.begin_array();
  for (const auto& s : list) out.string(s);
  out.end_array();
}

template <class T>
void write_optional_unsigned(CompactJson& out, const std::optional<T>& value) {
  if (value) out.unsigned_number(*value);
  else out.null();
}

void write_optional_signed(CompactJson& out, const std::optional<std::int64_t>& value) {
  if (value) out.signed_number(*value);
  else out.null();
}

void write_optional_real(CompactJson& out, const std::optional<double>& value) {
  if (value) out.real(*value);
  else out.null();
}

void write_hub(CompactJson& out, const ExitHub& hub) {
  out.begin_object();
  out.key("id").string(hub.id);
  out.key("title").string(hub.title);
  out.key("subtitle").string(hub.subtitle);
  out.key("note").string(hub.note);
  out.key("paid_only").boolean(hub.paid_only);
  out.key("quality");
  if (hub.quality) {
    const auto& q = *hub.quality;
    out.begin_object();
    out.key("level").string(q.level);
    out.key("loss_1h");
    write_optional_real(out, q.loss_1h);
    out.key("loss_24h");
    write_optional_real(out, q.loss_24h);
    out.key("rtt_ms");
    write_optional_unsigned(out, q.rtt_ms);
    out.end_object();
  } else {
    out.null();
  }
  out.key("best").boolean(hub.best);
  out.end_object();
}

void write_plan(CompactJson& out, const PlanInfo& plan) {
  out.begin_object();
  out.key("is_paid").boolean(plan.is_paid);
  out.key("is_trial").boolean(plan.is_trial);
  out.key("is_expired").boolean(plan.is_expired);
  out.key("remaining_days");
  write_optional_signed(out, plan.remaining_days);
  out.key("plan_name").string(plan.plan_name);
  out.key("remaining_text").string(plan.remaining_text);
  out.end_object();
}

void write_bandwidth(CompactJson& out, const Bandwidth& b) {
  out.begin_object();
  out.key("total_bytes").unsigned_number(b.total_bytes);
  out.key("rx_bytes").unsigned_number(b.rx_bytes);
  out.key("tx_bytes").unsigned_number(b.tx_bytes);
  out.key("limit_bytes");
  write_optional_unsigned(out, b.limit_bytes);
  out.key("remaining_bytes");
  write_optional_unsigned(out, b.remaining_bytes);
  out.key("usage_percent").unsigned_number(b.usage_percent);
  out.key("blocked").boolean(b.blocked);
  out.end_object();
}

void write_ip(CompactJson& out, const IpEntry& ip) {
  out.begin_object();
  out.key("ip").string(ip.ip);
  out.key("label").string(ip.label);
  out.key("is_current").boolean(ip.is_current);
  out.key("is_expired").boolean(ip.is_expired);
  out.key("is_locked").boolean(ip.is_locked);
  out.key("remaining_seconds");
  write_optional_signed(out, ip.remaining_seconds);
  out.end_object();
}

void write_rank(CompactJson& out, const RankInfo& rank) {
  out.begin_object();
  out.key("rank").unsigned_number(rank.rank);
  out.key("invites").unsigned_number(rank.invites);
  out.key("buyers").unsigned_number(rank.buyers);
  out.key("commission_rate").real(rank.commission_rate);
  out.key("next");
  if (rank.next) {
    out.begin_object();
    out.key("rank").unsigned_number(rank.next->rank);
    out.key("invites").unsigned_number(rank.next->invites);
    out.key("buyers").unsigned_number(rank.next->buyers);
    out.end_object();
  } else {
    out.null();
  }
  out.key("referral_link").string(rank.referral_link);
  out.end_object();
}

void write_notice(CompactJson& out, const ServiceNotice& notice) {
  out.begin_object();
  out.key("kind").string(notice.kind);
  out.key("path").string(notice.path);
  out.key("standin").string(notice.standin);
  out.key("message").string(notice.message);
  out.end_object();
}

void write_release(CompactJson& out, const ReleaseInfo& release) {
  out.begin_object();
  out.key("version").string(release.version);
  out.key("url").string(release.url);
  out.key("notes_en").string(release.notes_en);
  out.key("notes_fa").string(release.notes_fa);
  out.key("relays");
  write_strings(out, release.relays);
  out.key("split_names");
  if (release.split_names) write_strings(out, *release.split_names);
  else out.null();
  out.end_object();
}

template <class T, class F>
void write_list(CompactJson& out, const std::vector<T>& list, F write_one) {
  out.begin_array();
  for (const auto& item : list) write_one(out, item);
  out.end_array();
}

template <class T, class F>
void write_optional(CompactJson& out, const std::optional<T>& value, F write_one) {
  if (value) write_one(out, *value);
  else out.null();
}

}  // namespace

AppStateView state_snapshot(SharedState& state) {
  AppStateView view;
  DnsBackend& backend = *state.dns.backend;
  std::vector<DnsBackup> backups;
  {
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
  if (saved == nullptr && !backups.empty()) saved = &backups.front().servers;
  view.disconnect_dns = disconnect_servers(disconnect_mode_of(state.dns), saved ? *saved : std::vector<std::string>{});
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

  view.behind_vpn = is_private_or_shared_ipv4(view.public_ip);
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
  auto snapshot = run_blocking(pool, std::move(job));
  co_return co_await std::move(snapshot);
}

std::string write_app_state_view(const AppStateView& v) {
  CompactJson out;
  out.begin_object();
  out.key("connected").boolean(v.connected);
  out.key("logged_in").boolean(v.logged_in);
  out.key("public_ip").string(v.public_ip);
  out.key("behind_vpn").boolean(v.behind_vpn);
  out.key("ip_synced").boolean(v.ip_synced);
  out.key("ip_other_account").boolean(v.ip_other_account);
  out.key("exit_hub").string(v.exit_hub);
  out.key("exit_hubs");
  write_list(out, v.exit_hubs, write_hub);
  out.key("exit_hub_can_switch").boolean(v.exit_hub_can_switch);
  out.key("ping_ms").unsigned_number(v.ping_ms);
  out.key("plan");
  write_optional(out, v.plan, write_plan);
  out.key("bandwidth");
  write_optional(out, v.bandwidth, write_bandwidth);
  out.key("interface_name").string(v.interface_name);
  out.key("os").string(v.os);
  out.key("platform_supported").boolean(v.platform_supported);
  out.key("version").string(v.version);
  out.key("user_email");
  if (v.user_email) out.string(*v.user_email);
  else out.null();
  out.key("auto_replace_ip").boolean(v.auto_replace_ip);
  out.key("window_mode").string(v.window_mode);
  out.key("previous_dns");
  write_strings(out, v.previous_dns);
  out.key("current_dns");
  write_strings(out, v.current_dns);
  out.key("disconnect_dns");
  write_strings(out, v.disconnect_dns);
  out.key("disconnect_mode").string(disconnect_mode_word(v.disconnect_mode));
  out.key("ips");
  write_list(out, v.ips, write_ip);
  out.key("max_ips").unsigned_number(v.max_ips);
  out.key("rank");
  write_optional(out, v.rank, write_rank);
  out.key("notices");
  write_list(out, v.notices, write_notice);
  out.key("telemetry").boolean(v.telemetry);
  out.key("notifications").boolean(v.notifications);
  out.key("desktop_pet").boolean(v.desktop_pet);
  out.key("update");
  write_optional(out, v.update, write_release);
  out.end_object();
  return out.take();
}

}  // namespace kavro
