#include "watch/alerts_task.h"

#include <fmt/format.h>

#include "kavro/build_settings.h"
#include "platform/http/http_client.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "platform/base/utf8_text.h"
#include "state/relay_list.h"
#include "state/shared_state.h"
#include "watch/alert_rules.h"

namespace kavro {

namespace {

constexpr std::uint64_t kReleaseEvery = 720;  // cycles: six hours
constexpr std::uint64_t kRefreshEvery = 20;   // cycles: ten minutes
// The most route notices one cycle shows.
constexpr std::size_t kNoticesAtOnce = 3;

// Through the program's one settings path, which the exit waits for.  A
// failed write is not reported: the next start shows the welcome again,
// or the release is announced again.
void change_settings(const SharedState& state, const std::function<void(Settings&)>& change, std::string what) {
  if (auto written = state.settings_writer->write(change, std::move(what)); !written)
    log::debug(log::target::alerts, "settings not written: {}", log_safe(written.error()));
}

}  // namespace

AlertsTask::AlertsTask(WatchContext context, AlertsConfig config)
    : ctx_(std::move(context)), config_(std::move(config)) {}

Task<void> AlertsTask::run() {
  co_await ctx_.clock->sleep(config_.timings.first_wait);
  if (!ctx_.still_running()) co_return;
  co_await start();
  for (;;) {
    if (!ctx_.still_running()) co_return;
    co_await cycle();
    co_await ctx_.clock->sleep(config_.timings.cycle_wait);
  }
}

Task<void> AlertsTask::start() {
  SharedState& state = *ctx_.state;
  start_settings_ = read_settings(state.config_dir);
  if (start_settings_.notifications_primed || !state.notifications.get()) co_return;
  NotificationText text = notification_text(state, "welcome");
  const Status welcomed = co_await show_notification_awaited(*ctx_.services, std::move(text.title),
                                                             std::move(text.body));
  // Not shown: it is offered again at the next start.
  if (!welcomed) co_return;
  change_settings(
      state, [](Settings& s) { s.notifications_primed = true; }, "the welcome shown");
}

Task<void> AlertsTask::cycle() {
  if (cycle_ % kReleaseEvery == 0) co_await release_check();
  if (cycle_ % kRefreshEvery == 0 && cycle_ != 0) co_await refresh_account();
  if (ctx_.state->session_token()) {
    check_plan();
    check_traffic();
    check_notices();
  } else {
    forget_account_alerts();
  }
  check_exit_route();
  ++cycle_;
}

Task<void> AlertsTask::release_check() {
  SharedState& state = *ctx_.state;
  auto answer = co_await ctx_.services->fetch_release();
  if (!answer) {
    log::debug(log::target::alerts, "release check: {}", log_safe(answer.error()));
    co_return;
  }
  std::vector<std::string> cuts;
  auto release = read_release_answer(*answer, panel_url(), &cuts);
  for (const auto& cut : cuts) log::warn(log::target::alerts, "release check: {}", cut);
  if (!release) co_return;

  if (!release->relays.empty() && release->relays != relay_list()) take_relays(release->relays);

  if (!is_newer_version(release->version)) {
    state.update.set(std::nullopt);
    co_return;
  }
  log::info(log::target::alerts, "release check: {} is available (running {})", log_safe(release->version),
            build::kVersion);
  state.update.set(*release);
  if (read_settings(state.config_dir).notified_version == release->version) co_return;
  // Recorded whether or not the notification appears: each release is
  // announced once per installation.
  notify("update", Placeholder{"version", release->version});
  change_settings(
      state, [&version = release->version](Settings& s) { s.notified_version = version; },
      "release " + log_safe(release->version) + " announced");
}

// The panel of the service this client talks to, wherever it was built to
// reach it.
std::string AlertsTask::panel_url() const {
  if (!config_.panel_url.empty()) return config_.panel_url;
  const auto& client = ctx_.state->service_client;
  return (client ? client->base_url() : std::string(build::kApiBaseUrl)) + "/panel";
}

void AlertsTask::take_relays(const std::vector<std::string>& relays) {
  const std::string list = log_safe(joined_list(relays));
  // Only addresses that can be relays: a list of ours that pointed the
  // resolver at this machine, a multicast group or the broadcast address
  // would leave it without DNS.
  if (!is_usable_relay_list(relays) || !set_relay_list(relays)) {
    log::warn(log::target::alerts, "relay list from the site ignored: {}", list);
    return;
  }
  log::info(log::target::alerts, "relays from the site: {}", list);
  change_settings(
      *ctx_.state, [&relays](Settings& s) { s.relays = relays; }, "relays from the site");
}

Task<void> AlertsTask::refresh_account() {
  const auto session = ctx_.state->session();
  if (!session) co_return;
  const RefreshResult refreshed = co_await ctx_.services->refresh_account();
  // A rejected session ends as it does for the IP watch: the DNS is handed
  // back before the device is signed out.  Other failures wait for the
  // next refresh.  Whether it signed out shows in the state itself.
  if (!refreshed.ok && !refreshed.session_changed && refreshed.status == 401)
    (void)co_await ctx_.services->end_expired_session(session->generation);
}

void AlertsTask::forget_account_alerts() {
  std::erase_if(shown_, [](const std::string& key) { return !key.starts_with("path"); });
  plan_was_active_ = false;
  traffic_was_open_ = false;
  plan_days_.reset();
}

void AlertsTask::check_plan() {
  // A copy: no lock is held while a notification goes out.
  const std::optional<PlanInfo> plan = ctx_.state->plan.get();
  if (!plan) return;
  if (plan->remaining_days) {
    if (plan_days_ && *plan->remaining_days > *plan_days_)
      std::erase_if(shown_, [](const std::string& key) { return key.starts_with("plan_left:"); });
    plan_days_ = plan->remaining_days;
  }
  if (plan->is_expired) {
    if (mark_alert(shown_, "plan_expired", plan_was_active_)) notify("plan_expired");
    return;
  }
  plan_was_active_ = true;
  mark_alert(shown_, "plan_expired", false);
  const auto days = plan->remaining_days;
  if (plan->is_paid && days && *days >= 1 && *days <= 3) {
    const std::string count = std::to_string(*days);
    if (shown_.insert("plan_left:" + count).second) notify("plan_left", Placeholder{"days", count});
  }
}

void AlertsTask::check_traffic() {
  const std::optional<Bandwidth> traffic = ctx_.state->bandwidth.get();
  if (!traffic) return;
  if (traffic->blocked) {
    if (mark_alert(shown_, "bw_blocked", traffic_was_open_)) notify("bw_blocked");
    return;
  }
  traffic_was_open_ = true;
  mark_alert(shown_, "bw_blocked", false);
  if (mark_alert(shown_, "bw_high", traffic->limit_bytes && traffic->usage_percent >= 90))
    notify("bw_high", Placeholder{"percent", std::to_string(traffic->usage_percent)});
}

void AlertsTask::check_notices() {
  SharedState& state = *ctx_.state;
  const std::vector<ServiceNotice> notices = state.notices.get();
  std::set<std::string> current;
  for (const auto& notice : notices) current.insert(notice_key(notice));
  std::erase_if(shown_, [&](const std::string& key) { return key.starts_with("notice:") && !current.contains(key); });
  std::vector<const ServiceNotice*> fresh;
  for (const auto& notice : notices)
    if (shown_.insert(notice_key(notice)).second) fresh.push_back(&notice);
  // A flood of notices is not a flood of notifications: beyond the limit,
  // the first ones and one notification that counts the rest, which the
  // app lists.  All count as shown.
  const std::size_t alone = fresh.size() <= kNoticesAtOnce ? fresh.size() : kNoticesAtOnce - 1;
  const bool persian = ui_is_persian(state);
  for (std::size_t i = 0; i < alone; ++i) {
    const ServiceNotice& notice = *fresh[i];
    std::string title = persian ? "وضعیت مسیر" : "Route notice";
    std::string body = !persian && !notice.standin.empty()
                           ? fmt::format("The {} route is unstable. You are on {} for now.",
                                         hub_display_name(state, notice.path),
                                         hub_display_name(state, notice.standin))
                           : notice.message;
    notify_if_enabled(*ctx_.services, state, std::move(title), std::move(body));
  }
  if (alone < fresh.size()) notify("notices_more", Placeholder{"count", std::to_string(fresh.size() - alone)});
}

void AlertsTask::check_exit_route() {
  SharedState& state = *ctx_.state;
  if (!state.connected()) {
    shown_.erase("path_down");
    return;
  }
  const std::uint64_t connection = state.connection_number();
  // A disconnect and a new connection since the last cycle: the route's
  // earlier state is no news about this connection.
  if (connection_ && *connection_ != connection) shown_.erase("path_down");
  connection_ = connection;

  // Only samples taken since this connection began count.
  auto [mode, samples] = state.path_samples.with(
      [connection](const PathSamples& ring) { return std::pair(ring.key, ring.taken_in(connection)); });
  auto hub = [&state] { return Placeholder{"hub", hub_display_name(state, state.exit_hub.get())}; };
  if (exit_route_down(mode, samples)) {
    if (shown_.insert("path_down").second) notify("path_down", hub());
  } else if (shown_.contains("path_down") && exit_route_back(mode, samples)) {
    shown_.erase("path_down");
    notify("path_back", hub());
  }
}

void AlertsTask::notify(std::string_view key, std::optional<Placeholder> placeholder) {
  NotificationText text = notification_text(*ctx_.state, key, placeholder);
  notify_if_enabled(*ctx_.services, *ctx_.state, std::move(text.title), std::move(text.body));
}

Task<void> alerts_task(WatchContext context, AlertsConfig config) {
  AlertsTask task(std::move(context), std::move(config));
  co_await task.run();
}

void start_alerts_task(Runtime& runtime, WatchContext context) { runtime.spawn(alerts_task(std::move(context))); }

}  // namespace kavro
