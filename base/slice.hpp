#pragma once
// Mapping a list through a step that can fail: sequentially (TryMap, TryMapIdx) or with one task
// per element (ParTryMap, ParTryMapIdx), and the small task group behind the concurrent form.
//
// The task group derives a context from its parent that is cancelled by the first task that
// fails; Wait joins every task and returns that first error. Tasks that do not watch the context
// run to their end; their results and later errors are discarded.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"

namespace tess {

class TaskGroup {
 public:
  explicit TaskGroup(const Context& parent) {
    auto [ctx, cancel] = parent.WithCancel();
    ctx_ = std::move(ctx);
    cancel_ = std::move(cancel);
  }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { (void)Wait(); }

  // The group's context: cancelled at the first failure (and once Wait has returned).
  const Context& Ctx() const { return ctx_; }

  // Starts fn on a task of its own; fn must not throw.
  void Go(std::function<Result<void>()> fn) {
    threads_.emplace_back([this, fn = std::move(fn)] {
      Result<void> r = fn();
      if (!r) {
        std::lock_guard lock(mu_);
        if (!first_) {
          first_ = r.error();
          cancel_();
        }
      }
    });
  }

  // Joins every task; the first error that occurred, or success.
  Result<void> Wait() {
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
    if (cancel_) cancel_();
    std::lock_guard lock(mu_);
    if (first_) return fail(*first_);
    return {};
  }

 private:
  Context ctx_;
  Context::CancelFunc cancel_;
  std::mutex mu_;
  std::optional<Err> first_;
  std::vector<std::jthread> threads_;
};

namespace detail {
template <typename R>
struct ResultValue;
template <typename T>
struct ResultValue<Result<T>> {
  using type = T;
};
}  // namespace detail

// Calls f(element, index) in list order and stops at the first failure (later elements are not
// visited); the results in input order, or that error.
template <typename T, typename F>
auto TryMapIdx(const std::vector<T>& list, F&& f)
    -> Result<std::vector<typename detail::ResultValue<std::invoke_result_t<F&, const T&, std::size_t>>::type>> {
  using R = typename detail::ResultValue<std::invoke_result_t<F&, const T&, std::size_t>>::type;
  std::vector<R> out;
  out.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto r = f(list[i], i);
    if (!r) return fail(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

template <typename T, typename F>
auto TryMap(const std::vector<T>& list, F&& f) {
  return TryMapIdx(list, [&f](const T& e, std::size_t) { return f(e); });
}

// One task per element, all started at once: f(groupContext, element, index). The results in
// input order, or the first error that occurred; that error cancels the context the other tasks
// were given. Every task has ended when this returns.
template <typename T, typename F>
auto ParTryMapIdx(const Context& ctx, const std::vector<T>& list, F&& f)
    -> Result<std::vector<
        typename detail::ResultValue<std::invoke_result_t<F&, const Context&, const T&, std::size_t>>::type>> {
  using R = typename detail::ResultValue<std::invoke_result_t<F&, const Context&, const T&, std::size_t>>::type;
  std::vector<std::optional<R>> slots(list.size());
  Result<void> status;
  {
    TaskGroup group(ctx);
    for (std::size_t i = 0; i < list.size(); ++i) {
      group.Go([&, i]() -> Result<void> {
        auto r = f(group.Ctx(), list[i], i);
        if (!r) return fail(r.error());
        slots[i].emplace(std::move(*r));
        return {};
      });
    }
    status = group.Wait();
  }
  if (!status) return fail(status.error());
  std::vector<R> out;
  out.reserve(slots.size());
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

template <typename T, typename F>
auto ParTryMap(const Context& ctx, const std::vector<T>& list, F&& f) {
  return ParTryMapIdx(ctx, list, [&f](const Context& c, const T& e, std::size_t) { return f(c, e); });
}

}  // namespace tess
