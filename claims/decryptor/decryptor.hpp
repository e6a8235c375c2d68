#pragma once
// The claim decryptor: opens an encrypted claim (schema encryptedclaim/v1) with the document's
// claim key, the hex text of a secp256k1 private key handed over as bytes.

#include <memory>
#include <string_view>

#include "base/context.hpp"
#include "base/result.hpp"
#include "claims/claim/claim.hpp"

namespace tess::claims::decryptor {

class ClaimDecryptor {
 public:
  virtual ~ClaimDecryptor() = default;
  virtual Result<claim::Claim> Decrypt(const Context& ctx, const claim::Claim& encrypted, std::string_view key) const = 0;
};

// The implementation used everywhere; no state. The key bytes it decodes and the private key
// are wiped on every way out. Neither the key nor the decrypted claim is logged.
class DefaultClaimDecryptor final : public ClaimDecryptor {
 public:
  Result<claim::Claim> Decrypt(const Context& ctx, const claim::Claim& encrypted, std::string_view key) const override;
};

std::shared_ptr<const ClaimDecryptor> NewDefaultClaimDecryptor();

}  // namespace tess::claims::decryptor
