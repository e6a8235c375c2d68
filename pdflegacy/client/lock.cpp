/*
 * Takes the write lock of an archived document and keeps it renewed on a background thread.
 * LockFile turns the link into a storage id, asks the platform for the lock, measures how far the
 * local clock is from the platform's, and hands back a locker whose thread is already running.
 * From then on the thread replaces the stored lock at each renewal, and Held() judges that stored
 * lock by the corrected clock. Two atomic flags carry the end of the lock, by unlocking or by a
 * failed renewal, between the threads.
 */
#include "pdflegacy/client/lock.hpp"

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>

#include "base/duration.hpp"
#include "net/url.hpp"
#include "pdflegacy/errors/errors.hpp"
#include "servicekit/console_logger.hpp"

namespace tess::pdflegacy::client {

using namespace tess::pdflegacy::errors;

namespace logger = servicekit::log::legacy;

namespace {

// a - b, held at the nearest end of the range where it does not fit.
std::int64_t saturatingSub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  // A difference overflows only when the signs differ, so the sign of b tells which end was
  // passed: the largest value minus -1 stays at the largest value.
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t unixSeconds(Clock::Time t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// 0.8 of the lock's lifetime. A lock that does not outlive its issue time is renewed after a
// second, so a platform that hands out such locks is not asked in a busy loop.
// The two times come from the platform: their difference is taken without overflow.
std::chrono::nanoseconds renewWait(const AcquireLockResponse& lock) {
  if (lock.ExpiresAt <= lock.IssuedAt) return std::chrono::seconds(1);
  constexpr std::int64_t perSecond = 800'000'000;  // 0.8 s in nanoseconds
  std::int64_t lifetime = 0;
  // Issue time 1000 and expiry 1300 give 300 * 0.8 s = 240 s. A lifetime above about 11.5 billion
  // seconds would overflow the product, so it gets the longest wait instead.
  if (__builtin_sub_overflow(lock.ExpiresAt, lock.IssuedAt, &lifetime) ||
      lifetime > std::numeric_limits<std::int64_t>::max() / perSecond)
    return std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max());
  return std::chrono::nanoseconds(lifetime * perSecond);
}

class defaultFileLocker final : public FileLocker {
 public:
  defaultFileLocker(ClientPtr apiClient, std::int64_t clockSkew, std::string documentID, AcquireLockResponse lock,
                    const Clock& clock)
      : apiClient_(std::move(apiClient)),
        clockSkew_(clockSkew),
        documentID_(std::move(documentID)),
        lock_(std::move(lock)),
        clock_(clock) {}

  // The thread does not watch its stop token, so the jthread's own destructor could block for a
  // whole wait; stop() cancels the wait first.
  ~defaultFileLocker() override { stop(); }

  // Called once, on the locker's final heap address, because the thread keeps a plain pointer to
  // it.
  void start(const Context& ctx) {
    auto [jobCtx, cancel] = ctx.WithCancel();
    cancel_ = std::move(cancel);
    task_ = std::jthread([this, jobCtx = std::move(jobCtx)] { renewJob(jobCtx); });
  }

  void Unlock(const Context&) override { stop(); }

  bool Held() const override {
    if (unlocked_.load() || failed_.load()) return false;
    std::lock_guard lk(mu_);
    // With a skew of 10 and expiry 1300, local time 1309 counts as 1299 and still holds; 1310 does
    // not.
    return saturatingSub(unixSeconds(clock_.Now()), clockSkew_) < lock_.ExpiresAt;
  }

 private:
  void stop() {
    std::lock_guard lk(stopMu_);
    // Set before the cancel, so the woken task sees the flag and leaves without another request.
    unlocked_.store(true);
    if (cancel_) cancel_();
    if (task_.joinable()) {
      task_.request_stop();
      task_.join();
    }
  }

