#include "base/clock.hpp"

#include <openssl/rand.h>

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
    if (out.empty()) return {};
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) return fail("secure random source failed");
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
  if (bytes_.size() < out.size()) return fail("random source exhausted");
  for (auto& b : out) {
    b = bytes_.front();
    bytes_.pop_front();
  }
  return {};
}

}  // namespace tess
