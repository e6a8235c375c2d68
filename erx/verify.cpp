#include "erx/verify.hpp"

#include <charconv>
#include <ctime>

#include "erx/errors.hpp"
#include "erx/link.hpp"
#include "erx/signature.hpp"
#include "erx/tamper.hpp"
#include "net/url.hpp"
#include "servicekit/log.hpp"

namespace tess::erx {

namespace log = servicekit::log;

namespace {

// The machine's local zone offset at that instant.
Time localTime(std::int64_t unix) {
  const auto t = static_cast<std::time_t>(unix);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return Time::FromUnix(unix);
  return Time::FromUnix(unix, 0, static_cast<std::int32_t>(tm.tm_gmtoff));
}

Result<std::int64_t> parseTimestamp(std::string_view text) {
  std::int64_t v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec == std::errc::result_out_of_range)
    return fail(fmt::format("strconv.ParseInt: parsing {}: value out of range", log::Quote(text)));
  if (text.empty() || ec != std::errc() || ptr != end)
    return fail(fmt::format("strconv.ParseInt: parsing {}: invalid syntax", log::Quote(text)));
  return v;
}

// The create event must have been made for exactly this text; an empty log or a first event of
// another kind does not contradict it.
bool createEventMatches(const Context& ctx, const std::vector<Event>& events, const std::string& linkHash) {
  if (events.empty()) return true;
  const Event& first = events.front();
  if (first.Type != EventCreate || first.PrescriptionHash.empty() || first.PrescriptionHash == linkHash) return true;
  log::Warn(ctx, "Prescription hash mismatch with create event",
            log::String("expected_content_hash", first.PrescriptionHash),
            log::String("actual_content_hash", linkHash));
  return false;
}

}  // namespace

bool IsCancelled(const Context& ctx, std::set<std::string>& visited, const Cancellations& cancellations,
                 const Event& event) {
  if (!visited.insert(event.ID).second) {
    log::Error(ctx, "cancellation events loop detected", log::String("event_id", event.ID));
    return false;
  }
  auto it = cancellations.find(event.ID);
  if (it == cancellations.end()) return false;
  const Event& cancel = *it->second;
  // Only the actor of an event can cancel it.
  if (cancel.Actor != event.Actor) {
    log::Error(ctx, "found malformed cancellation event (different user then original event)",
               log::String("event_id", cancel.ID));
    return false;
  }
  return !IsCancelled(ctx, visited, cancellations, cancel);
}

std::vector<Event> CalculateEffectiveEvents(const Context& ctx, const std::vector<Event>& events) {
  Cancellations cancellations;
  for (const Event& e : events) {
    if (e.Type != EventCancel) continue;
    auto [it, inserted] = cancellations.try_emplace(e.EventData.EventID, &e);
    if (!inserted) {
      log::Error(ctx, "duplicated cancellation event for event", log::String("event_id", e.ID));
      it->second = &e;
    }
  }
  std::vector<Event> effective;
  for (const Event& e : events) {
    std::set<std::string> visited;
    if (!IsCancelled(ctx, visited, cancellations, e)) effective.push_back(e);
  }
  return effective;
}

void EPrescriptionVerificationRepresentation::UpdateFromEventsHistory(const std::vector<Event>& effective) {
  for (const Event& e : effective) {
    if (e.Type == EventLock) {
      LockedAt = e.Timestamp;
    } else if (e.Type == EventUnlock) {
      LockedAt.reset();
    } else if (e.Type == EventRevoke) {
      Revoked = true;
      RevokedAt = e.Timestamp;
      RevokedBy = e.Actor;
    } else if (e.Type == EventFullDispense) {
      Dispensed = true;
      DispensedAt = e.Timestamp;
      DispensedBy = e.Actor;
    } else if (e.Type == EventPartialDispense) {
      for (const Dispense& d : e.Dispenses)
        PartialDispensations.push_back({d.Amount, e.Timestamp, e.Actor, d.ID, d.SubstituteIdType});
    }
  }
}

void EPrescriptionVerificationRepresentation::HideLockReasons() {
  LockReason.clear();
  UnlockReason.clear();
  for (Event& e : Events) e.UnsetLockAndUnlockReasons();
}

Result<EPrescriptionVerificationRepresentation> VerifyERx(const Context& ctx, const ERxPlatform& platform,
                                                          std::istream& input, const VerifyOptions& options) {
  // The link carries the medication data: only the prescription id is ever logged.
  auto parts = ParseSignedERxParts(ctx, input);
  if (!parts) return fail(parts.error());
  // The id names the prescription in request paths.
  if (auto seg = net::PathSegment(parts->ID, "prescription id"); !seg)
    return fail(perrors::NewError(ctx, CodeUnableToProcessInputFile, "invalid ePrescription ID", seg.error()));
  const std::string& id = parts->ID;

  auto keys = platform.FetchERxKeys(ctx);
  if (!keys) return fail(perrors::HandleAPIError(ctx, keys.error()));
  static const DigestFunc digests[] = {HashSHA256, HashKeccak256};
  const bool signatureValid = ValidateSignature(ctx, parts->FormatForHashing(), digests, *keys, parts->Signature);

  auto fetch = [&platform](const Context& c, const std::string& url) { return platform.FetchDocument(c, url); };
  auto eventLog = FetchERxEvents(ctx, fetch, options.StorageURL, id);
  if (!eventLog) return fail(eventLog.error());
  const bool hashCheckPassed = createEventMatches(ctx, eventLog->Events, parts->Hash);

  auto detail = platform.FetchPrescriptionDetail(ctx, options.Target, id);
  if (!detail) return fail(detail.error());

  log::Debug(ctx, "Running tampering detection checks.", log::String("prescription_id", id),
             log::Int("events_count", static_cast<std::int64_t>(eventLog->Events.size())),
             log::String("version", eventLog->Version));
  auto roots = [&platform](const Context& c) { return platform.FetchERxRootSigningCertificate(c); };
  std::optional<Err> finding;
  if (auto checked = CheckEventAuthenticityAndIntegrity(ctx, roots, id, *eventLog, detail->Record(),
                                                        options.Replacement);
      !checked) {
    if (!Is(checked.error(), ErrERxTamperingDetected)) return fail(checked.error());
    finding = checked.error();
  }

  const std::vector<Event> effective = CalculateEffectiveEvents(ctx, eventLog->Events);

  auto issued = parseTimestamp(parts->Timestamp);
  if (!issued)
    return fail(perrors::NewError(ctx, CodeUnableToProcessInputFile, "unable to parse timestamp", issued.error()));

  EPrescriptionVerificationRepresentation result;
  result.PrescriptionId = id;
  result.IssuedAt = localTime(*issued);
  result.IssuedBy = parts->Signer;
  result.Valid = signatureValid && hashCheckPassed && !finding;
  result.Locked = detail->PrescriptionData.Locked;
  result.LockReason = detail->PrescriptionData.LockReason;
  result.UnlockReason = detail->PrescriptionData.UnlockReason;
  result.Events = std::move(eventLog->Events);
  result.UpdateFromEventsHistory(effective);
  result.TamperingDetectionResult = {signatureValid, hashCheckPassed, !finding,
                                     finding ? finding->text() : std::string()};

  // The storage's events carry reasons that the platform withholds from this caller.
  if (detail->HasLockReasonsHidden()) {
    log::Debug(ctx, "Redacting lock/unlock reasons for prescription.", log::String("prescription_id", id),
               log::Int("events_count", static_cast<std::int64_t>(effective.size())));
    result.HideLockReasons();
  }
  return result;
}

}  // namespace tess::erx
