#pragma once
// The end of every sign-in: the session stored, then the account brought
// up to date.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/connection/dns_jobs.h"
#include "platform/base/blocking_pool.h"
#include "platform/base/result.h"
#include "platform/base/runtime.h"

namespace kavro {

class SharedState;

inline constexpr const char* kNoSession = "The server did not return a session.";

// Stores the session (token and account label) and refreshes the account.
// `prefix` names the sign-in in its log lines ("login", "phone login",
// "browser login").  Fails with the store's text ("Could not save the
// sign-in in {folder}: {why}. ...", also logged as an error), or with the
// session-expired text when the refresh answers HTTP 401 (the device is
// signed out again, the DNS handed back as signing out does); any other
// failure of the refresh is dropped.
Task<Status> complete_sign_in(std::shared_ptr<SharedState> state, BlockingPool& pool, ConnectedSink sink,
                              std::string token, std::optional<std::string> label, std::string_view prefix);

}  // namespace kavro
