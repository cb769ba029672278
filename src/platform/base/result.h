#pragma once
// Errors are values: every fallible operation returns a Result whose error
// is a complete English sentence (or a short technical text for logs).
//
// The result types cannot be dropped: Checked is std::expected marked
// [[nodiscard]], and the build turns a discarded one into an error
// (-Werror=unused-result).  A caller that really has nothing to do with a
// failure says so with `(void)`, next to a comment saying why.
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace kavro {

// clang-format off: this formatter's version runs a requires clause into
// the declaration after it.
template <class U>
concept ExpectedLike = requires {
  typename U::unexpected_type;
};
template <class U>
inline constexpr bool kIsUnexpected = false;
template <class E>
inline constexpr bool kIsUnexpected<std::unexpected<E>> = true;

template <class T, class E>
class [[nodiscard]] Checked : public std::expected<T, E> {
 public:
  using Base = std::expected<T, E>;
  using Base::Base;
  Checked(const Base& other) : Base(other) {}
  Checked(Base&& other) : Base(std::move(other)) {}

  const Base& base() const noexcept { return *this; }

  // Compared as std::expected is.  The standard's own operators take a
  // Checked on the right for a plain value and recurse; these match first.
  template <class T2, class E2>
  friend bool operator==(const Checked& a, const Checked<T2, E2>& b) {
    return a.base() == b.base();
  }
  template <class T2, class E2>
  friend bool operator==(const Checked& a, const std::expected<T2, E2>& b) {
    return a.base() == b;
  }
  template <class E2>
  friend bool operator==(const Checked& a, const std::unexpected<E2>& b) {
    return a.base() == b;
  }
  template <class U>
  requires(!ExpectedLike<U> && !kIsUnexpected<U>) friend bool operator==(const Checked& a, const U& value) {
    return a.base() == value;
  }
  // clang-format on
};

template <class T>
using Result = Checked<T, std::string>;
using Status = Checked<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace kavro
