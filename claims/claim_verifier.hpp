#pragma once
// The claim verifier: collects a file's timestamps from its timestamp fetchers concurrently,
// fetches the claim behind each, checks it (signature, identity claim, file hash), decrypts
// encrypted claims with the document's claim key, groups the timestamps into one event per
// claim, orders the events and enriches them with the claim's fields and the issuer's identity.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "claims/decryptor/decryptor.hpp"
#include "claims/fetcher/fetcher.hpp"
#include "claims/identity/identity.hpp"
#include "claims/timestamp/timestamp.hpp"
#include "claims/validator/validator.hpp"
#include "claims/verifier.hpp"

namespace tess::claims {

inline constexpr std::chrono::seconds kTimestampFetchTimeout{8};

class ClaimVerifier final : public Verifier {
 public:
  ClaimVerifier(std::vector<std::shared_ptr<const timestamp::Fetcher>> timestampFetchers,
                std::vector<std::shared_ptr<const fetcher::Fetcher>> claimFetchers,
                std::shared_ptr<const identity::Fetcher> identityFetcher,
                std::shared_ptr<const decryptor::ClaimDecryptor> claimDecryptor,
                std::shared_ptr<const validator::ClaimValidator> claimValidator,
                std::chrono::nanoseconds timestampFetchTimeout)
      : timestampFetchers_(std::move(timestampFetchers)),
        claimFetchers_(std::move(claimFetchers)),
        identityFetcher_(std::move(identityFetcher)),
        claimDecryptor_(std::move(claimDecryptor)),
        claimValidator_(std::move(claimValidator)),
        timestampFetchTimeout_(timestampFetchTimeout) {}

  // A response, ErrInvalid when every timestamp fetcher answered and none found a timestamp
  // for the file, or the error that ended the verification. A fetcher that failed or did not
  // answer in time leaves the response partial when other timestamps were found; when none
  // were, its failure is the answer (an unanswered question is not "no registration"). When
  // timestamps were found but no claim passed its checks, the response is Registered and not
  // Authentic, with no events.
  Result<VerificationResponse> DecryptAndVerify(const Context& ctx, const std::string& fileHash,
                                                std::string_view key) const override;
  Result<VerificationResponse> Verify(const Context& ctx, const std::string& fileHash) const override {
    return DecryptAndVerify(ctx, fileHash, {});
  }

  std::chrono::nanoseconds TimestampFetchTimeout() const { return timestampFetchTimeout_; }

  // The timestamp lists, the most preferred priority first, and whether every fetcher answered;
  // when one did not, the first failure (a fetcher's error, or the time-out).
  struct AvailableTimestamps {
    std::vector<std::vector<timestamp::Timestamp>> byPriority;
    bool complete = true;
    std::optional<Err> failure;
  };
  AvailableTimestamps fetchAvailableTimestampsByPriority(const Context& ctx, const std::string& fileHash) const;

 private:
  Result<claim::Claim> fetchClaim(const Context& ctx, const std::string& claimHash) const;
  Result<void> enrich(const Context& ctx, VerificationResponse& resp, Events sorted, std::string_view key) const;
  Result<std::optional<identity::Identity>> fetchAndMergeIdentity(const Context& ctx,
                                                                  std::optional<identity::Identity> issuer,
                                                                  const std::string& address) const;

  std::vector<std::shared_ptr<const timestamp::Fetcher>> timestampFetchers_;
  std::vector<std::shared_ptr<const fetcher::Fetcher>> claimFetchers_;
  std::shared_ptr<const identity::Fetcher> identityFetcher_;
  std::shared_ptr<const decryptor::ClaimDecryptor> claimDecryptor_;
  std::shared_ptr<const validator::ClaimValidator> claimValidator_;
  std::chrono::nanoseconds timestampFetchTimeout_;
};

// With the default claim decryptor, the validator of NewDefaultClaimValidator over the root CA
// issuer key, and the 8-second timestamp time-out.
std::shared_ptr<ClaimVerifier> NewClaimVerifier(std::vector<std::shared_ptr<const timestamp::Fetcher>> timestampFetchers,
                                                std::vector<std::shared_ptr<const fetcher::Fetcher>> claimFetchers,
                                                std::shared_ptr<const identity::Fetcher> identityFetcher,
                                                std::string rootCAIssuerKey);
std::shared_ptr<ClaimVerifier> newClaimVerifierWithTimeout(
    std::vector<std::shared_ptr<const timestamp::Fetcher>> timestampFetchers,
    std::vector<std::shared_ptr<const fetcher::Fetcher>> claimFetchers,
    std::shared_ptr<const identity::Fetcher> identityFetcher, std::string rootCAIssuerKey,
    std::chrono::nanoseconds timestampFetchTimeout);

}  // namespace tess::claims
