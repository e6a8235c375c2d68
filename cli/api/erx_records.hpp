/*
 * These structs carry the data of the signing and prescription calls between JSON text and the
 * callers, each through a jsonFields() table of keys and members. PrescriptionDetail is the
 * composite one: it nests the events, the current data and an optional tampering report, which are
 * decoded through their own tables. Fields marked OmitEmpty are left out of written JSON when
 * empty, the others are always written. CovidSignature has no table, because SignCovid fills it by
 * hand from a separate reply record.
 */
#pragma once
// Records of the ePrescription and COVID signing calls: signatures, public keys, prescription
// events and state, tampering reports, dispensed items, and the authorization target.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/duration.hpp"
#include "base/json.hpp"
#include "base/time.hpp"

namespace tess::cli::api {

using json::Json;

struct SignRequestRepresentation {
  std::string Hash;
  static constexpr auto jsonFields() { return std::tuple{json::field("hash", &SignRequestRepresentation::Hash)}; }
};

struct PrescriptionSignature {
  std::string Signature, Signer;
  // Kept as the plain integer of the reply, without conversion to Time.
  std::int64_t Timestamp = 0;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = PrescriptionSignature;
    return std::tuple{field("signature", &T::Signature), field("signer", &T::Signer),
                      field("timestamp", &T::Timestamp)};
  }
};

struct PublicKey {
  std::string Key;
  static constexpr auto jsonFields() { return std::tuple{json::field("key", &PublicKey::Key)}; }
};

// An event without reasons is written as an empty object, since both fields are omitted when
// empty.
struct PrescriptionEvent {
  std::string LockReason, UnlockReason;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("lock_reason", &PrescriptionEvent::LockReason, OmitEmpty),
                      field("unlock_reason", &PrescriptionEvent::UnlockReason, OmitEmpty)};
  }
};

struct PrescriptionData {
  bool Locked = false;
  std::string LockReason, UnlockReason;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    // An unlocked record is written without this key, which agrees with the member's default of
    // false.
    return std::tuple{field("locked", &PrescriptionData::Locked, OmitEmpty),
                      field("lock_reason", &PrescriptionData::LockReason, OmitEmpty),
                      field("unlock_reason", &PrescriptionData::UnlockReason, OmitEmpty)};
  }
};

struct TamperingReport {
  std::string ExpectedChainHash, ReconstructedChainHash, Message;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    // The two hashes may be missing from the JSON, but the message is written even when empty.
    return std::tuple{field("expected_chain_hash", &TamperingReport::ExpectedChainHash, OmitEmpty),
                      field("reconstructed_chain_hash", &TamperingReport::ReconstructedChainHash, OmitEmpty),
                      field("message", &TamperingReport::Message)};
  }
};

// A prescription's state as the platform reports it.
struct PrescriptionDetail {
  std::vector<PrescriptionEvent> Events;
  // The member has the same name as its type, so the api:: qualifier is required; the same holds
  // for the report below. Its JSON key is just "data".
  api::PrescriptionData PrescriptionData;
  // An empty optional means no report at all, which differs from a report whose texts are empty.
  std::optional<api::TamperingReport> TamperingReport;
  std::string LastEventHash, Version;
  // True when neither the data nor any event carries a lock or unlock reason.
  bool HasLockReasonsHidden() const {
    // One reason anywhere gives false. A prescription that was never locked has no reasons either
    // and gives true, so the result must not be read as a sign of a lock; Locked tells that.
    if (!PrescriptionData.LockReason.empty() || !PrescriptionData.UnlockReason.empty()) return false;
    for (const auto& e : Events)
      if (!e.LockReason.empty() || !e.UnlockReason.empty()) return false;
    return true;
  }
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = PrescriptionDetail;
    return std::tuple{field("events", &T::Events), field("data", &T::PrescriptionData),
                      field("tampering_report", &T::TamperingReport, OmitEmpty),
                      field("last_event_hash", &T::LastEventHash), field("version", &T::Version)};
  }
};

// One dispensed item.
struct Dispense {
  std::string ID;
  std::int64_t Amount = 0;
  std::string Substitute;
  // Zero is left out of the JSON, while an empty Substitute is still written.
  std::uint8_t SubstituteIdType = 0;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = Dispense;
    return std::tuple{field("id", &T::ID), field("amount", &T::Amount), field("substitute", &T::Substitute),
                      field("substitute_id_type", &T::SubstituteIdType, OmitEmpty)};
  }
};
using Dispenses = std::vector<Dispense>;

// The result of SignCovid.
struct CovidSignature {
  std::string Signature, Kid;
};

// 0 selects the main platform API, any other value the partner network API.
using ERxAuthTarget = std::uint8_t;

}  // namespace tess::cli::api
