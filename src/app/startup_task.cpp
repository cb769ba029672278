#include "app/startup_task.h"

#include <fmt/format.h>

#include "api/registration.h"
#include "app/connection/account_refresh.h"
#include "app/connection/sign_out.h"
#include "platform/base/utf8_text.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "state/relay_list.h"
#include "state/shared_state.h"

namespace kavro {

namespace {

// Whether DNS left on the relays may stay, from the registration check.
bool keep_on_relays(const ApiResult<AllowOutcome>& outcome) {
  if (outcome) return std::holds_alternative<Allowed>(*outcome);
  // Only a service that could not be reached leaves the question open: the
  // relays may well accept the address.  The client's own refusals carry
  // no status either, but they are answers: the relays will not serve
  // this connection.  A session that changed during the check is no
  // longer this check's to keep.
  return outcome.error().unreachable && !outcome.error().session_changed;
}

struct StartupFacts {
  std::string interface;
  bool on_relays = false;
  bool backup_on_disk = false;
};

}  // namespace

// Each switch off below logs its own outcome (disable_dns), and the
// connected flag follows the check after it; a failed check leaves the
// flag off.  The start-up goes on whatever they give.
Task<void> startup_task(std::shared_ptr<SharedState> state, BlockingPool& pool, ConnectedSink sink) {
  (void)co_await check_dns_on_relays(state, pool, sink);

  const auto latency = co_await probe_relay_latency(state->ip_synced.get());
  state->relay_latency_ms.set(latency.value_or(0));

  // Closures handed to run_blocking are named locals (a g++ 12 fault).
  auto ask_on_relays = [state] { return dns_backup_on_disk(*state) && state->dns.backend->dns_on_relays(); };
  // (No temporaries around a co_await: g++ 12 may destroy them twice.)
  const auto asked = co_await run_blocking(pool, std::move(ask_on_relays));
  const bool on_relays = asked && *asked;

  if (log::max_level() >= log::Level::Info) {
    auto gather = [state] {
      return StartupFacts{state->dns.backend->interface_name(), state->dns.backend->dns_on_relays(),
                          dns_backup_on_disk(*state)};
    };
    auto gathered = co_await run_blocking(pool, std::move(gather));
    StartupFacts facts;
    if (gathered) facts = std::move(*gathered);
    else facts.interface = "network";
    log::info(log::target::desktop,
              "startup: signed_in={} interface={} dns_on_relays={} backup_on_disk={} relay_latency={} ms",
              state->session().has_value(), log_safe(facts.interface), facts.on_relays, facts.backup_on_disk,
              latency ? fmt::format("Some({})", *latency) : std::string("None"));
  }

  // The last run ended during a hand-back: the user had asked for it, so
  // it is finished, never taken for DNS left on the relays.  So is one
  // that ended and kept an entry for a profile that was not there.
  const bool cut_short = hand_back_cut_short(state->dns);
  const bool finishing = cut_short || hand_back_kept(state->dns);
  if (finishing) {
    if (cut_short) {
      log::warn(log::target::desktop, "startup: the last run ended while handing the DNS back, finishing that");
    } else {
      log::info(log::target::desktop,
                "startup: the last run handed the DNS back and kept an entry for a NetworkManager profile that was "
                "not there; handing that back again");
    }
    (void)co_await switch_dns_off(state, pool);
    (void)co_await check_dns_on_relays(state, pool, sink);
  }

  const auto session = state->session();
  if (!session) {
    if (on_relays && !finishing) {
      log::warn(log::target::desktop,
                "startup: DNS was left on the relays with nobody signed in, switching it off them");
      (void)co_await switch_dns_off(state, pool);
      (void)co_await check_dns_on_relays(state, pool, sink);
    }
    co_return;
  }

  if (on_relays && !finishing) {
    auto outcome = co_await register_public_ip(state);
    const bool keep = keep_on_relays(outcome);
    if (!outcome && outcome.error().status == 401) state->sign_out_session(session->generation);
    log::info(log::target::desktop, "startup: DNS was left on the relays by an earlier run, keep={}", keep);
    if (!keep) {
      (void)co_await switch_dns_off(state, pool);
      (void)co_await check_dns_on_relays(state, pool, sink);
    }
  }

  // Signed in still (the check may have signed out): the account's figures.
  // Whether a rejected session was signed out shows in the state itself.
  if (const auto now = state->session()) {
    auto refreshed = co_await refresh_account(state);
    if (!refreshed && refreshed.error().status == 401)
      (void)co_await sign_out_rejected_session(state, pool, sink, now->generation);
  }
}

}  // namespace kavro
