#pragma once
// The account's figures brought up to date, with a new account label kept
// in settings.json.
#include <memory>

#include "api/account_figures.h"
#include "api/api_error.h"
#include "platform/base/runtime.h"

namespace kavro {

class SharedState;

// The service's account figures (fetch_account_figures), with the settings
// saved right after it
// stores a new account label (and only then): the label shows at the next
// start before the service is asked.  Fails as that refresh fails.
Task<ApiResult<void>> refresh_account(std::shared_ptr<SharedState> state);

}  // namespace kavro
