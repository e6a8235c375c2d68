/*
 * Checks how contexts pass on values, cancellation and time limits, and how the fake clock and
 * scripted random source behave. The sleep tests ask for very long waits and end them within
 * milliseconds, so a wait that missed its signal would show as a stall.
 */
#include "base/context.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "base/clock.hpp"

namespace tess {
namespace {
using namespace std::chrono_literals;

TEST(Context, ValuesAreScoped) {
  Context root;
  Context a = root.WithValue("k", std::string("a"));
  Context b = a.WithValue("k", 7);
  EXPECT_EQ(root.Value("k"), nullptr);
  EXPECT_EQ(*a.ValueAs<std::string>("k"), "a");
  EXPECT_EQ(*b.ValueAs<int>("k"), 7);
  // The nearest entry decides: its int does not match the requested type, and the search does not
  // go on to the string stored in a.
  EXPECT_EQ(b.ValueAs<std::string>("k"), nullptr);
}

TEST(Context, CancelPropagatesToChildren) {
  auto [parent, cancel] = Context().WithCancel();
  auto [child, childCancel] = parent.WithCancel();
  EXPECT_TRUE(child.Check());
  cancel();
  // No wait is needed: request_stop runs the linked callback on the calling thread before cancel
  // returns.
  EXPECT_TRUE(Is(child.Check().error(), ErrCanceled));
  EXPECT_TRUE(parent.Done());
  (void)childCancel;
}

TEST(Context, SleepEndsOnCancelAndDeadline) {
  auto [ctx, cancel] = Context().WithCancel();
  std::jthread t([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  auto r = ctx.SleepFor(10s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
  auto [dctx, dcancel] = Context().WithTimeout(10ms);
  auto r2 = dctx.SleepFor(10s);
  ASSERT_FALSE(r2);
  EXPECT_TRUE(Is(r2.error(), ErrDeadlineExceeded));
  (void)dcancel;
}

TEST(Context, LongestTimeoutsStopAtTheFurthestTimePoint) {
  constexpr auto longest = std::chrono::nanoseconds::max();
  EXPECT_EQ(SteadyAfter(longest), Context::SteadyTime::max());
  const auto before = std::chrono::steady_clock::now();
  const auto inOneSecond = SteadyAfter(1s);
  // The clock is read before and after the call, which brackets the result without assuming how
  // long the call takes.
  EXPECT_GE(inOneSecond, before + 1s);
  EXPECT_LE(inOneSecond, std::chrono::steady_clock::now() + 1s);
  auto [ctx, cancel] = Context().WithTimeout(longest);
  EXPECT_TRUE(ctx.Check());
  EXPECT_EQ(ctx.Deadline(), Context::SteadyTime::max());
  std::jthread t([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  // The deadline and the end of the sleep are both the furthest time point, so only the cancel
  // from the other thread can end this wait.
  auto r = ctx.SleepFor(longest);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
}

TEST(FakeClock, SleepAdvances) {
  FakeClock clock;
  auto t0 = clock.Now();
  ASSERT_TRUE(clock.Sleep(Context(), 2s));
  EXPECT_EQ(clock.Now() - t0, 2s);
  ScriptedRandom rnd({1, 2, 3});
  std::uint8_t b[2];
  ASSERT_TRUE(rnd.Fill(b));
  EXPECT_EQ(b[1], 2);
  // Only one of the three scripted bytes is left, too few for the two-byte buffer.
  EXPECT_FALSE(rnd.Fill(b));
}

}  // namespace
}  // namespace tess
