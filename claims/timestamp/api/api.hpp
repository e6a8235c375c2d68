#pragma once
// The verification-API fetcher: one GET of the platform's verification record of a file hash
// brings the file's events, their claims, their issuers and their timestamps at once. The
// fetcher keeps the record, the claims and the issuer identities in three LRU caches and serves
// the claim verifier's timestamp, claim and identity lookups from them. The legacy verifier
// builds a response from the same record for files whose events carry no claim reference.
//
// The file hash goes into the request path as one escaped segment; the answer is read up to a
// size limit, and a request whose context has no deadline gets one of its own.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "claims/claim/claim.hpp"
#include "claims/fetcher/cache/lru.hpp"
#include "claims/fetcher/fetcher.hpp"
#include "claims/identity/identity.hpp"
#include "claims/timestamp/timestamp.hpp"
#include "claims/verifier.hpp"
#include "net/client.hpp"

namespace tess::claims::timestamp::api {

// ---- the platform's verification record (read only) ----

struct VerifiedByRecord {
  std::string Name, Image;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("name", &VerifiedByRecord::Name), field("image", &VerifiedByRecord::Image)};
  }
};

struct IssuerRecord {
  std::string ID, Title, Name;
  bool NameVerified = false;
  std::string Email;
  bool EmailVerified = false;
  bool Verified = false;
  std::optional<VerifiedByRecord> VerifiedBy;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("id", &IssuerRecord::ID),
                      field("title", &IssuerRecord::Title),
                      field("name", &IssuerRecord::Name),
                      field("name_verified", &IssuerRecord::NameVerified),
                      field("email", &IssuerRecord::Email),
                      field("email_verified", &IssuerRecord::EmailVerified),
                      field("verified", &IssuerRecord::Verified),
                      field("verified_by", &IssuerRecord::VerifiedBy)};
  }
};

struct BlockchainEntry {
  std::string Type, ContractAddress, TxHash;
  std::optional<tess::Time> Date;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("type", &BlockchainEntry::Type), field("contract_address", &BlockchainEntry::ContractAddress),
                      field("tx_hash", &BlockchainEntry::TxHash), field("date", &BlockchainEntry::Date)};
  }
};

struct EventSignature {
  std::string Jurisdiction, Level;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("jurisdiction", &EventSignature::Jurisdiction), field("level", &EventSignature::Level)};
  }
};

struct EventRecord {
  std::string Ref;
  bool Encrypted = false;
  std::optional<IssuerRecord> Issuer;
  std::string Scope;
  tess::Time Date;
  std::optional<BlockchainEntry> OnBlockchain;
  std::optional<EventSignature> Signature;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("ref", &EventRecord::Ref),           field("encrypted", &EventRecord::Encrypted),
                      field("issuer", &EventRecord::Issuer),     field("scope", &EventRecord::Scope),
                      field("date", &EventRecord::Date),         field("on_blockchain", &EventRecord::OnBlockchain),
                      field("signature", &EventRecord::Signature)};
  }
};

struct FileRecord {
  std::string Hash, TxHash;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("hash", &FileRecord::Hash), field("tx_hash", &FileRecord::TxHash)};
  }
};

struct FileVerification {
  bool Verified = false;
  std::optional<bool> Authentic;
  bool OnBlockchain = false;
  std::optional<std::string> IssuerName, IssuerVerifiedBy, IssuerImg, IssuerAddress;
  bool IssuerVerified = false;
  std::string IssuerTitle;
  std::optional<std::string> UserName;
  std::optional<bool> Revoked;
  std::optional<std::string> Contract;
  bool Encrypted = false;
  FileRecord File;
  std::vector<EventRecord> Events;
  std::vector<claim::Claim> Claims;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("verified", &FileVerification::Verified),
                      field("authentic", &FileVerification::Authentic),
                      field("on_blockchain", &FileVerification::OnBlockchain),
                      field("issuer_name", &FileVerification::IssuerName),
                      field("issuer_verifiedby", &FileVerification::IssuerVerifiedBy),
                      field("issuer_img", &FileVerification::IssuerImg),
                      field("issuer_address", &FileVerification::IssuerAddress),
                      field("issuer_verified", &FileVerification::IssuerVerified),
                      field("issuer_title", &FileVerification::IssuerTitle),
                      field("user_name", &FileVerification::UserName),
                      field("revoked", &FileVerification::Revoked),
                      field("contract", &FileVerification::Contract),
                      field("encrypted", &FileVerification::Encrypted),
                      field("file", &FileVerification::File),
                      field("events", &FileVerification::Events),
                      field("claims", &FileVerification::Claims)};
  }
};

