#pragma once
// The failure of every request to the service.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace kavro {

struct ApiError {
  // A sentence for the user, or the service's own error text.
  std::string message;
  // The parsed reply of a non-2xx answer; null when there was none.
  nlohmann::json body;
  // The HTTP status; none when no answer came (or the client raised the
  // error itself without one).
  std::optional<std::uint16_t> status;
};

template <class T>
using ApiResult = std::expected<T, ApiError>;

// The sign-in refusal shared by the account operations.
inline constexpr const char* kSignInFirst = "Please sign in with your KAVRO panel account first.";

inline ApiError sign_in_first() { return ApiError{kSignInFirst, nullptr, std::nullopt}; }

}  // namespace kavro
