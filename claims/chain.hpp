#pragma once
// The verifier chain: asks its verifiers in order and takes the first answer.

#include <memory>
#include <vector>

#include "claims/verifier.hpp"

namespace tess::claims {

class ChainVerifier final : public Verifier {
 public:
  explicit ChainVerifier(std::vector<std::shared_ptr<const Verifier>> verifiers) : verifiers_(std::move(verifiers)) {}
  // The first member's answer without error. When every member failed: the first error other
  // than ErrInvalid, else ErrInvalid (no member found a registration).
  Result<VerificationResponse> DecryptAndVerify(const Context& ctx, const std::string& fileHash,
                                                std::string_view key) const override;
  Result<VerificationResponse> Verify(const Context& ctx, const std::string& fileHash) const override;

 private:
  std::vector<std::shared_ptr<const Verifier>> verifiers_;
};

std::shared_ptr<ChainVerifier> NewChainVerifier(std::vector<std::shared_ptr<const Verifier>> verifiers);

}  // namespace tess::claims
