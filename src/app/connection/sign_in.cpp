#include "app/connection/sign_in.h"

#include "app/connection/account_refresh.h"
#include "app/connection/sign_out.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "state/shared_state.h"

namespace kavro {

Task<Status> complete_sign_in(std::shared_ptr<SharedState> state, BlockingPool& pool, ConnectedSink sink,
                              std::string token, std::optional<std::string> label, std::string_view prefix) {
  if (auto stored = state->store_session(token, std::move(label)); !stored) {
    log::error(log::target::desktop, "{}: {}", prefix, stored.error());
    co_return fail(std::move(stored.error()));
  }
  log::info(log::target::desktop, "{}: signed in, session stored", prefix);
  const auto session = state->session();
  auto refreshed = co_await refresh_account(state);
  if (!refreshed && refreshed.error().status == 401 && session) {
    auto text = co_await api_error_text(state, pool, std::move(sink), std::move(refreshed.error()),
                                        session->generation);
    co_return fail(std::move(text));
  }
  co_return Status{};
}

}  // namespace kavro
