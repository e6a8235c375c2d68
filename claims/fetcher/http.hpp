#pragma once
// The HTTP claim fetcher: downloads one claim as GET <base URL>/<claim hash>, without
// credentials and without a trace header. The claim hash must be "0x" and 64 hex digits and
// goes into the path as one escaped segment; the answer is read up to a size limit.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "claims/fetcher/fetcher.hpp"
#include "net/client.hpp"

namespace tess::claims::fetcher {

inline constexpr std::size_t kDefaultMaxClaimBytes = 1 << 20;
// The time-out of the client the service builds for claim downloads.
inline constexpr std::chrono::seconds kClaimDownloadTimeout{3};

class HTTP final : public Fetcher {
 public:
  HTTP(net::Client client, std::string baseURL, std::size_t maxBody = kDefaultMaxClaimBytes)
      : client_(std::move(client)), baseURL_(std::move(baseURL)), maxBody_(maxBody) {}
  Result<std::optional<claim::Claim>> ByHash(const Context& ctx, const std::string& claimHash) const override;

 private:
  net::Client client_;
  std::string baseURL_;
  std::size_t maxBody_;
};

// Refuses an empty base URL or one that ends in "/" ("Http fetcher baseURL invalid. Make sure
// you are not adding a trailing slash. given: %s").
Result<std::shared_ptr<HTTP>> NewFetcher(net::Client client, std::string baseURL,
                                         std::size_t maxBody = kDefaultMaxClaimBytes);

// A plain client with the 3-second time-out of claim downloads.
net::Client NewClaimDownloadClient();

}  // namespace tess::claims::fetcher
