#pragma once
// Time and randomness behind small interfaces, so tests can replace them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "base/context.hpp"

namespace tess {

class Clock {
 public:
  using Time = std::chrono::system_clock::time_point;
  using MonoTime = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  // The wall-clock time: for timestamps and comparisons with the platform's times.
  virtual Time Now() const = 0;
  // A reading that only moves forward, whatever the wall clock does: for deadlines and the time
  // left of a wait. A clock that waits in real time can keep this default.
  virtual MonoTime Monotonic() const { return std::chrono::steady_clock::now(); }
  // Waits for d, or until ctx ends (then returns ctx's error).
  virtual Result<void> Sleep(const Context& ctx, std::chrono::nanoseconds d) const = 0;
};

// The system clock and real waiting.
const Clock& RealClock();

// A clock that only moves when slept on or advanced: Sleep returns at once. Sleeping and
// Advance move the wall clock and the monotonic reading together; StepWall moves the wall clock
// alone, as an administrator or NTP setting the system time does.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(Time start = Time{}) : now_(start.time_since_epoch().count()) {}
  Time Now() const override { return Time(Time::duration(now_.load())); }
  MonoTime Monotonic() const override { return MonoTime(std::chrono::nanoseconds(mono_.load())); }
  Result<void> Sleep(const Context& ctx, std::chrono::nanoseconds d) const override;
  void Advance(std::chrono::nanoseconds d);
  void StepWall(std::chrono::nanoseconds d);
  // Total time slept through this clock.
  std::chrono::nanoseconds Slept() const { return std::chrono::nanoseconds(slept_.load()); }

 private:
  mutable std::atomic<Time::rep> now_;
  mutable std::atomic<std::int64_t> mono_{0};  // nanoseconds
  mutable std::atomic<std::int64_t> slept_{0};
};

class Random {
 public:
  virtual ~Random() = default;
  // Fills out with random bytes.
  virtual Result<void> Fill(std::span<std::uint8_t> out) const = 0;
};

// The operating system's secure random source.
const Random& SecureRandom();

// Hands out scripted bytes in order (then fails with "random source exhausted").
class ScriptedRandom final : public Random {
 public:
  explicit ScriptedRandom(std::vector<std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  Result<void> Fill(std::span<std::uint8_t> out) const override;

 private:
  mutable std::mutex mu_;
  mutable std::deque<std::uint8_t> bytes_;
};

}  // namespace tess
