#pragma once
// The failure of every request to the service.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/base/result.h"

namespace kavro {

struct ApiError {
  // A sentence for the user, or the service's own error text.
  std::string message;
  // The parsed reply of a non-2xx answer; null when there was none.
  nlohmann::json body;
  // The HTTP status; none when no answer came (or the client raised the
  // error itself without one).
  std::optional<std::uint16_t> status;
  // The session signed out, or signed in anew, while the request ran:
  // nothing of the reply was stored, and it is no answer for the session
  // in force now.
  bool session_changed = false;
  // The service was not reached: no answer came (the connection could not
  // be made, or the exchange broke off or ran out of time).  The client's
  // own refusals carry no status either, but are not this.
  bool unreachable = false;
  // The caller withdrew the request before it was sent: nothing was asked
  // of the service, and nothing was changed there.
  bool called_off = false;
};

template <class T>
using ApiResult = Checked<T, ApiError>;

// The sign-in refusal shared by the account operations.
inline constexpr const char* kSignInFirst = "Please sign in with your KAVRO panel account first.";

inline ApiError sign_in_first() { return ApiError{kSignInFirst, nullptr, std::nullopt}; }

inline constexpr const char* kSessionChanged =
    "The sign-in changed while this request was under way, so its answer was dropped.";

inline ApiError session_changed() { return ApiError{kSessionChanged, nullptr, std::nullopt, true}; }

}  // namespace kavro
