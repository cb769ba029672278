#pragma once
// Errors are values: every fallible operation returns a Result whose error
// is a complete English sentence (or a short technical text for logs).
#include <expected>
#include <string>
#include <utility>

namespace kavro {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace kavro
