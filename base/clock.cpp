/*
 * Supplies real and test versions of time and random bytes. The real objects hold no state and are
 * shared by reference, while the fake clock and the scripted source change mutable members inside
 * const calls. Both clocks consult the context when sleeping, so an ended one makes Sleep fail.
 */
#include "base/clock.hpp"

#include <sys/random.h>

#include <cerrno>

namespace tess {
namespace {
class SystemClock final : public Clock {
 public:
  Time Now() const override { return std::chrono::system_clock::now(); }
  MonoTime Monotonic() const override { return std::chrono::steady_clock::now(); }
  Result<void> Sleep(const Context& ctx, std::chrono::nanoseconds d) const override { return ctx.SleepFor(d); }
};

class OsRandom final : public Random {
 public:
  Result<void> Fill(std::span<std::uint8_t> out) const override {
    // The kernel's generator: no library to set up first (the trace context of every run needs
    // random bytes before any command starts).
    std::size_t done = 0;
    while (done < out.size()) {
      // May deliver fewer bytes than asked for, so done marks where the next call continues.
      ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail("secure random source failed");
      }
      done += static_cast<std::size_t>(n);
    }
    return {};
  }
};
}  // namespace

const Clock& RealClock() {
  static const SystemClock clock;
  return clock;
}

const Random& SecureRandom() {
  static const OsRandom random;
  return random;
}

Result<void> FakeClock::Sleep(const Context& ctx, std::chrono::nanoseconds d) const {
  // Checked before the counters move: a sleep refused by an ended context leaves the fake time as
  // it was.
  if (auto r = ctx.Check(); !r) return r;
  now_ += std::chrono::duration_cast<Time::duration>(d).count();
  mono_ += d.count();
  slept_ += d.count();
  return {};
}

void FakeClock::Advance(std::chrono::nanoseconds d) {
  now_ += std::chrono::duration_cast<Time::duration>(d).count();
  mono_ += d.count();
}

void FakeClock::StepWall(std::chrono::nanoseconds d) { now_ += std::chrono::duration_cast<Time::duration>(d).count(); }

Result<void> ScriptedRandom::Fill(std::span<std::uint8_t> out) const {
  std::lock_guard lock(mu_);
  // Tested before any byte is taken, so a refused request consumes nothing: with one byte left,
  // asking for two fails and keeps that byte.
  if (bytes_.size() < out.size()) return fail("random source exhausted");
  for (auto& b : out) {
    b = bytes_.front();
    bytes_.pop_front();
  }
  return {};
}

}  // namespace tess
