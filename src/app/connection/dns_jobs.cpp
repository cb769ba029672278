#include "app/connection/dns_jobs.h"

#include <filesystem>

#include "state/dns_control.h"
#include "state/shared_state.h"

namespace kavro {

// Closures handed to run_blocking are named locals moved in: g++ 12
// destroys a closure built inside a co_await expression twice.

ConnectedSink connected_sink(std::shared_ptr<SharedState> state) {
  return [state = std::move(state)](bool on) { state->set_connected_flag(on); };
}

Task<Result<std::string>> switch_dns_on(std::shared_ptr<SharedState> state, BlockingPool& pool) {
  auto job = [state] { return enable_dns(state->dns); };
  auto done = co_await run_blocking(pool, std::move(job));
  if (!done) co_return fail(std::move(done.error()));
  co_return std::move(*done);
}

Task<std::optional<Result<std::string>>> switch_dns_on_unless_handed_back(std::shared_ptr<SharedState> state,
                                                                          BlockingPool& pool, HandBackMark mark) {
  auto job = [state, mark] { return enable_dns_unless_handed_back(state->dns, mark); };
  auto done = co_await run_blocking(pool, std::move(job));
  if (!done) co_return Result<std::string>(fail(std::move(done.error())));
  co_return std::move(*done);
}

Task<std::optional<Result<std::string>>> switch_dns_on_if_wanted(std::shared_ptr<SharedState> state,
                                                                 BlockingPool& pool, SwitchMark since) {
  auto job = [state, since] { return enable_dns_if_wanted(state->dns, since); };
  auto done = co_await run_blocking(pool, std::move(job));
  if (!done) co_return Result<std::string>(fail(std::move(done.error())));
  co_return std::move(*done);
}

Task<Result<std::string>> switch_dns_off(std::shared_ptr<SharedState> state, BlockingPool& pool) {
  auto job = [state] { return disable_dns(state->dns); };
  auto done = co_await run_blocking(pool, std::move(job));
  if (!done) co_return fail(std::move(done.error()));
  co_return std::move(*done);
}

Task<bool> check_dns_on_relays(std::shared_ptr<SharedState> state, BlockingPool& pool, ConnectedSink sink) {
  auto job = [state] { return state->dns.backend->dns_on_relays(); };
  auto answer = co_await run_blocking(pool, std::move(job));
  const bool on = answer && *answer;
  if (sink) sink(on);
  co_return on;
}

bool dns_backup_on_disk(const SharedState& state) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(state.dns.backup_path, ec));
}

Task<bool> dns_needs_hand_back(std::shared_ptr<SharedState> state, BlockingPool& pool) {
  auto job = [state] { return state->dns.backend->dns_on_relays() || dns_backup_on_disk(*state); };
  auto answer = co_await run_blocking(pool, std::move(job));
  co_return answer&&* answer;
}

}  // namespace kavro
