#pragma once
// Claims and verification records as the platform keeps them, for tests: document claims signed
// by the fake's own test issuer key (secp256k1, recoverable signatures as the proofs carry them),
// the issuer's identity claim signed by the fake's own root CA key, and the verification record
// (GET /file/<hash>/verify) that lists events and claims.
//
// The keys are the test keys of tests/vectors/generate.mjs, so a claim built here for the sample
// PDF equals the one the vectors hold (both sign with RFC 6979 nonces and low S).
//
// Claims hold only ASCII text, booleans and integers, whose canonical form is nlohmann's sorted,
// compact dump.

#include <array>
#include <cstdint>
#include <string>

#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::fakeplatform {

class ClaimSigner {
 public:
  using Key = std::array<std::uint8_t, 32>;
  // The fake's own keys.
  ClaimSigner();
  ClaimSigner(const Key& issuerKey, const Key& rootKey);

  // EIP-55 checksum addresses of the two keys; the root's is what /config names as
  // "root_ca_key".
  const std::string& IssuerAddress() const { return issuer_; }
  const std::string& RootAddress() const { return root_; }

  // A claim/v2 of `scope` ("register", "revoke", ...) for the file hash ("0x" and 64 hex
  // digits), signed by the issuer; with `withIdentity`, the issuer's identity claim signed by
  // the root is attached.
  Json DocumentClaim(const std::string& fileHash, const std::string& scope, const std::string& note,
                     bool withIdentity) const;
  // The issuer's idclaim/v1, signed by the root.
  Json IdentityClaim() const;

  // The claim hash ("0x" + Keccak-256 of the canonical form without "metadata").
  static std::string ClaimHash(const Json& claim);
  // "0x" + Keccak-256 of the bytes, lowercase hex.
  static std::string Keccak256Hex(std::string_view bytes);

 private:
  // The 65-byte proof signature (R | S | recovery id) of the claim's unsigned hash, in hex.
  std::string sign(const Json& claim, const Key& key) const;
  Key issuerKey_{};
  Key rootKey_{};
  std::string issuer_;
  std::string root_;
};

// The claim schema identifier of `name` ("claim/v2", "idclaim/v1") under the build's base URL.
std::string ClaimSchema(const std::string& name);

// One event of a verification record: the claim it refers to, its scope and date (RFC 3339),
// the issuer address; anchored on the blockchain at `anchoredAt` (RFC 3339) unless it is empty.
Json VerificationEvent(const std::string& claimHash, const std::string& scope, const std::string& date,
                       const std::string& issuer, const std::string& anchoredAt = "");
// The verification record of a file with its events and claims.
Json VerificationRecord(const std::string& fileHash, Json events, Json claims);

}  // namespace tess::fakeplatform
