#pragma once
// Request context: cancellation, deadline and request-scoped values. Contexts are
// immutable values; deriving one (WithValue, WithCancel, WithTimeout) never changes the parent,
// and cancelling a parent cancels every context derived from it.

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tess {

class Context {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  using CancelFunc = std::function<void()>;

  // The empty, never-cancelled context.
  Context();
  static Context Background() { return Context(); }

  Context WithValue(std::string key, std::any value) const;
  // The value stored under key by the nearest derivation, or nullptr.
  const std::any* Value(std::string_view key) const;
  template <typename T>
  const T* ValueAs(std::string_view key) const {
    const std::any* v = Value(key);
    return v ? std::any_cast<T>(v) : nullptr;
  }

  // A child that is cancelled when `cancel` is called or the parent is cancelled.
  std::pair<Context, CancelFunc> WithCancel() const;
  std::pair<Context, CancelFunc> WithDeadline(SteadyTime deadline) const;
  std::pair<Context, CancelFunc> WithTimeout(std::chrono::nanoseconds timeout) const;

  std::optional<SteadyTime> Deadline() const { return deadline_; }
  std::stop_token StopToken() const;
  bool Done() const;
  // ok while the context is live; ErrDeadlineExceeded or ErrCanceled once it is done.
  Result<void> Check() const;
  // Waits for d (steady time), returning early with Check()'s error when the context ends.
  Result<void> SleepFor(std::chrono::nanoseconds d) const;

 private:
  struct Values;
  struct CancelState;
  std::shared_ptr<const Values> values_;
  std::shared_ptr<CancelState> cancel_;
  std::optional<SteadyTime> deadline_;
};

// The steady time `d` from now, or the furthest time point when that lies beyond it (so that
// "wait for ever" durations do not overflow).
Context::SteadyTime SteadyAfter(std::chrono::nanoseconds d);

}  // namespace tess
