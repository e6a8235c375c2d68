#pragma once
// The typed claim documents: document claims (schemas claim/v1 and claim/v2), identity claims,
// encrypted claims, and their parts. Each record declares its JSON fields once; the claim
// hashes write them in the canonical form.

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace tess::claims::claim {

// Keccak-256 of a canonical form.
using Digest = std::array<std::uint8_t, 32>;

using Scope = std::string;
using Note = std::string;

// Signature level: "standard", "PES", "AES", "QES" (case-sensitive).
struct Level {
  std::string Value;
  bool IsValid() const { return IsQES() || IsAES() || IsPES() || IsStandard(); }
  bool ValidOrEmpty() const { return Value.empty() || IsValid(); }
  bool IsQES() const { return Value == "QES"; }
  bool IsAES() const { return Value == "AES"; }
  bool IsPES() const { return Value == "PES"; }
  bool IsStandard() const { return Value == "standard"; }
  friend bool operator==(const Level&, const Level&) = default;
};

// Jurisdiction: "eIDAS" or "ZertES".
struct Jurisdiction {
  std::string Value;
  bool IsValid() const { return IsEIDAS() || IsZertES(); }
  bool IsEIDAS() const { return Value == "eIDAS"; }
  bool IsZertES() const { return Value == "ZertES"; }
  friend bool operator==(const Jurisdiction&, const Jurisdiction&) = default;
};

struct Hash {
  std::string Algorithm, Value;
  friend bool operator==(const Hash&, const Hash&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("algorithm", &Hash::Algorithm, OmitEmpty), field("value", &Hash::Value, OmitEmpty)};
  }
};

struct MetadataRepresentation {
  std::string Filename, Category;
  std::vector<std::string> Tags;
  friend bool operator==(const MetadataRepresentation&, const MetadataRepresentation&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("filename", &MetadataRepresentation::Filename, OmitEmpty),
                      field("category", &MetadataRepresentation::Category, OmitEmpty),
                      field("tags", &MetadataRepresentation::Tags)};
  }
};

// One proof. Creator is the issuer's EIP-55 address, Value the signature in hex.
struct Proof {
  std::string Type, Nonce, Creator, Value;
  friend bool operator==(const Proof&, const Proof&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("type", &Proof::Type, OmitEmpty), field("nonce", &Proof::Nonce, OmitEmpty),
                      field("creator", &Proof::Creator, OmitEmpty), field("signatureValue", &Proof::Value, OmitEmpty)};
  }
};

// A list of proofs. Written as the bare object when it holds exactly one proof, else as an
// array; read from an array, from null (empty) or from one object (a list of one).
struct Proofs : std::vector<Proof> {
  using std::vector<Proof>::vector;
  // The first proof whose type is exactly "ECDSA".
  std::optional<Proof> FirstECDSA() const;
  std::string MarshalJSON() const;
  static Result<Proofs> UnmarshalJSON(std::string_view text);
};

// A point in time as whole seconds since the epoch; its JSON form is { "value": N } and the
// zero time is written with the value 0.
struct HashableTime {
  std::int64_t Seconds = 0;
  friend bool operator==(const HashableTime&, const HashableTime&) = default;
  std::string MarshalJSON() const;
  static Result<HashableTime> UnmarshalJSON(std::string_view text);
};

struct IdClaimV1 {
  std::string Context, Id, Name;
  bool NameVerified = false;
  std::string Email;
  bool EmailVerified = false;
  std::string VerifiedBy;
  claim::Proofs Proof;

  friend bool operator==(const IdClaimV1&, const IdClaimV1&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("@context", &IdClaimV1::Context),
                      field("@id", &IdClaimV1::Id),
                      field("name", &IdClaimV1::Name, OmitEmpty),
                      field("name_verified", &IdClaimV1::NameVerified, OmitEmpty),
                      field("email", &IdClaimV1::Email, OmitEmpty),
                      field("email_verified", &IdClaimV1::EmailVerified, OmitEmpty),
                      field("verifiedBy", &IdClaimV1::VerifiedBy, OmitEmpty),
                      field("proof", &IdClaimV1::Proof, OmitEmpty)};
  }

  const std::string& GetId() const { return Id; }
  std::optional<claim::Proof> GetProof() const { return Proof.FirstECDSA(); }
  // Keccak-256 of the canonical form with every signature value emptied.
  Result<Digest> HashUnsigned(const tess::Context& ctx) const;
};

