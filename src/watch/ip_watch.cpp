#include "watch/ip_watch.h"

#include "platform/base/debug_text.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "platform/base/utf8_text.h"
#include "state/ipv4_address.h"
#include "state/shared_state.h"

namespace kavro {

namespace {

using nlohmann::json;

// The optional replaced address as the log line writes it.
std::string replaced_debug(const std::optional<std::string>& replaced) {
  return replaced ? "Some(" + debug_quoted(*replaced) + ")" : "None";
}

bool is_server_failure(std::uint16_t status) { return status >= 500 && status <= 599; }

}  // namespace

IpWatch::IpWatch(WatchContext context, IpWatchTimings timings) : ctx_(std::move(context)), timings_(timings) {}

Task<void> IpWatch::run() {
  for (;;) {
    co_await ctx_.clock->sleep(timings_.wait);
    if (!ctx_.still_running()) co_return;
    co_await cycle();
  }
}

Task<void> IpWatch::cycle() {
  SharedState& state = *ctx_.state;
  const auto session = state.session();
  if (!session) co_return;

  // A hand-back under way or asked for from here on makes the reading
  // below stale.
  const HandBackMark mark = hand_back_mark(state.dns);
  // So does a switch to the relays under way or begun during it: the look
  // may catch the switch half way (its backup written, the servers not yet
  // changed) and take it for a moved network.
  const SwitchMark switching = switch_mark(state.dns);
  // A closure is never built inside a co_await expression: g++ 12 destroys
  // such a temporary twice.
  auto look = [s = ctx_.state] { return read_network_state(*s); };
  auto read = co_await run_blocking(*ctx_.pool, std::move(look));
  const NetworkState network = read ? std::move(*read) : NetworkState{};
  // The user turned the relays off during this look (or was turning them
  // off as it began): the reading may be from before the hand-back, and
  // neither the tray nor the service is told of it.  The next cycle looks
  // again.
  if (mark.under_way() || hand_back_asked_since(state.dns, mark)) {
    if (network.on_relays || network.moved)
      log::info(log::target::desktop,
                "ip watch: the relays were turned off during this check, nothing is registered");
    co_return;
  }
  if (switching.under_way() || switch_asked_since(state.dns, switching)) {
    log::info(log::target::desktop, "ip watch: the DNS was being switched during this check, it looks again later");
    co_return;
  }
  ctx_.services->set_connected(network.on_relays);

  if (!network.moved) {
    failed_interface_.clear();
    if (!network.on_relays) {
      last_reported_ip_.clear();
      co_return;
    }
  }

  const std::string before = state.public_ip.get();
  // A disconnect or sign-out asked while the service answers comes after
  // this reading: the address is then not registered.
  std::function<bool()> still_on = [s = ctx_.state, mark] { return !hand_back_asked_since(s->dns, mark); };
  const RegistrationResult result = co_await ctx_.services->register_public_ip(std::move(still_on));
  const std::string after = state.public_ip.get();

  switch (result.kind) {
    case RegistrationResult::Kind::Failed: co_await on_failure(result, after, session->generation); break;
    case RegistrationResult::Kind::QuotaFull: co_await on_quota_full(result); break;
    case RegistrationResult::Kind::Allowed: co_await on_allowed(result, network, switching, before, after); break;
    case RegistrationResult::Kind::SessionChanged: break;
    case RegistrationResult::Kind::CalledOff:
      log::info(log::target::desktop,
                "ip watch: the relays were turned off while {} was being checked, it is not "
                "registered",
                log_safe(after));
      break;
  }
}

Task<void> IpWatch::on_failure(const RegistrationResult& result, const std::string& address, std::uint64_t session) {
  if (!result.status) {
    log::debug(log::target::desktop, "ip watch: server not reached: {}", log_safe(result.message));
    co_return;
  }
  // The refusal is told in the service's own words, for 401 as for any
  // other status.
  const std::string& message = result.message;
  if (*result.status == 401) {
    // A newer session began meanwhile: the answer was for the old one.
    if (!co_await ctx_.services->end_expired_session(session)) co_return;
  } else if (is_server_failure(*result.status)) {
    // The service failed for now; that is no verdict on the address.
    log::debug(log::target::desktop, "ip watch: the service failed for now (HTTP {}): {}", *result.status,
               log_safe(result.message));
    co_return;
  }
  if (address == last_reported_ip_) co_return;

  log::warn(log::target::desktop, "ip watch: {} is not allowed: {}", log_safe(address), log_safe(message));
  last_reported_ip_ = address;
  const char* status = is_private_or_shared_ipv4(address) ? "vpn" : "refused";
  notify("ip_refused", Placeholder{"message", message});
  ctx_.services->emit_ip_watch(json{{"ip", address}, {"message", message}, {"status", status}});
}

Task<void> IpWatch::on_quota_full(const RegistrationResult& result) {
  if (result.new_ip == last_reported_ip_) co_return;
  log::warn(log::target::desktop, "ip watch: public IP changed to {} and the device limit is full",
            log_safe(result.new_ip));
  last_reported_ip_ = result.new_ip;
  ctx_.services->show_main_window();
  notify("quota_full", Placeholder{"ip", result.new_ip});
  ctx_.services->emit_ip_watch(
      json{{"current_ips", result.current_ips}, {"ip", result.new_ip}, {"status", "quota_full"}});
}

Task<void> IpWatch::on_allowed(const RegistrationResult& result, const NetworkState& network,
                               const SwitchMark& looked, const std::string& before, const std::string& after) {
  if (network.moved && network.interface != failed_interface_) {
    // The check can take long; a disconnect or sign-out made meanwhile
    // handed the DNS back, and must not be undone here.  The switch asks
    // again once it is its turn: one may start while this one waits.  So
    // may a connect, whose switch sees to the new network itself.
    if (still_wants_relays()) {
      co_await switch_moved_network(network.interface, after, looked);
    } else {
      log_turned_off(network.interface);
    }
  }
  if (!before.empty() && (before != after || result.replaced_ip)) {
    log::info(log::target::desktop, "ip watch: public IP changed {} -> {}, allowed (replaced {})", log_safe(before),
              log_safe(after), log_safe(replaced_debug(result.replaced_ip)));
    ctx_.services->emit_ip_watch(json{{"ip", after},
                                      {"replaced_ip", result.replaced_ip ? json(*result.replaced_ip) : json(nullptr)},
                                      {"status", "registered"}});
  }
  last_reported_ip_.clear();
}

Task<void> IpWatch::switch_moved_network(const std::string& interface, const std::string& address,
                                         const SwitchMark& looked) {
  auto wanted = co_await ctx_.services->switch_dns_on(looked);
  if (!wanted) {
    if (still_wants_relays())
      log::info(log::target::desktop, "ip watch: the DNS was switched meanwhile, {} is left to that switch",
                log_safe(interface));
    else log_turned_off(interface);
    co_return;
  }
  const Result<std::string>& switched = *wanted;
  std::string failure;
  if (switched) {
    auto ask = [s = ctx_.state] { return s->dns.backend != nullptr && s->dns.backend->dns_on_relays(); };
    auto on_relays = co_await run_blocking(*ctx_.pool, std::move(ask));
    if (on_relays && *on_relays) {
      ctx_.services->set_connected(true);
      log::info(log::target::desktop, "ip watch: the network moved to {}: {}", log_safe(interface),
                log_safe(*switched));
      ctx_.services->emit_ip_watch(json{{"ip", address}, {"status", "moved"}});
      co_return;
    }
    failure = *switched + ", but " + interface + " is still not on the relays";
  } else {
    failure = switched.error();
  }
  log::warn(log::target::desktop, "ip watch: the network moved to {} and its DNS could not be changed: {}",
            log_safe(interface), log_safe(failure));
  failed_interface_ = interface;
}

bool IpWatch::still_wants_relays() const {
  return ctx_.state->session_token().has_value() && wants_relays(ctx_.state->dns);
}

void IpWatch::log_turned_off(const std::string& interface) {
  log::info(log::target::desktop, "ip watch: the relays were turned off meanwhile, {} keeps its DNS",
            log_safe(interface));
}

void IpWatch::notify(std::string_view key, Placeholder placeholder) {
  NotificationText text = notification_text(*ctx_.state, key, placeholder);
  notify_if_enabled(*ctx_.services, *ctx_.state, std::move(text.title), std::move(text.body));
}

Task<void> ip_watch_task(WatchContext context, IpWatchTimings timings) {
  IpWatch watch(std::move(context), timings);
  co_await watch.run();
}

void start_ip_watch(Runtime& runtime, WatchContext context, IpWatchTimings timings) {
  runtime.spawn(ip_watch_task(std::move(context), timings));
}

}  // namespace kavro
