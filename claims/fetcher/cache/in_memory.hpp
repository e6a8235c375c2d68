#pragma once
// An LRU cache in front of another claim fetcher. Lookups are serialised by one mutex held
// across the whole lookup, the inner fetch included; answers without a claim are cached too,
// failures are not.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "claims/fetcher/cache/lru.hpp"
#include "claims/fetcher/fetcher.hpp"

namespace tess::claims::fetcher::cache {

// The size the service builds its claim download cache with.
inline constexpr int kDefaultClaimCacheSize = 100;

class InMemoryCacheFetcher final : public Fetcher {
 public:
  InMemoryCacheFetcher(std::shared_ptr<const Fetcher> inner,
                       std::unique_ptr<LRU<std::string, std::optional<claim::Claim>>> cache)
      : inner_(std::move(inner)), cache_(std::move(cache)) {}
  Result<std::optional<claim::Claim>> ByHash(const Context& ctx, const std::string& claimHash) const override;
  std::size_t Len() const { return cache_->Len(); }

 private:
  std::shared_ptr<const Fetcher> inner_;
  mutable std::mutex mu_;
  std::unique_ptr<LRU<std::string, std::optional<claim::Claim>>> cache_;
};

// Fails when the cache cannot be made (a size below 1), logging "Instantiate lru cache: %s".
Result<std::shared_ptr<InMemoryCacheFetcher>> NewInMemoryCacheFetcher(std::shared_ptr<const Fetcher> inner, int size);

}  // namespace tess::claims::fetcher::cache
