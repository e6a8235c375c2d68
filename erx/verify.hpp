#pragma once
// Verification of a signed ePrescription link: was the link signed by the platform (issuer
// signature), does its text match what was signed at creation (the create event), and is the
// prescription's event log untampered; and, from the events that are not cancelled, whether the
// prescription is revoked, locked or dispensed.

#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "erx/event.hpp"
#include "erx/platform.hpp"

typedef struct x509_st X509;

namespace tess::erx {

struct DispensationEventRepresentation {
  std::int64_t Amount = 0;
  Time Timestamp;
  std::string DispensedBy;
  std::string MedicineID;
  std::uint8_t MedicineSubstituteIdType = 0;
  friend bool operator==(const DispensationEventRepresentation&, const DispensationEventRepresentation&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = DispensationEventRepresentation;
    return std::tuple{field("amount", &T::Amount), field("timestamp", &T::Timestamp),
                      field("dispensed_by", &T::DispensedBy), field("medicine_id", &T::MedicineID),
                      field("substitute_id_type", &T::MedicineSubstituteIdType, OmitEmpty)};
  }
};

struct TamperingDetectionResult {
  bool ERxSignatureValid = false;
  bool ERxHashCheckPassed = false;
  bool LogsCheckPassed = false;
  std::string LogsCheckMessage;  // the text of the tampering finding
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = TamperingDetectionResult;
    return std::tuple{field("prescription_url_valid", &T::ERxSignatureValid),
                      field("prescription_hash_check_passed", &T::ERxHashCheckPassed),
                      field("logs_check_passed", &T::LogsCheckPassed),
                      field("logs_check_message", &T::LogsCheckMessage, OmitEmpty)};
  }
};

struct EPrescriptionVerificationRepresentation {
  std::string PrescriptionId;
  Time IssuedAt;  // the link's signing time, in the machine's local zone
  std::string IssuedBy;
  bool Valid = false;
  bool Revoked = false;
  bool Locked = false;  // as the platform reports it
  std::optional<Time> LockedAt;
  std::string LockReason, UnlockReason;
  std::optional<Time> RevokedAt;
  std::string RevokedBy;
  bool Dispensed = false;
  std::optional<Time> DispensedAt;
  std::string DispensedBy;
  std::vector<DispensationEventRepresentation> PartialDispensations;
  std::vector<Event> Events;  // the whole log as read, cancelled events included
  std::string RedemptionState;
  erx::TamperingDetectionResult TamperingDetectionResult;

  // Applies the effective events in log order; later events overwrite what earlier ones set.
  void UpdateFromEventsHistory(const std::vector<Event>& effective);
  // Clears the lock and unlock reasons of the result and of every event.
  void HideLockReasons();

  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = EPrescriptionVerificationRepresentation;
    return std::tuple{field("prescription_id", &T::PrescriptionId),
                      field("issued_at", &T::IssuedAt),
                      field("issued_by", &T::IssuedBy),
                      field("valid", &T::Valid),
                      field("revoked", &T::Revoked),
                      field("locked", &T::Locked),
                      field("locked_at", &T::LockedAt, OmitEmpty),
                      field("lock_reason", &T::LockReason, OmitEmpty),
                      field("unlock_reason", &T::UnlockReason, OmitEmpty),
                      field("revoked_at", &T::RevokedAt, OmitEmpty),
                      field("revoked_by", &T::RevokedBy, OmitEmpty),
                      field("dispensed", &T::Dispensed),
                      field("dispensed_at", &T::DispensedAt, OmitEmpty),
                      field("dispensed_by", &T::DispensedBy, OmitEmpty),
                      field("partial_dispensations", &T::PartialDispensations, OmitEmpty),
                      field("events", &T::Events, OmitEmpty),
                      field("redemption_state", &T::RedemptionState, OmitEmpty),
                      field("tampering_detection_result", &T::TamperingDetectionResult)};
  }
};

// The cancel events of a log by the id of the event each targets.
using Cancellations = std::map<std::string, const Event*, std::less<>>;

// Whether the events of one log are cancelled: a cancel event by the event's own actor targets
// it and is not itself cancelled. A cancel event by another actor does not count (logged). A walk
// along cancel events that comes back to an id it has seen stops there with "not cancelled"
// (logged as a loop). Each id's answer is worked out once, without recursion, so a log of n
// events costs O(n log n) however its cancellations chain.
class CancellationCheck {
 public:
  CancellationCheck(const Context& ctx, const Cancellations& cancellations);
  bool IsCancelled(const Event& event);

 private:
  // Whether the cancel event that targets `id` is cancelled, on a walk that starts there.
  bool cancelEventCancelled(const std::string& id);

  const Context& ctx_;
  const Cancellations& cancellations_;
  std::map<std::string_view, bool> answers_;
};

// The events, in log order, that are not cancelled (uncancelled cancel events included).
std::vector<Event> CalculateEffectiveEvents(const Context& ctx, const std::vector<Event>& events);

// What verification reads besides the link.
struct VerifyOptions {
  std::string StorageURL;             // the prescription storage
  ERxAuthTarget Target = ERxTargetPartner;  // where the prescription detail is read
  X509* Replacement = nullptr;        // the built-in intermediate (ParseBuiltinIntermediate)
};

// Verifies the signed link read from `input`. A bad issuer signature, a create-event mismatch
// or a tampering finding give a result with "valid" false; failures of reading, of the platform
// calls and of a tamper check that cannot be carried out are errors. An event log the storage
// refuses is an error, and so is one it lost while the platform holds an event chain: a log
// that cannot be read never shows an untouched prescription.
Result<EPrescriptionVerificationRepresentation> VerifyERx(const Context& ctx, const ERxPlatform& platform,
                                                          std::istream& input, const VerifyOptions& options);

}  // namespace tess::erx
