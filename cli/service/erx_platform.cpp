// The adapter of the platform client to the ePrescription operations: the calls forward one to
// one; records are carried over field by field.
#include "cli/service/erx_platform.hpp"

#include <utility>

namespace tess::cli::service {

namespace {

// Takes the record by value so that its strings can be moved out; callers hand over a record they
// no longer need.
erx::PrescriptionDetail toERx(api::PrescriptionDetail d) {
  erx::PrescriptionDetail out;
  out.Events.reserve(d.Events.size());
  // Only the two reasons of each event are carried over. The order of events is kept.
  for (auto& e : d.Events) out.Events.push_back({std::move(e.LockReason), std::move(e.UnlockReason)});
  out.PrescriptionData.Locked = d.PrescriptionData.Locked;
  out.PrescriptionData.LockReason = std::move(d.PrescriptionData.LockReason);
  out.PrescriptionData.UnlockReason = std::move(d.PrescriptionData.UnlockReason);
  // An absent report stays absent, so the operations can tell "no report" from a report with empty
  // fields.
  if (d.TamperingReport) {
    out.TamperingReport = erx::TamperingReport{std::move(d.TamperingReport->ExpectedChainHash),
                                               std::move(d.TamperingReport->ReconstructedChainHash),
                                               std::move(d.TamperingReport->Message)};
  }
  out.LastEventHash = std::move(d.LastEventHash);
  out.Version = std::move(d.Version);
  return out;
}

// Holds nothing but the client pointer. Errors from the client are passed on as they are; only
// successful values are converted between the api and erx types.
class clientPlatform final : public erx::ERxPlatform {
 public:
  explicit clientPlatform(api::ClientPtr c) : client_(std::move(c)) {}

  Result<erx::StorageDocument> FetchDocument(const Context& ctx, const std::string& url) const override {
    auto doc = client_->FetchDocument(ctx, url);
    if (!doc) return fail(doc.error());
    // Version starts empty and is filled only if the metadata has a "version" entry. A document
    // without one is still a success, so the user of the result has to handle an empty version.
    erx::StorageDocument out{std::move(doc->bytes), {}};
    if (auto it = doc->metadata.find("version"); it != doc->metadata.end()) out.Version = it->second;
    return out;
  }

  Result<std::vector<std::string>> FetchERxKeys(const Context& ctx) const override {
    auto keys = client_->FetchERxKeys(ctx, "");
    if (!keys) return fail(keys.error());
    std::vector<std::string> out;
    out.reserve(keys->size());
    // Keeps just the key text of each record, in the order received.
    for (auto& k : *keys) out.push_back(std::move(k.Key));
    return out;
  }

  Result<std::vector<std::string>> FetchERxRootSigningCertificate(const Context& ctx) const override {
    return client_->FetchERxRootSigningCertificate(ctx);
  }

  Result<erx::PrescriptionDetail> FetchPrescriptionDetail(const Context& ctx, erx::ERxAuthTarget target,
                                                          const std::string& prescriptionID) const override {
    // This is the one call that selects an authentication method, through the client returned for
    // the target. The other methods use client_ directly.
    auto d = client_->UsingAuthMethod(target)->FetchPrescriptionDetail(ctx, prescriptionID);
    if (!d) return fail(d.error());
    return toERx(std::move(*d));
  }

  Result<void> RevokeERx(const Context& ctx, const std::string& prescriptionID, const std::string& version,
                         bool useMainApi) const override {
    return client_->RevokeERx(ctx, "", prescriptionID, version, useMainApi);
  }

  // Here version comes before prescriptionID, while the revoke, dispense and lock calls take them
  // the other way round. Both are strings, so a swap would compile unnoticed.
  Result<void> CancelERx(const Context& ctx, const std::string& version, const std::string& prescriptionID,
                         const std::string& eventID, bool useMainApi) const override {
    return client_->CancelERx(ctx, version, prescriptionID, eventID, useMainApi);
  }

  Result<void> DispenseERx(const Context& ctx, const std::string& prescriptionID, const std::string& version,
                           const std::optional<std::vector<erx::Dispense>>& dispenses, bool force) const override {
    // Stays unset when no list was given. An empty input list becomes a list that is set but
    // empty, so the client can still tell the two apart.
    std::optional<std::vector<api::Dispense>> list;
    if (dispenses) {
      list.emplace();
      list->reserve(dispenses->size());
      // The values are assigned by position, so this order must match the field order of
      // api::Dispense. They are copied because the input is const.
      for (const auto& d : *dispenses) list->push_back({d.ID, d.Amount, d.Substitute, d.SubstituteIdType});
    }
    return client_->DispenseERx(ctx, "", prescriptionID, version, list, force);
  }

  Result<void> LockERx(const Context& ctx, const std::string& prescriptionID, const std::string& version,
                       const std::string& reason) const override {
    return client_->LockERx(ctx, prescriptionID, version, reason);
  }

  Result<void> UnlockERx(const Context& ctx, const std::string& prescriptionID, const std::string& version,
                         const std::string& reason) const override {
    return client_->UnlockERx(ctx, prescriptionID, version, reason);
  }

 private:
  api::ClientPtr client_;
};

}  // namespace

// The adapter keeps its own client pointer, so it does not depend on the caller's variable staying
// in scope.
std::unique_ptr<erx::ERxPlatform> NewERxPlatform(api::ClientPtr client) {
  return std::make_unique<clientPlatform>(std::move(client));
}

}  // namespace tess::cli::service
