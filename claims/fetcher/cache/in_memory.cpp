/*
 * Answers claim lookups from an LRU cache and passes misses to the inner fetcher, storing what it
 * returns before handing it back.
 */
#include "claims/fetcher/cache/in_memory.hpp"

#include "servicekit/console_logger.hpp"

namespace tess::claims::fetcher::cache {

namespace log = servicekit::log::legacy;

Result<std::shared_ptr<InMemoryCacheFetcher>> NewInMemoryCacheFetcher(std::shared_ptr<const Fetcher> inner, int size) {
  auto cache = LRU<std::string, std::optional<claim::Claim>>::New(size);
  if (!cache) {
    log::ErrorfCtx(Context::Background(), "Instantiate lru cache: {}", cache.error());
    return fail(cache.error());
  }
  return std::make_shared<InMemoryCacheFetcher>(std::move(inner), std::move(*cache));
}

Result<std::optional<claim::Claim>> InMemoryCacheFetcher::ByHash(const Context& ctx, const std::string& claimHash) const {
  log::InfofCtx(ctx, "Attempt to get cached claim by hash {}", claimHash);
  std::lock_guard lock(mu_);
  // The value is an optional inside an optional: the outer one is empty on a miss, the inner one
  // when the cached answer was that no claim exists. Testing only the outer keeps such answers
  // from being fetched again.
  if (auto hit = cache_->Get(claimHash)) {
    log::InfofCtx(ctx, "Successfully got claim hash {} from cache", claimHash);
    return std::move(*hit);
  }
  auto got = inner_->ByHash(ctx, claimHash);
  if (!got) {
    log::ErrorfCtx(ctx, "Fetch by hash {}: {}", claimHash, got.error());
    return fail(got.error());
  }
  cache_->Add(claimHash, *got);
  log::InfofCtx(ctx, "Successfully got and cached claim hash {}", claimHash);
  return got;
}

}  // namespace tess::claims::fetcher::cache
