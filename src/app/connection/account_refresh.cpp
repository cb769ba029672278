#include "app/connection/account_refresh.h"

#include "state/shared_state.h"

namespace kavro {

Task<ApiResult<void>> refresh_account(std::shared_ptr<SharedState> state) {
  auto save = [state] { state->save_settings(); };
  co_return co_await fetch_account_figures(state, std::move(save));
}

}  // namespace kavro
