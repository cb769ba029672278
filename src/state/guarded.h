#pragma once
// A value behind a mutex of its own.  Every access holds the lock only to
// copy the value out, store a new one or run a short change on it.
#include <mutex>
#include <utility>

namespace kavro {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded& other) : value_(other.get()) {}
  Guarded& operator=(const Guarded& other) {
    if (this != &other) set(other.get());
    return *this;
  }

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Runs fn(T&) under the lock and returns what it returns.  fn must not
  // wait for anything.
  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(value_);
  }
  template <class F>
  decltype(auto) with(F&& fn) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(static_cast<const T&>(value_));
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace kavro
