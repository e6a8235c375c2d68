// The ePrescription operations of the document service: signing, verification and the event
// operations, over the platform client seen as an ERxPlatform.
#include <mutex>
#include <utility>

#include "cli/service/erx_platform.hpp"
#include "cli/service/service.hpp"
#include "erx/link.hpp"
#include "erx/operations.hpp"
#include "erx/tamper.hpp"

namespace tess::cli::service {

namespace {

// The replacement intermediate of the tamper checks, parsed once for the process.
struct replacementHolder {
  // Guards cert. Both the loading and the use of the certificate take it, so a reload may run
  // alongside verifications.
  std::mutex mu;
  // Null means that the built-in certificate is to be parsed at the next use.
  erx::CertificatePtr cert;
};
// A function-local static is built on first use, and the language makes that initialization
// thread-safe.
replacementHolder& replacement() {
  static replacementHolder h;
  return h;
}

// Parses while holding the lock, so concurrent first callers parse once. A failed parse leaves
// cert null, and the next call tries again.
Result<erx::CertificatePtr> replacementIntermediate() {
  auto& h = replacement();
  std::lock_guard lock(h.mu);
  if (!h.cert) {
    auto c = erx::ParseBuiltinIntermediate();
    if (!c) return fail(c.error());
    h.cert = std::move(*c);
  }
  return h.cert;
}

}  // namespace

// Selects the certificate for later verifications: the given PEM, or the built-in one when there
// is none. On failure in either case the previous choice stays in force, because the shared holder
// is touched only after the check or parse succeeds.
Result<void> LoadReplacementIntermediate(std::optional<std::string_view> pem) {
  if (!pem) {
    // The built-in one is only checked here; the first verification parses it for use.
    if (auto r = erx::CheckBuiltinIntermediate(); !r) return r;
    auto& h = replacement();
    std::lock_guard lock(h.mu);
    // Drops a certificate loaded earlier from PEM, so that replacementIntermediate falls back to
    // the built-in one.
    h.cert.reset();
    return {};
  }
  Result<erx::CertificatePtr> cert = erx::ParseX509Certificate(*pem);
  if (!cert) return fail(cert.error());
  auto& h = replacement();
  std::lock_guard lock(h.mu);
  h.cert = std::move(*cert);
  return {};
}

Result<std::string> Service::SignERx(const Context& ctx, std::istream& input, std::string_view outputFormat,
                                     int qrSize, const std::string& /*integratorKey*/) const {
  // The callback captures this local copy of the pointer; naming the member there would tie the
  // callback to the service object.
  auto client = apiClient;
  erx::PrescriptionSigner sign = [client](const Context& c, const std::string& hash,
                                          const std::string& id) -> Result<erx::PrescriptionSignature> {
    auto sig = client->SignERx(c, "", hash, id);
    if (!sig) return fail(sig.error());
    return erx::PrescriptionSignature{std::move(sig->Signature), std::move(sig->Signer), sig->Timestamp};
  };
  return erx::SignERx(ctx, input, outputFormat, qrSize, signedERxBaseURL, sign);
}

Result<erx::EPrescriptionVerificationRepresentation> Service::VerifyERx(const Context& ctx, std::istream& input,
                                                                        erx::ERxAuthTarget target) const {
  // This local pointer keeps the certificate alive for the whole verification, since the options
  // below carry only a raw pointer. A reload in the meantime replaces the holder's pointer, not
  // this one.
  auto cert = replacementIntermediate();
  if (!cert) return fail(cert.error());
  auto platform = NewERxPlatform(apiClient);
  return erx::VerifyERx(ctx, *platform, input,
                        erx::VerifyOptions{.StorageURL = ePrescriptionStorage, .Target = target,
                                           .Replacement = cert->get()});
}

Result<void> Service::RevokeERx(const Context& ctx, const std::string& prescriptionID, bool useMainApi) const {
  // The temporary adapter lives until the end of the full expression, so it outlasts the call that
  // uses it. The event operations below rely on the same rule.
  return erx::RevokeERx(ctx, *NewERxPlatform(apiClient), ePrescriptionStorage, prescriptionID, useMainApi);
}

Result<void> Service::DispenseERx(const Context& ctx, const std::string& prescriptionID,
                                  const std::optional<std::vector<erx::Dispense>>& dispenses, bool force) const {
  // A missing dispense list and an empty one are different values, and both are passed on as
  // given.
  return erx::DispenseERx(ctx, *NewERxPlatform(apiClient), ePrescriptionStorage, prescriptionID, dispenses, force);
}

Result<void> Service::CancelERx(const Context& ctx, const std::string& prescriptionID, const std::string& eventID,
                                bool useMainApi) const {
  return erx::CancelERx(ctx, *NewERxPlatform(apiClient), ePrescriptionStorage, prescriptionID, eventID, useMainApi);
}

Result<void> Service::LockERx(const Context& ctx, const std::string& prescriptionID, const std::string& reason) const {
  return erx::LockERx(ctx, *NewERxPlatform(apiClient), ePrescriptionStorage, prescriptionID, reason);
}

Result<void> Service::UnlockERx(const Context& ctx, const std::string& prescriptionID,
                                const std::string& reason) const {
  return erx::UnlockERx(ctx, *NewERxPlatform(apiClient), ePrescriptionStorage, prescriptionID, reason);
}

}  // namespace tess::cli::service
