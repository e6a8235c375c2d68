#pragma once
// The event operations of a signed prescription: revocation, dispensation, cancellation of an
// earlier event, lock and unlock. Each reads the current storage version of the prescription's
// event log and sends it as the precondition, so the platform refuses the change when the log
// has moved on since it was read. The platform writes the event itself.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"
#include "erx/event.hpp"
#include "erx/platform.hpp"

namespace tess::erx {

inline constexpr std::string_view CodeEventNotFound = "event_not_found";
inline constexpr std::string_view CodeEventCancelled = "event_cancelled";

// The storage version of the prescription's event log ("version" metadata). A log the storage
// refuses (401, 403) or does not know (404) counts as version "0"; other failures go through
// HandleAPIError. An empty id is refused before anything is sent.
Result<std::string> GetPrescriptionVersion(const Context& ctx, const ERxPlatform& platform,
                                           std::string_view storageURL, std::string_view prescriptionID);

// Revokes the prescription; the platform's error is returned as it comes.
Result<void> RevokeERx(const Context& ctx, const ERxPlatform& platform, std::string_view storageURL,
                       const std::string& prescriptionID, bool useMainApi);

// Records a dispensation (no list: a full dispense) at the partner network; failures through
// HandleAPIError.
Result<void> DispenseERx(const Context& ctx, const ERxPlatform& platform, std::string_view storageURL,
                         const std::string& prescriptionID, const std::optional<std::vector<Dispense>>& dispenses,
                         bool force);

// Cancels one event of the log: 404 is "event_not_found", 409 "event_cancelled", others through
// HandleAPIError.
Result<void> CancelERx(const Context& ctx, const ERxPlatform& platform, std::string_view storageURL,
                       const std::string& prescriptionID, const std::string& eventID, bool useMainApi);

// Locks or unlocks the prescription at the partner network with the given reason; failures
// through HandleAPIError. The reason is medical information and is never logged.
Result<void> LockERx(const Context& ctx, const ERxPlatform& platform, std::string_view storageURL,
                     const std::string& prescriptionID, const std::string& reason);
Result<void> UnlockERx(const Context& ctx, const ERxPlatform& platform, std::string_view storageURL,
                       const std::string& prescriptionID, const std::string& reason);

}  // namespace tess::erx
