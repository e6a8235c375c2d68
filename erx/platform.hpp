#pragma once
// What the ePrescription operations need from the platform and the prescription storage: the
// calls behind one small interface, so that the document service adapts its platform client to
// it and tests answer and record the calls themselves.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "erx/event.hpp"
#include "erx/tamper.hpp"

namespace tess::erx {

// Where the prescription detail is read: 0 the main platform API, any other value the partner
// network's endpoints.
using ERxAuthTarget = std::uint8_t;
inline constexpr ERxAuthTarget ERxTargetMainAPI = 0;
inline constexpr ERxAuthTarget ERxTargetPartner = 1;

// A prescription's state as the platform reports it.
struct PrescriptionDetailEvent {
  std::string LockReason, UnlockReason;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = PrescriptionDetailEvent;
    return std::tuple{field("lock_reason", &T::LockReason, OmitEmpty),
                      field("unlock_reason", &T::UnlockReason, OmitEmpty)};
  }
};

struct PrescriptionData {
  bool Locked = false;
  std::string LockReason, UnlockReason;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = PrescriptionData;
    return std::tuple{field("locked", &T::Locked, OmitEmpty), field("lock_reason", &T::LockReason, OmitEmpty),
                      field("unlock_reason", &T::UnlockReason, OmitEmpty)};
  }
};

struct PrescriptionDetail {
  std::vector<PrescriptionDetailEvent> Events;
  erx::PrescriptionData PrescriptionData;
  std::optional<erx::TamperingReport> TamperingReport;
  std::string LastEventHash, Version;

  // True when neither the data nor any event carries a lock or unlock reason: the platform
  // withholds them from this caller.
  bool HasLockReasonsHidden() const {
    if (!PrescriptionData.LockReason.empty() || !PrescriptionData.UnlockReason.empty()) return false;
    for (const auto& e : Events)
      if (!e.LockReason.empty() || !e.UnlockReason.empty()) return false;
    return true;
  }
  // What the tamper checks compare the stored log with.
  LogRecord Record() const { return LogRecord{LastEventHash, Version, TamperingReport}; }

  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = PrescriptionDetail;
    return std::tuple{field("events", &T::Events), field("data", &T::PrescriptionData),
                      field("tampering_report", &T::TamperingReport, OmitEmpty),
                      field("last_event_hash", &T::LastEventHash), field("version", &T::Version)};
  }
};

// The platform calls of the ePrescription operations. Identifiers are passed as they are; the
// implementation puts each into its request path as one escaped segment. A refused call fails
// with the platform's ApiError (so its status can be read with GetStatusCodeFromError).
class ERxPlatform {
 public:
  virtual ~ERxPlatform() = default;

  // A document of the prescription storage by URL, without authorization.
  virtual Result<StorageDocument> FetchDocument(const Context& ctx, const std::string& url) const = 0;
  // The issuer keys of signed links (PEM texts), from the main platform API.
  virtual Result<std::vector<std::string>> FetchERxKeys(const Context& ctx) const = 0;
  // The event-signing root certificates (PEM texts), from the main platform API.
  virtual Result<std::vector<std::string>> FetchERxRootSigningCertificate(const Context& ctx) const = 0;
  // The prescription's state, read where the target says.
  virtual Result<PrescriptionDetail> FetchPrescriptionDetail(const Context& ctx, ERxAuthTarget target,
                                                             const std::string& prescriptionID) const = 0;

  // The event operations; `version` is sent as the "If-Match" precondition.
  virtual Result<void> RevokeERx(const Context& ctx, const std::string& prescriptionID, const std::string& version,
                                 bool useMainApi) const = 0;
  virtual Result<void> CancelERx(const Context& ctx, const std::string& version, const std::string& prescriptionID,
                                 const std::string& eventID, bool useMainApi) const = 0;
  // No list is a full dispense (the request then has no body).
  virtual Result<void> DispenseERx(const Context& ctx, const std::string& prescriptionID, const std::string& version,
                                   const std::optional<std::vector<Dispense>>& dispenses, bool force) const = 0;
  virtual Result<void> LockERx(const Context& ctx, const std::string& prescriptionID, const std::string& version,
                               const std::string& reason) const = 0;
  virtual Result<void> UnlockERx(const Context& ctx, const std::string& prescriptionID, const std::string& version,
                                 const std::string& reason) const = 0;
};

}  // namespace tess::erx