// The identity made from an issuer object.
identity::Identity IdentityFromIssuer(const IssuerRecord& issuer);

// ---- the fetcher ----

// What a record request gives for a file the platform does not know (404).
extern const Err ErrNotFound;  // "not found"

inline constexpr int kClaimCacheSize = 1024;
inline constexpr int kResponseCacheSize = 128;
inline constexpr int kIdentityCacheSize = 128;

struct FetcherOptions {
  // The client of record requests (no time-out of its own: the request ends with its context).
  net::Client client;
  // The longest record read into memory.
  std::size_t maxBody = 16u << 20;
  // The limit of a record request whose context has no deadline.
  std::chrono::nanoseconds defaultTimeout = std::chrono::seconds(30);
  // The random source of trace ids.
  const Random* random = &SecureRandom();
};

class Fetcher final : public timestamp::Fetcher, public fetcher::Fetcher, public identity::Fetcher {
 public:
  struct ClaimEntry {
    std::optional<claim::Claim> Claim;
    EventRecord Event;
  };

  // "API"
  std::string Name() const override { return "API"; }
  // Always sends the record request, so every verification sees the platform's current record.
  Result<TimestampsByPriority> ByFileHash(const Context& ctx, const std::string& fileHash) const override;
  // Answers only from the claims of records already fetched; never sends a request.
  Result<std::optional<claim::Claim>> ByHash(const Context& ctx, const std::string& claimHash) const override;
  // Identities of the issuers of records already fetched, ids compared without regard to case.
  std::expected<identity::Identity, identity::FetchError> ByID(const Context& ctx, const std::string& id) const override;
  // "issuer_img" of the record (from the cache, else fetched).
  Result<std::string> IssuerImageByFileHash(const Context& ctx, const std::string& fileHash) const;
  // The response of the record's events that carry no claim reference; ErrInvalid without any.
  Result<VerificationResponse> LegacyVerificationResult(const Context& ctx, const std::string& fileHash) const;

  // Cached record (exact hash), else fetched; a 404 gives an empty record.
  Result<FileVerification> getOrFetch(const Context& ctx, const std::string& fileHash) const;
  Result<FileVerification> fetchVerificationResult(const Context& ctx, const std::string& fileHash) const;

  std::size_t ClaimCacheSize() const { return claimCache_->Size(); }
  std::size_t ResponseCacheSize() const { return responseCache_->Size(); }
  std::size_t IdentityCacheSize() const { return idCache_->Size(); }

 private:
  friend Result<std::shared_ptr<Fetcher>> NewFetcher(std::string, std::string, FetcherOptions);
  Fetcher() = default;
  void fillCache(const Context& ctx, const FileVerification& record) const;

  std::string baseURL_;
  FetcherOptions opts_;
  std::unique_ptr<fetcher::cache::LRU<std::string, ClaimEntry>> claimCache_;
  std::unique_ptr<fetcher::cache::LRU<std::string, FileVerification>> responseCache_;
  std::unique_ptr<fetcher::cache::LRU<std::string, identity::Identity>> idCache_;
  std::string authHeader_;
  std::map<std::string, Priority> priorityStorageMap_;
};

// baseURL: the API base URL without trailing slash; authHeader: the "Authorization" value,
// sent unchanged (also when empty).
Result<std::shared_ptr<Fetcher>> NewFetcher(std::string baseURL, std::string authHeader, FetcherOptions opts = {});

// The chain's second verifier: the legacy result of the record; the key is not used.
class LegacyApiVerifier final : public Verifier {
 public:
  explicit LegacyApiVerifier(std::shared_ptr<const Fetcher> fetcher) : fetcher_(std::move(fetcher)) {}
  Result<VerificationResponse> DecryptAndVerify(const Context& ctx, const std::string& fileHash,
                                                std::string_view) const override {
    return fetcher_->LegacyVerificationResult(ctx, fileHash);
  }
  Result<VerificationResponse> Verify(const Context& ctx, const std::string& fileHash) const override {
    return fetcher_->LegacyVerificationResult(ctx, fileHash);
  }

 private:
  std::shared_ptr<const Fetcher> fetcher_;
};

std::shared_ptr<LegacyApiVerifier> NewLegacyApiVerifier(std::shared_ptr<const Fetcher> fetcher);

}  // namespace tess::claims::timestamp::api
