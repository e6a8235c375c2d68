#pragma once
// The generic claim: a JSON object that the platform recorded about a document, held as a map
// from member names to JSON values exactly as received (numbers as double-precision values).
// Every member is carried along and hashed. The operations never change the claim.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "claims/claim/documents.hpp"

namespace tess::claims::claim {

struct Claim {
  std::map<std::string, json::Json> Members;

  friend bool operator==(const Claim&, const Claim&) = default;

  // The claim as one JSON object (members in name order).
  json::Json ToJson() const;
  // Reads a JSON object; any other JSON value is an error. Numbers become doubles, also inside
  // lists and nested objects.
  static Result<Claim> FromJson(const json::Json& j);

  // "@context" is text equal to the encryptedclaim/v1 identifier.
  bool IsEncrypted() const;
  // The claim hash: "0x" + Keccak-256 of the canonical form, with "metadata" removed and "exp"
  // defaulting to {"value": 0} for document claims, "algorithm" ("ECIES") and "claim" ("")
  // defaulting for encrypted claims. Other schemas fail.
  Result<std::string> Hash(const tess::Context& ctx) const;
  // What an issuer signs (claim/v1, claim/v2, idclaim/v1): Keccak-256 of the canonical form
  // without "metadata", "idclaims" and the proofs' "signatureValue".
  Result<Digest> HashUnsigned(const tess::Context& ctx) const;
  // The "@id" text, empty when absent or not text.
  std::string GetId() const;
  // The proof for signature recovery: "proof" as an object, or the first object of type
  // "ECDSA" in a "proof" list; none when it cannot be read as a Proof.
  std::optional<Proof> GetProof() const;
  // The attached identity claims ("idclaims") as generic claims.
  Result<std::vector<Claim>> GetIDClaims() const;
};

// The generic claim written as ordinary JSON and read as the typed record.
Result<ClaimV2> NewClaimV2FromClaim(const tess::Context& ctx, const Claim& c);
// The same into an EncryptedClaimV1, whose Algorithm is then "ECIES", its Context the
// encryptedclaim/v1 identifier and its Id the "@id" text (which must be text).
Result<EncryptedClaimV1> NewEncryptedClaimV1FromClaim(const tess::Context& ctx, const Claim& c);

}  // namespace tess::claims::claim

namespace tess::json {
template <>
struct Codec<claims::claim::Claim> {
  static void to(Json& j, const claims::claim::Claim& c) { j = c.ToJson(); }
  static Result<void> from(const Json& j, claims::claim::Claim& out) {
    auto c = claims::claim::Claim::FromJson(j);
    if (!c) return fail(c.error());
    out = std::move(*c);
    return {};
  }
  static bool empty(const claims::claim::Claim& c) { return c.Members.empty(); }
};
}  // namespace tess::json
