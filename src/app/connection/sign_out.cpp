#include "app/connection/sign_out.h"

#include "api/request_sender.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "state/shared_state.h"

namespace kavro {

namespace {

bool still_signed_in(const SharedState& state, std::uint64_t generation) {
  auto now = state.session();
  return now && now->generation == generation;
}

}  // namespace

Task<std::optional<std::string>> hand_back_before_sign_out(std::shared_ptr<SharedState> state, BlockingPool& pool) {
  // Signed out, nobody wants the relays: no background switch may put them
  // back, whether or not there is anything to hand back now.
  set_wants_relays(state->dns, false);
  if (!co_await dns_needs_hand_back(state, pool)) co_return std::nullopt;
  auto handed = co_await switch_dns_off(state, pool);
  if (handed) co_return std::nullopt;
  co_return std::move(handed.error());
}

Task<bool> sign_out_rejected_session(std::shared_ptr<SharedState> state, BlockingPool& pool, ConnectedSink sink,
                                     std::uint64_t generation) {
  if (!still_signed_in(*state, generation)) co_return false;
  // A rejected session ends whether or not the DNS could be handed back
  // (the hand-back logs its failure and keeps the backup); the connected
  // flag then follows the check.
  (void)co_await hand_back_before_sign_out(state, pool);
  // A sign-in made during the hand-back stays.
  const bool ended = state->sign_out_session(generation);
  // Only the connected flag follows the check; the answer is whether this
  // call signed out.
  (void)co_await check_dns_on_relays(state, pool, std::move(sink));
  co_return ended;
}

Task<std::optional<std::string>> end_rejected_session(std::shared_ptr<SharedState> state, BlockingPool& pool,
                                                      ConnectedSink sink, std::uint64_t generation) {
  if (!still_signed_in(*state, generation)) co_return std::nullopt;
  log::warn(log::target::desktop, "session rejected by the server, signing this device out");
  // The answer is the same whether this call or another one signed out.
  (void)co_await sign_out_rejected_session(std::move(state), pool, std::move(sink), generation);
  co_return std::string(kSessionExpired);
}

Task<std::string> api_error_text(std::shared_ptr<SharedState> state, BlockingPool& pool, ConnectedSink sink,
                                 ApiError error, std::uint64_t generation) {
  if (error.status != 401) co_return std::move(error.message);
  auto ended = co_await end_rejected_session(std::move(state), pool, std::move(sink), generation);
  if (!ended) co_return std::string(kSessionChanged);
  co_return std::move(*ended);
}

}  // namespace kavro
