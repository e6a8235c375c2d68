/*
 * Checks the sequential and the concurrent mapping of a list through a step that can fail. The
 * sequential cases look at which elements were visited; the concurrent ones use sleeps and
 * contexts to force an order of completion, then check result order, the choice of error and
 * cancellation.
 */
#include "base/slice.hpp"

#include <atomic>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace tess {
namespace {

using namespace std::chrono_literals;

TEST(TryMap, EmptyListCallsNothing) {
  int calls = 0;
  auto r = TryMap(std::vector<int>{}, [&](int) -> Result<int> {
    ++calls;
    return 1;
  });
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  auto p = ParTryMap(Context::Background(), std::vector<int>{}, [&](const Context&, int) -> Result<int> {
    ++calls;
    return 1;
  });
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->empty());
  EXPECT_EQ(calls, 0);
}

TEST(TryMap, StopsAtFirstFailure) {
  std::vector<int> seen;
  auto r = TryMap(std::vector<int>{1, 2, 3}, [&](int v) -> Result<std::string> {
    seen.push_back(v);
    if (v == 2) return fail("two failed");
    return std::to_string(v);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "two failed");
  // 3 is absent because the failure at 2 ended the loop before it.
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));

  auto ok = TryMapIdx(std::vector<std::string>{"a", "b"},
                      [](const std::string& s, std::size_t i) -> Result<std::string> { return s + std::to_string(i); });
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<std::string>{"a0", "b1"}));
}

TEST(ParTryMap, KeepsInputOrderWhenLaterElementsFinishFirst) {
  // The delays shrink along the list, so the last element tends to finish first; each result is
  // stored under its index, which restores input order.
  auto r = ParTryMapIdx(Context::Background(), std::vector<int>{30, 20, 10, 0},
                        [](const Context&, int delayMs, std::size_t i) -> Result<std::string> {
                          std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                          return std::to_string(i);
                        });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<std::string>{"0", "1", "2", "3"}));
}

TEST(ParTryMap, FirstErrorInTimeWinsAndCancelsTheOthers) {
  // The third fails at once; the first fails only after it sees the cancellation; the second
  // waits on the context and so ends early.
  std::atomic<bool> secondSawCancel{false};
  auto start = std::chrono::steady_clock::now();
  auto r = ParTryMap(Context::Background(), std::vector<int>{1, 2, 3}, [&](const Context& ctx, int v) -> Result<int> {
    switch (v) {
      case 3:
        return fail("third failed");
      case 2: {
        auto s = ctx.SleepFor(10s);
        if (!s) secondSawCancel = true;
        // This success is discarded, since the group already holds an error.
        return 2;
      }
      default:
        while (!ctx.Done()) std::this_thread::sleep_for(1ms);
        return fail("first failed later");
    }
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "third failed");
  EXPECT_TRUE(secondSawCancel);
  // Well under the 10 s sleep, so passing shows that the cancellation woke the second task.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(ParTryMap, ParentCancellationReachesTheTasks) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  // Cancelled before the group exists: the task is still started, and learns of it only by
  // checking the context derived from this one.
  cancel();
  auto r = ParTryMap(ctx, std::vector<int>{1}, [](const Context& c, int) -> Result<int> {
    if (auto s = c.Check(); !s) return fail(s.error());
    return 1;
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
}

}  // namespace
}  // namespace tess