// The typed document claim (schemas claim/v1 and claim/v2).
struct ClaimV2 {
  std::string Context, Id, Reference;
  std::vector<claim::Hash> Hashes;
  claim::Scope Scope;
  claim::Note Note;
  claim::Level Level;
  claim::Jurisdiction Jurisdiction;
  HashableTime Expiration;
  claim::Proofs Proof;
  std::vector<IdClaimV1> AttachedIdClaims;
  std::optional<MetadataRepresentation> Metadata;

  friend bool operator==(const ClaimV2&, const ClaimV2&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("@context", &ClaimV2::Context),
                      field("@id", &ClaimV2::Id),
                      field("ref", &ClaimV2::Reference, OmitEmpty),
                      field("hashes", &ClaimV2::Hashes, OmitEmpty),
                      field("scope", &ClaimV2::Scope, OmitEmpty),
                      field("note", &ClaimV2::Note, OmitEmpty),
                      field("level", &ClaimV2::Level, OmitEmpty),
                      field("jurisdiction", &ClaimV2::Jurisdiction, OmitEmpty),
                      field("exp", &ClaimV2::Expiration),
                      field("proof", &ClaimV2::Proof, OmitEmpty),
                      field("idclaims", &ClaimV2::AttachedIdClaims, OmitEmpty),
                      field("metadata", &ClaimV2::Metadata, OmitEmpty)};
  }

  const std::string& GetId() const { return Id; }
  std::optional<claim::Proof> GetProof() const { return Proof.FirstECDSA(); }
  // "0x" + Keccak-256 of the canonical form without Metadata.
  Result<std::string> Hash(const tess::Context& ctx) const;
  // Keccak-256 of the canonical form without AttachedIdClaims, Metadata and signature values.
  Result<Digest> HashUnsigned(const tess::Context& ctx) const;
};

struct EncryptedClaimV1 {
  std::string Context, Id, EncryptedClaim, Algorithm;

  friend bool operator==(const EncryptedClaimV1&, const EncryptedClaimV1&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("@context", &EncryptedClaimV1::Context), field("@id", &EncryptedClaimV1::Id),
                      field("claim", &EncryptedClaimV1::EncryptedClaim),
                      field("algorithm", &EncryptedClaimV1::Algorithm)};
  }

  Result<std::string> Hash(const tess::Context& ctx) const;
};

// What can be signature-checked: the generic Claim, ClaimV2 and IdClaimV1.
template <typename T>
concept SignedClaim = requires(const T& c, const Context& ctx) {
  { c.GetId() } -> std::convertible_to<std::string>;
  { c.GetProof() } -> std::same_as<std::optional<Proof>>;
  { c.HashUnsigned(ctx) } -> std::same_as<Result<Digest>>;
};

// "cert:addr:" + the address in lower case.
std::string AddressToCertId(std::string_view address);

// Keccak-256 of the canonical form of value.
Result<Digest> CanonicalDigest(const json::Json& value);

}  // namespace tess::claims::claim

namespace tess::json {

template <>
struct Codec<claims::claim::Level> {
  static void to(Json& j, const claims::claim::Level& v) { j = v.Value; }
  static Result<void> from(const Json& j, claims::claim::Level& v) { return Codec<std::string>::from(j, v.Value); }
  static bool empty(const claims::claim::Level& v) { return v.Value.empty(); }
};

template <>
struct Codec<claims::claim::Jurisdiction> {
  static void to(Json& j, const claims::claim::Jurisdiction& v) { j = v.Value; }
  static Result<void> from(const Json& j, claims::claim::Jurisdiction& v) {
    return Codec<std::string>::from(j, v.Value);
  }
  static bool empty(const claims::claim::Jurisdiction& v) { return v.Value.empty(); }
};

template <>
struct Codec<claims::claim::Proofs> {
  static void to(Json& j, const claims::claim::Proofs& v);
  static Result<void> from(const Json& j, claims::claim::Proofs& v);
  static bool empty(const claims::claim::Proofs& v) { return v.empty(); }
};

template <>
struct Codec<claims::claim::HashableTime> {
  static void to(Json& j, const claims::claim::HashableTime& v) { j = Json{{"value", v.Seconds}}; }
  static Result<void> from(const Json& j, claims::claim::HashableTime& v);
  static bool empty(const claims::claim::HashableTime& v) { return v.Seconds == 0; }
};

}  // namespace tess::json
