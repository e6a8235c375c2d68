/*
 * Asks a list of verifiers in order and returns the first successful answer, so the ones after it
 * are not called. Both lookups share one failure rule: ErrInvalid means that a verifier found
 * nothing, and the loop simply goes on, while any other error is also logged and the first such
 * error is kept for the end. With an empty list the result is ErrInvalid.
 */
#include "claims/chain.hpp"

#include <optional>

#include "servicekit/console_logger.hpp"

namespace tess::claims {

namespace log = servicekit::log::legacy;

std::shared_ptr<ChainVerifier> NewChainVerifier(std::vector<std::shared_ptr<const Verifier>> verifiers) {
  return std::make_shared<ChainVerifier>(std::move(verifiers));
}

Result<VerificationResponse> ChainVerifier::DecryptAndVerify(const Context& ctx, const std::string& fileHash,
                                                             std::string_view key) const {
  std::optional<Err> failure;
  for (const auto& v : verifiers_) {
    auto r = v->DecryptAndVerify(ctx, fileHash, key);
    if (r) return r;
    if (!Is(r.error(), ErrInvalid)) {
      log::ErrorCtx(ctx, "unable to get verification result, err", r.error());
      // Later errors are logged but do not replace the first: after ErrInvalid, E1 and E2 the
      // chain returns E1.
      if (!failure) failure = r.error();
    }
  }
  // A member that could not answer (platform unreachable, refused credentials, ...) is not
  // evidence that the file has no registration: its error is the chain's.
  return fail(failure ? *failure : ErrInvalid);
}

Result<VerificationResponse> ChainVerifier::Verify(const Context& ctx, const std::string& fileHash) const {
  std::optional<Err> failure;
  for (std::size_t i = 0; i < verifiers_.size(); ++i) {
    auto r = verifiers_[i]->Verify(ctx, fileHash);
    if (r) return r;
    if (!Is(r.error(), ErrInvalid)) {
      log::ErrorfCtx(ctx, "unable to get verification result from verifier {}, err: {}", i, r.error());
      if (!failure) failure = r.error();
    }
    log::InfofCtx(ctx, "no verification result from verifier {}", i);
  }
  return fail(failure ? *failure : ErrInvalid);
}

}  // namespace tess::claims
