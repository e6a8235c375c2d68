#pragma once
// The result of document verification: what the platform registered about one exact PDF, in the
// JSON form that the verify command prints and the local API returns.

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "claims/claim/claim.hpp"
#include "claims/verifier.hpp"

namespace tess::cli::service {

// The plain error of a verification that found no registration for the document's hash;
// compare with Is(err, ErrNoRegistration).
extern const Err ErrNoRegistration;  // "no registration found with given hash"

struct FileRepresentation {
  std::string Hash{};
  std::string Status{};  // "registered", "registering", "revoked" or "revoking"
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = FileRepresentation;
    return std::tuple{field("hash", &T::Hash), field("status", &T::Status)};
  }
};

struct SignatureRepresentation {
  std::string Jurisdiction{}, Level{}, Pkcs7Data{};
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = SignatureRepresentation;
    return std::tuple{field("jurisdiction", &T::Jurisdiction, OmitEmpty), field("level", &T::Level, OmitEmpty),
                      field("pkcs7_data", &T::Pkcs7Data, OmitEmpty)};
  }
};

struct BlockchainEntryRepresentation {
  std::string Type{}, ContractAddress{}, TxHash{};
  std::optional<tess::Time> Date{};  // written whenever present, also as the zero time
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = BlockchainEntryRepresentation;
    return std::tuple{field("type", &T::Type, OmitEmpty), field("contract_address", &T::ContractAddress, OmitEmpty),
                      field("tx_hash", &T::TxHash, OmitEmpty), field("date", &T::Date, OmitEmpty)};
  }
};

struct VerifiedByRepresentation {
  std::string Name{}, Image{};
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = VerifiedByRepresentation;
    return std::tuple{field("name", &T::Name, OmitEmpty), field("image", &T::Image, OmitEmpty)};
  }
};

struct IssuerRepresentation {
  std::string ID{}, Title{}, Name{}, Email{};
  bool Verified = false;
  std::optional<VerifiedByRepresentation> VerifiedBy{};
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = IssuerRepresentation;
    return std::tuple{field("id", &T::ID, OmitEmpty),           field("title", &T::Title, OmitEmpty),
                      field("name", &T::Name, OmitEmpty),       field("email", &T::Email, OmitEmpty),
                      field("verified", &T::Verified),          field("verified_by", &T::VerifiedBy, OmitEmpty)};
  }
};

struct EventRepresentation {
  std::string Ref{};  // the claim hash of the event's claim
  bool Encrypted = false;
  std::optional<IssuerRepresentation> Issuer{};
  std::string Scope{};
  std::string Note{};
  SignatureRepresentation Signature{};
  std::optional<tess::Time> Date{};
  std::optional<BlockchainEntryRepresentation> BlockchainEntry{};
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = EventRepresentation;
    return std::tuple{field("ref", &T::Ref, OmitEmpty),
                      field("encrypted", &T::Encrypted),
                      field("issuer", &T::Issuer, OmitEmpty),
                      field("scope", &T::Scope, OmitEmpty),
                      field("note", &T::Note, OmitEmpty),
                      field("signature", &T::Signature),
                      field("date", &T::Date, OmitEmpty),
                      field("on_blockchain", &T::BlockchainEntry, OmitEmpty)};
  }
};

// The claims of a record as received. Claims hold their numbers as double-precision values; in
// the printed record integral ones are written without fraction (1700000000, not 1700000000.0),
// as the platform wrote them.
struct ClaimList : std::vector<claims::claim::Claim> {
  using std::vector<claims::claim::Claim>::vector;
};

struct FileVerificationRepresentation {
  std::string IssuerName{}, IssuerVerifiedBy{}, IssuerImg{}, IssuerAddress{};
  bool IssuerVerified = false;
  std::string IssuerTitle{};
  bool Verified = false;
  bool Authentic = false;
  bool OnBlockchain = false;
  FileRepresentation File{};
  std::optional<bool> Revoked{};
  std::string Contract{};
  bool Encrypted = false;
  std::vector<EventRepresentation> Events{};
  ClaimList Claims{};
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = FileVerificationRepresentation;
    return std::tuple{field("issuer_name", &T::IssuerName, OmitEmpty),
                      field("issuer_verifiedby", &T::IssuerVerifiedBy, OmitEmpty),
                      field("issuer_img", &T::IssuerImg, OmitEmpty),
                      field("issuer_address", &T::IssuerAddress, OmitEmpty),
                      field("issuer_verified", &T::IssuerVerified),
                      field("issuer_title", &T::IssuerTitle),
                      field("verified", &T::Verified),
                      field("authentic", &T::Authentic, OmitEmpty),
                      field("on_blockchain", &T::OnBlockchain),
                      field("file", &T::File),
                      field("revoked", &T::Revoked, OmitEmpty),
                      field("contract", &T::Contract, OmitEmpty),
                      field("encrypted", &T::Encrypted),
                      field("events", &T::Events, OmitEmpty),
                      field("claims", &T::Claims, OmitEmpty)};
  }
};

// The file's status from the events of a response: "registered" or "registering" by the
// response's anchoring and the anchored events, up to the first revocation, which gives
// "revoked" when anchored and "revoking" otherwise.
std::string extractStatus(const claims::VerificationResponse& response);

}  // namespace tess::cli::service

namespace tess::json {
template <>
struct Codec<cli::service::ClaimList> {
  static void to(Json& j, const cli::service::ClaimList& v);
  static Result<void> from(const Json& j, cli::service::ClaimList& out);
  static bool empty(const cli::service::ClaimList& v) { return v.empty(); }
};
}  // namespace tess::json
