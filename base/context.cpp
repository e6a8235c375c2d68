/*
 * Implements contexts as cheap copies that share their state through pointers. Values form a
 * linked list from the newest derivation back to the root, and each cancellable context has its
 * own stop source, linked to the one it was derived from. Deadlines never trigger a stop source:
 * Check compares them with the steady clock, and SleepFor shortens its wait to fit them.
 */
#include "base/context.hpp"

#include <condition_variable>
#include <mutex>

namespace tess {

struct Context::Values {
  std::shared_ptr<const Values> parent;
  std::string key;
  std::any value;
};

struct Context::CancelState {
  std::stop_source source;
  std::unique_ptr<std::stop_callback<std::function<void()>>> link;  // parent -> this
};

Context::Context() = default;

Context Context::WithValue(std::string key, std::any value) const {
  Context c = *this;
  c.values_ = std::make_shared<const Values>(Values{values_, std::move(key), std::move(value)});
  return c;
}

const std::any* Context::Value(std::string_view key) const {
  // Walks from the newest entry to the oldest, so a repeated key hides the earlier value without
  // altering it.
  for (const Values* v = values_.get(); v != nullptr; v = v->parent.get()) {
    if (v->key == key) return &v->value;
  }
  return nullptr;
}

std::stop_token Context::StopToken() const { return cancel_ ? cancel_->source.get_token() : std::stop_token(); }

std::pair<Context, Context::CancelFunc> Context::WithCancel() const {
  Context c = *this;
  auto state = std::make_shared<CancelState>();
  if (cancel_) {
    // The callback is owned by the state it stops, so a strong pointer here would form a cycle and
    // the state would never be freed.
    std::weak_ptr<CancelState> weak = state;
    state->link = std::make_unique<std::stop_callback<std::function<void()>>>(
        cancel_->source.get_token(), std::function<void()>([weak] {
          if (auto s = weak.lock()) s->source.request_stop();
        }));
  }
  c.cancel_ = state;
  return {c, [state] { state->source.request_stop(); }};
}

std::pair<Context, Context::CancelFunc> Context::WithDeadline(SteadyTime deadline) const {
  auto [c, cancel] = WithCancel();
  // A child can only tighten the limit: a later deadline than the inherited one is ignored.
  if (!c.deadline_ || deadline < *c.deadline_) c.deadline_ = deadline;
  return {c, cancel};
}

Context::SteadyTime SteadyAfter(std::chrono::nanoseconds d) {
  const auto now = std::chrono::steady_clock::now();
  // Compares against the room left before the maximum, because adding first could overflow.
  if (d >= Context::SteadyTime::max() - now) return Context::SteadyTime::max();
  return now + d;
}

std::pair<Context, Context::CancelFunc> Context::WithTimeout(std::chrono::nanoseconds timeout) const {
  return WithDeadline(SteadyAfter(timeout));
}

bool Context::Done() const { return !Check().has_value(); }

Result<void> Context::Check() const {
  // Tested first, so a context both expired and cancelled reports the deadline.
  if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) return fail(ErrDeadlineExceeded);
  if (cancel_ && cancel_->source.stop_requested()) return fail(ErrCanceled);
  return {};
}

Result<void> Context::SleepFor(std::chrono::nanoseconds d) const {
  if (auto r = Check(); !r) return r;
  auto until = SteadyAfter(d);
  bool deadlineFirst = deadline_ && *deadline_ < until;
  if (deadlineFirst) until = *deadline_;
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  std::stop_token tok = StopToken();
  // The predicate stays false, so spurious wake-ups do not end the wait; only a stop request or
  // the time limit does.
  cv.wait_until(lock, tok, until, [] { return false; });
  if (auto r = Check(); !r) return r;
  // A wait cut short by the deadline must not be reported as a full sleep.
  if (deadlineFirst) return fail(ErrDeadlineExceeded);
  return {};
}

}  // namespace tess
