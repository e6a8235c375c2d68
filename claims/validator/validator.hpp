#pragma once
// The claim validator: whether a claim speaks about the file being verified and was signed by
// the issuer it names, whether an attached identity claim was issued by the platform's root
// certification authority, and the JSON Schema check of a claim.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"
#include "claims/claim/claim.hpp"
#include "claims/validator/address.hpp"
#include "pdf/crypt/encoding.hpp"
#include "servicekit/console_logger.hpp"

namespace valijson {
class Schema;
}

namespace tess::claims::validator {

// The outcome of ValidateSignatures: whether the claim was an encrypted one, and the check.
struct SignatureCheck {
  bool encrypted = false;
  Result<void> result;
};

class ClaimValidator {
 public:
  virtual ~ClaimValidator() = default;
  // The JSON Schema validation.
  virtual Result<void> Validate(const Context& ctx, const claim::Claim& c) = 0;
  // The checks of the verification path. An encrypted claim is checked on its identifier only.
  virtual SignatureCheck ValidateSignatures(const Context& ctx, const std::string& fileHash, const claim::Claim& c) const = 0;
};

// Loads the JSON Schema document that a schema identifier names.
using SchemaLoader = std::function<Result<json::Json>(const Context&, const std::string& url)>;
// Fetches http and https identifiers with a plain GET (10 seconds at most).
Result<json::Json> LoadSchemaOverHTTP(const Context& ctx, const std::string& url);

class DefaultClaimValidator final : public ClaimValidator {
 public:
  DefaultClaimValidator(std::vector<std::string> validSchemaURLs, std::string rootCAIssuerKey,
                        SchemaLoader loader = LoadSchemaOverHTTP);
  ~DefaultClaimValidator() override;

  Result<void> Validate(const Context& ctx, const claim::Claim& c) override;
  SignatureCheck ValidateSignatures(const Context& ctx, const std::string& fileHash, const claim::Claim& c) const override;

 private:
  Result<void> validateIdClaim(const Context& ctx, const claim::Claim& c, const claim::ClaimV2& typed) const;

  std::vector<std::string> validSchemaURLs_;
  // Filled on first use; not guarded: one task uses a validator at a time.
  std::map<std::string, std::shared_ptr<const valijson::Schema>> schemaCache_;
  std::string rootCAIssuerKey_;
  SchemaLoader loader_;
};

// Accepts the claim/v1, claim/v2 and encryptedclaim/v1 identifiers, in that order.
std::unique_ptr<DefaultClaimValidator> NewDefaultClaimValidator(std::string rootCAIssuerKey);

// The signer's EIP-55 address, recovered from the claim's proof over its unsigned hash.
template <claim::SignedClaim T>
Result<std::string> verifySignatureAndGetPubkeySignedClaim(const Context& ctx, const T& c) {
  namespace log = servicekit::log::legacy;
  const std::string id = c.GetId();
  log::DebugfCtx(ctx, "Attempt to verify signature and get public key for claim ID {}", id);
  const auto proof = c.GetProof();
  if (!proof) {
    log::ErrorCtx(ctx, "Proof for claim ID %s is nil", id);
    return fail("proof is nil");
  }
  log::DebugfCtx(ctx, "Found signature value: {}", proof->Value);
  auto hash = c.HashUnsigned(ctx);
  if (!hash) {
    log::ErrorfCtx(ctx, "Hash claim: {}", hash.error());
    return fail(hash.error());
  }
  const std::string hashBytes(hash->begin(), hash->end());
  log::DebugfCtx(ctx, "Unsigned claim hash: {}", pdf::crypt::HexEncode(hashBytes));
  auto sig = pdf::crypt::HexDecode(proof->Value);
  if (!sig) {
    log::ErrorfCtx(ctx, "Decode claim: {}", sig.error());
    return fail(sig.error());
  }
  auto pub = EcRecover(hashBytes, *sig);
  if (!pub) {
    log::ErrorfCtx(ctx, "EcRecover: {}. {}", pub.error(), pdf::crypt::HexEncode(hashBytes));
    return fail(pub.error());
  }
  auto address = PubkeyToAddress(*pub);
  if (!address) {
    log::ErrorfCtx(ctx, "Unmarshal pub key: {}", address.error());
    return fail(address.error());
  }
  log::DebugfCtx(ctx, "Successfully verified signature and got public key for claim ID {}. Address: {}", id, *address);
  return *address;
}

}  // namespace tess::claims::validator
