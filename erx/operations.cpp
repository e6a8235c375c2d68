/*
 * Changes a prescription in two steps: a read of its event log from storage to learn the version,
 * then one platform call that carries that version. The operations go through versionFor, which
 * checks the identifiers before a URL is built or anything is fetched. No state is kept between
 * calls and nothing is retried here, so when the log moves between the two steps the refusal
 * reaches the caller as an error.
 */
#include "erx/operations.hpp"

#include "erx/errors.hpp"
#include "net/url.hpp"
#include "servicekit/log.hpp"

namespace tess::erx {

namespace log = servicekit::log;

namespace {

// Identifiers come from scanned links and command lines: each must stand as one path segment.
Result<void> checkIDs(std::string_view prescriptionID, std::optional<std::string_view> eventID = std::nullopt) {
  // The label ends up in the error text: an empty id gives "empty prescription id" and ".." gives
  // "invalid prescription id".
  if (auto s = net::PathSegment(prescriptionID, "prescription id"); !s) return fail(s.error());
  // An absent event id is skipped, while one that is present but empty is checked and refused.
  if (eventID)
    if (auto s = net::PathSegment(*eventID, "event id"); !s) return fail(s.error());
  return {};
}

Result<std::string> versionFor(const Context& ctx, const ERxPlatform& platform, std::string_view storageURL,
                               std::string_view prescriptionID, std::optional<std::string_view> eventID = std::nullopt) {
  // GetPrescriptionVersion knows nothing of the event id, so without this check a bad one would go
  // unnoticed until after the storage request.
  if (auto ok = checkIDs(prescriptionID, eventID); !ok) return fail(ok.error());
  return GetPrescriptionVersion(ctx, platform, storageURL, prescriptionID);
}

}  // namespace

Result<std::string> GetPrescriptionVersion(const Context& ctx, const ERxPlatform& platform,
                                           std::string_view storageURL, std::string_view prescriptionID) {
  auto url = EventLogURL(storageURL, prescriptionID);
  if (!url) return fail(url.error());
  auto doc = platform.FetchDocument(ctx, *url);
  if (!doc) {
    // The precondition only guards against a log that moved on; the platform decides whether
    // the caller may change the prescription.
    switch (perrors::GetStatusCodeFromError(doc.error())) {
      // These statuses become a successful result, so the operation still calls the platform, with
      // "0"; a 500 ends it here instead.
      case 401:
      case 403:
      case 404: return std::string("0");
      default: return fail(perrors::HandleAPIError(ctx, doc.error()));
    }
  }
  // An empty version is passed on as it is and not turned into "0".
  return std::move(doc->Version);
}

Result<void> RevokeERx(const Context& ctx, const ERxPlatform& platform, std::string_view storageURL,
                       const std::string& prescriptionID, bool useMainApi) {
  auto version = versionFor(ctx, platform, storageURL, prescriptionID);
  if (!version) return fail(version.error());
  return platform.RevokeERx(ctx, prescriptionID, *version, useMainApi);
}

Result<void> DispenseERx(const Context& ctx, const ERxPlatform& platform, std::string_view storageURL,
                         const std::string& prescriptionID, const std::optional<std::vector<Dispense>>& dispenses,
                         bool force) {
  auto version = versionFor(ctx, platform, storageURL, prescriptionID);
  if (!version) return fail(version.error());
  // Written before the platform call, so the line appears even when the dispense is then refused.
  log::Info(ctx, "Got prescription", log::String("prescription_version", *version),
            log::String("prescription_id", prescriptionID));
  if (auto r = platform.DispenseERx(ctx, prescriptionID, *version, dispenses, force); !r)
    return fail(perrors::HandleAPIError(ctx, r.error()));
  return {};
}

Result<void> CancelERx(const Context& ctx, const ERxPlatform& platform, std::string_view storageURL,
                       const std::string& prescriptionID, const std::string& eventID, bool useMainApi) {
  auto version = versionFor(ctx, platform, storageURL, prescriptionID, eventID);
  if (!version) return fail(version.error());
  // The version comes before the prescription id here, the reverse of the other calls; both are
  // strings, so swapping them would still compile.
  auto r = platform.CancelERx(ctx, *version, prescriptionID, eventID, useMainApi);
  if (r) return {};
  // A status named here becomes a specific error with the platform's error as its cause, so the
  // status stays readable. Returning nullopt leaves the rest to the general mapping, where 401
  // becomes "unauthorized".
  return fail(perrors::HandleAPIError(ctx, r.error(), [&](const Err& e) -> std::optional<Err> {
    switch (perrors::GetStatusCodeFromError(e)) {
      case 404: return perrors::NewError(ctx, CodeEventNotFound, "There is no event with matching ID", e);
      case 409: return perrors::NewError(ctx, CodeEventCancelled, "Event was already canceled", e);
      default: return std::nullopt;
    }
  }));
}

Result<void> LockERx(const Context& ctx, const ERxPlatform& platform, std::string_view storageURL,
                     const std::string& prescriptionID, const std::string& reason) {
  auto version = versionFor(ctx, platform, storageURL, prescriptionID);
  if (!version) return fail(version.error());
  if (auto r = platform.LockERx(ctx, prescriptionID, *version, reason); !r)
    return fail(perrors::HandleAPIError(ctx, r.error()));
  return {};
}

Result<void> UnlockERx(const Context& ctx, const ERxPlatform& platform, std::string_view storageURL,
                       const std::string& prescriptionID, const std::string& reason) {
  auto version = versionFor(ctx, platform, storageURL, prescriptionID);
  if (!version) return fail(version.error());
  if (auto r = platform.UnlockERx(ctx, prescriptionID, *version, reason); !r)
    return fail(perrors::HandleAPIError(ctx, r.error()));
  return {};
}

}  // namespace tess::erx