  void renewJob(const Context& ctx) {
    std::chrono::nanoseconds wait;
    {
      std::lock_guard lk(mu_);
      wait = renewWait(lock_);
    }
    logger::InfoCtx(ctx, "renew job started, scheduled in", FormatDuration(wait));
    while (true) {
      // An ended caller's context makes the request below fail, which ends the task.
      (void)clock_.Sleep(ctx, wait);
      if (unlocked_.load()) return;
      logger::InfoCtx(ctx, "renewing document lock");
      auto renewed = apiClient_->AcquireDocumentLock(ctx, documentID_);
      // Unlocking also cancels a request under way; this check keeps that from being logged as a
      // failed renewal.
      if (unlocked_.load()) return;
      if (!renewed) {
        logger::ErrorCtx(ctx, "failed to renew lock", renewed.error());
        failed_.store(true);
        return;
      }
      {
        std::lock_guard lk(mu_);
        lock_ = *renewed;
        wait = renewWait(lock_);
      }
      logger::InfoCtx(ctx, "renew job scheduled in", FormatDuration(wait));
    }
  }

  const ClientPtr apiClient_;
  const std::int64_t clockSkew_;  // local clock minus the lock's issue time, in seconds
  const std::string documentID_;
  mutable std::mutex mu_;  // guards lock_
  AcquireLockResponse lock_;
  const Clock& clock_;
  std::atomic<bool> unlocked_{false};
  std::atomic<bool> failed_{false};
  // Separate from mu_ because stop() keeps it through the join, while the task may still need mu_
  // to finish.
  std::mutex stopMu_;
  Context::CancelFunc cancel_;
  std::jthread task_;  // last: joined before the members it uses go away
};


}  // namespace

Result<std::string> getStorageId(const Context& ctx, const std::string& url) {
  auto u = net::URL::Parse(url);
  if (!u) return fail(NewError(ctx, CodeUnknownError, "Unable to parse uri"));
  const std::string& path = u->Path;
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Result<FileLockerPtr> LockFile(const Context& ctx, const ClientPtr& client, const std::string& link,
                               const Clock& clock) {
  auto resolved = client->TryResolveShortenedURL(ctx, link);
  if (!resolved) {
    if (const auto* api = Top<ApiError>(resolved.error()); api != nullptr && api->StatusCode == 404)
      return FileLockerPtr{};
    logger::ErrorCtx(ctx, "failed to resolve DA URI", resolved.error());
    return fail(NewError(ctx, CodeFailedToLockDocument, "Failed to resolve DA URI", resolved.error()));
  }
  auto id = getStorageId(ctx, *resolved);
  // An empty id becomes an error here, so the branch below handles it like a link that does not
  // parse.
  if (id && id->empty()) id = fail(NewError(ctx, CodeUnknownError, "Empty document id in uri"));
  if (!id) {
    logger::ErrorCtx(ctx, "failed to extract document ID", id.error());
    return fail(NewError(ctx, CodeFailedToLockDocument, "Failed to extract document ID", id.error()));
  }
  // Read before the request, so a slow answer makes Held() end early rather than late: with equal
  // clocks and a lock issued 2 s later, the skew is -2 and the lock ends 2 s before its expiry.
  const std::int64_t now = unixSeconds(clock.Now());
  auto lock = client->AcquireDocumentLock(ctx, *id);
  if (!lock) {
    logger::ErrorCtx(ctx, "failed to acquire file lock", lock.error());
    return fail(NewError(ctx, CodeFailedToLockDocument, "Failed to acquire file lock", lock.error()));
  }
  const std::int64_t skew = saturatingSub(now, lock->IssuedAt);
  if (skew > 5 || skew < -5) logger::WarnCtx(ctx, "clock skew of more then 5 sec found, skew:", skew);
  auto locker = std::make_unique<defaultFileLocker>(client, skew, *id, *lock, clock);
  locker->start(ctx);
  return FileLockerPtr(std::move(locker));
}


}  // namespace tess::pdflegacy::client
