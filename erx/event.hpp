#pragma once
// The ePrescription event log: one event per packet of the document in the prescription
// storage, oldest first. Tamper-proofed events carry a chain hash over themselves and their
// predecessor, the chain hash of that predecessor, and a JWS over their content.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/time.hpp"

namespace tess::erx {

// One dispensed item.
struct Dispense {
  std::string ID;
  std::int64_t Amount = 0;
  std::string Substitute;
  std::uint8_t SubstituteIdType = 0;
  friend bool operator==(const Dispense&, const Dispense&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = Dispense;
    return std::tuple{field("id", &T::ID), field("amount", &T::Amount), field("substitute", &T::Substitute),
                      field("substitute_id_type", &T::SubstituteIdType, OmitEmpty)};
  }
};

struct EventData {
  std::string EventID;  // on a cancel event: the id of the event it cancels
  friend bool operator==(const EventData&, const EventData&) = default;
  static constexpr auto jsonFields() {
    return std::tuple{json::field("event_id", &EventData::EventID, json::OmitEmpty)};
  }
};

using EventType = std::string;
inline constexpr std::string_view EventCreate = "create";
inline constexpr std::string_view EventLock = "lock";
inline constexpr std::string_view EventUnlock = "unlock";
inline constexpr std::string_view EventRevoke = "revoke";
inline constexpr std::string_view EventFullDispense = "full_dispense";
inline constexpr std::string_view EventPartialDispense = "partial_dispense";
inline constexpr std::string_view EventCancel = "cancel";

struct Event {
  std::string ID;
  EventType Type;
  std::string Reference;
  std::vector<erx::Dispense> Dispenses;
  erx::EventData EventData;
  Time Timestamp;
  std::string Actor;
  std::string ActorName;
  bool Cancellable = false;
  std::string ChainHash;
  std::string ParentHash;
  std::string Signature;         // compact JWS over the signature payload hash
  std::string PrescriptionHash;  // on the create event
  std::string LockReason;
  std::string UnlockReason;

  friend bool operator==(const Event&, const Event&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = Event;
    return std::tuple{field("id", &T::ID),
                      field("type", &T::Type),
                      field("reference", &T::Reference),
                      field("dispenses", &T::Dispenses, OmitEmpty),
                      field("event_data", &T::EventData),
                      field("timestamp", &T::Timestamp),
                      field("actor", &T::Actor),
                      field("actor_name", &T::ActorName),
                      field("cancellable", &T::Cancellable),
                      field("hash", &T::ChainHash, OmitEmpty),
                      field("parent_hash", &T::ParentHash, OmitEmpty),
                      field("signature", &T::Signature, OmitEmpty),
                      field("prescription_hash", &T::PrescriptionHash, OmitEmpty),
                      field("lock_reason", &T::LockReason, OmitEmpty),
                      field("unlock_reason", &T::UnlockReason, OmitEmpty)};
  }

  // True when the event has no chain hash, no parent hash and no signature.
  bool PredatesTamperProofing() const { return ChainHash.empty() && ParentHash.empty() && Signature.empty(); }
  void UnsetLockAndUnlockReasons() {
    LockReason.clear();
    UnlockReason.clear();
  }
};

// The byte-stable JSON that event hashes are computed over: the event's JSON members (empty
// ones left out as in its JSON form), keys sorted byte by byte at every level, no white space,
// only '"', '\\' and control characters escaped, times with their fraction cut after its last
// non-zero digit.
std::string CanonicalJSON(const json::Json& value);
std::string CanonicalEventJSON(const Event& event);

// The 64 lowercase hex digits of the SHA-256 digest (no "0x").
std::string ToSHA256Hex(std::string_view bytes);

// SHA-256 text of the canonical JSON of the event without its chain hash.
Result<std::string> HashForVerification(const Event& event);
// SHA-256 text of the canonical JSON of the event without its chain hash and signature.
Result<std::string> HashToSignaturePayload(const Event& event);

// The chain hash of a log, recomputed: leading events that predate tamper proofing are
// skipped; from the first tamper-proofed event on, each event's parent hash is set to the
// previous event's verification hash (the first's to empty) before its own is computed. The
// result is the last verification hash, or empty when no event takes part. The stored chain
// and parent hashes are not trusted.
Result<std::string> HashEventsChain(const std::vector<Event>& events);

// ---- reading the log from the prescription storage ----

// A prescription's event log as read from the storage.
struct EventLog {
  std::vector<Event> Events;
  std::string Version;   // the document's "version" metadata entry (empty when absent)
  bool Missing = false;  // the storage does not know the prescription (404)
};

// A storage document: the packet stream and its "version" metadata entry.
struct StorageDocument {
  std::string Body;
  std::string Version;
};

// Fetches a storage document by URL (the platform's document store, no authorization).
// Failures of a refused call carry the platform's ApiError with its status.
using DocumentFetcher = std::function<Result<StorageDocument>(const Context&, const std::string& url)>;

// The log document's URL: storage + "/bucket/eprescription/document/" + the id as one path
// segment. An id that cannot be one path segment (empty, "." or "..") is an error.
Result<std::string> EventLogURL(std::string_view storageURL, std::string_view prescriptionID);

// Reads a prescription's log. A 404 of the storage is a missing log (no events, no error); a
// refusal (401, 403) and other failures are errors through HandleAPIError; a packet that is
// not an event's JSON is "unknown_error" / "unable to unmarshal event".
Result<EventLog> FetchERxEvents(const Context& ctx, const DocumentFetcher& fetch, std::string_view storageURL,
                                std::string_view prescriptionID);

}  // namespace tess::erx
