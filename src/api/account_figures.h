#pragma once
// Brings the account's figures in the shared state up to date with the
// service: IP status with plan, hubs, addresses and notices; the account
// label when none is known; the month's traffic; the referral standing.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

#include "api/api_error.h"
#include "api/reply_readers.h"
#include "platform/base/runtime.h"
#include "state/account_records.h"

namespace kavro {

class SharedState;

// Fails with the first error it does not pass over (status 401 among
// them).  What it read is dropped when the session changes while it runs,
// and the result is then an ApiError with session_changed set.
// label_stored runs right after a new account label was stored (the
// caller keeps it), and at no other time.
Task<ApiResult<void>> fetch_account_figures(std::shared_ptr<SharedState> state, std::function<void()> label_stored);

}  // namespace kavro
