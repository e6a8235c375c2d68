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

CancellationCheck::CancellationCheck(const Context& ctx, const Cancellations& cancellations)
    : ctx_(ctx), cancellations_(cancellations) {}

bool CancellationCheck::IsCancelled(const Event& event) {
  auto it = cancellations_.find(event.ID);
  if (it == cancellations_.end()) return false;
  // Only the actor of an event can cancel it.
  if (it->second->Actor != event.Actor) {
    log::Error(ctx_, "found malformed cancellation event (different user then original event)",
               log::String("event_id", it->second->ID));
    return false;
  }
  return !cancelEventCancelled(it->first);
}

// The walk goes from an id to the cancel event that targets it, then on from that cancel event's
// own id. Its steps form a graph in which every id has at most one successor (none when no cancel
// event targets the id or the one that does is by another actor), so a walk either ends ("not
// cancelled") or closes a loop. A cancel event whose own id was already seen on the walk answers
// "not cancelled"; so on a loop of k ids every member answers "cancelled" exactly when k is even,
// and before the loop (or an end) the answers alternate. Every id on a walk gets its answer, and
// a later walk stops at the first id that has one.
bool CancellationCheck::cancelEventCancelled(const std::string& start) {
  if (auto done = answers_.find(start); done != answers_.end()) return done->second;
  std::vector<std::string_view> path;  // ids walked, each still without an answer
  std::map<std::string_view, size_t> onPath;
  std::string_view id = start;
  bool next = false;  // the answer of the step after path.back()
  for (;;) {
    onPath.emplace(id, path.size());
    path.push_back(id);
    const Event& cancel = *cancellations_.find(id)->second;
    auto it = cancellations_.find(cancel.ID);
    const bool ends = it == cancellations_.end() || it->second->Actor != cancel.Actor;
    if (ends) {
      if (it != cancellations_.end())
        log::Error(ctx_, "found malformed cancellation event (different user then original event)",
                   log::String("event_id", it->second->ID));
      answers_[path.back()] = false;
      path.pop_back();
      next = false;
      break;
    }
    if (auto seen = onPath.find(cancel.ID); seen != onPath.end()) {
      log::Error(ctx_, "cancellation events loop detected", log::String("event_id", cancel.ID));
      const size_t first = seen->second;
      const bool inLoop = (path.size() - first) % 2 == 0;
      for (size_t k = first; k < path.size(); ++k) answers_[path[k]] = inLoop;
      path.resize(first);
      next = inLoop;
      break;
    }
    if (auto done = answers_.find(it->first); done != answers_.end()) {
      next = done->second;
      break;
    }
    id = it->first;
  }
  for (auto k = path.rbegin(); k != path.rend(); ++k) {
    next = !next;
    answers_[*k] = next;
  }
  return answers_.find(start)->second;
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
  CancellationCheck check(ctx, cancellations);
  std::vector<Event> effective;
  for (const Event& e : events) {
    if (!check.IsCancelled(e)) effective.push_back(e);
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
