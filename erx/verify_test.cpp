/*
 * Checks verification of a signed link end to end, and the cancellation rules on their own. The
 * fixture issues a signing certificate, builds a signed and hash-chained event log, and places it
 * in a recording platform together with a matching detail; a test then changes one side and
 * verifies the link. publish() has to come before such changes, because it replaces both the
 * stored log and the detail. The cancellation tests skip keys and hashes and feed bare events to
 * CalculateEffectiveEvents, comparing it with fixed tables, a simple recursive model and logs of
 * 100,000 events.
 */
#include "erx/verify.hpp"

#include <chrono>
#include <random>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "erx/chmed.hpp"
#include "erx/recording_platform_test.hpp"
#include "erx/testpki_test.hpp"
#include "erx/testutil_test.hpp"
#include "servicekit/log.hpp"

namespace tess::erx {
namespace {

using namespace testing;  // the shared test PKI and the recording platform
namespace log = servicekit::log;

// The reference stays valid for the whole run, as it points into the static JSON value held by
// vectors().
const json::Json& vec() { return vectors()["verification"]; }

// Passed as the storage URL and also used to build `logURL`; the two must agree or the stored log
// is not found.
constexpr const char* kStorage = "https://storage.example";

// An aggregate filled by position, so the order of the fields matters: {"ev-3", "cancel",
// "doctor-1", "ev-2"} gives id, type, actor and target. The defaults let a spec stop after the
// type.
struct EventSpec {
  std::string id, type, actor = "user-1";
  std::string target = {};  // a cancel event's target
  std::vector<Dispense> dispenses = {};
  std::string lockReason = {};
};

// Sets up a new leaf key, leaf certificate and platform for each test, so changes made by one test
// do not reach the next.
class VerifyERxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = *ParseX509Certificate(testdata("test_root.pem"));
    auto builtin = ParseBuiltinIntermediate();
    ASSERT_TRUE(builtin.has_value()) << builtin.error().text();
    // The intermediate and its key are loaded before the leaf, which is signed with them. The key
    // file has to belong to this certificate, or the leaf would not verify against it.
    intermediate = *builtin;
    intermediateKey = loadKey(testdata("test_intermediate.key"));
    leafKey = newKey();
    // Valid from 60 days ago to 60 days ahead, so the event times, which start 10 days ago, fall
    // inside the period.
    leaf = issue({"event signer", now - 60 * day, now + 60 * day}, leafKey.get(), intermediate.get(),
                 intermediateKey.get());
    platform.keys = vec()["keys"].get<std::vector<std::string>>();
    platform.roots = std::vector<std::string>{toPEM(root.get())};
    id = vec()["prescriptionId"].get<std::string>();
    // Has to equal the address VerifyERx requests for this id, because the recording platform
    // looks documents up by it.
    logURL = std::string(kStorage) + "/bucket/eprescription/document/" + id;
  }

  // A log signed and chained as the platform writes it; the first event is the create event of
  // the vectors' prescription.
  std::vector<Event> makeLog(const std::vector<EventSpec>& specs) {
    // Each event is completed before it is hashed: the parent hash is set first, then the payload
    // is signed, and the chain hash is taken with the signature in place. That chain hash becomes
    // the parent of the next event, and the first event has an empty parent. A change to an event
    // after this point no longer agrees with its hashes.
    std::vector<Event> events;
    std::string parent;
    for (std::size_t i = 0; i < specs.size(); ++i) {
      const auto& s = specs[i];
      Event e;
      e.ID = s.id;
      e.Type = s.type;
      e.Actor = s.actor;
      e.ActorName = "Name of " + s.actor;
      e.EventData.EventID = s.target;
      e.Dispenses = s.dispenses;
      e.LockReason = s.lockReason;
      e.Cancellable = s.type != "create";
      // Events lie one minute apart, so the third one is stamped eventTime + 120 seconds.
      e.Timestamp = Time::FromUnix(eventTime + static_cast<std::int64_t>(i) * 60);
      // The hash of the prescription text in the vectors, which the create-event check compares
      // with the hash of the link.
      if (s.type == "create") e.PrescriptionHash = vec()["prescriptionHash"].get<std::string>();
      e.ParentHash = parent;
      e.Signature = signJWS(*HashToSignaturePayload(e), leafKey.get(), chainOf({leaf.get(), intermediate.get()}));
      e.ChainHash = *HashForVerification(e);
      parent = e.ChainHash;
      events.push_back(e);
    }
    return events;
  }

  // Stores the log and has the platform report it as it is.
  void publish(const std::vector<Event>& events, const std::string& version = "3") {
    platform.storeLog(logURL, events, version);
    PrescriptionDetail d;
    // The detail names the chain hash of the last event, or an empty string for an empty log.
    // Together with the version, this is what the stored log is checked against.
    d.LastEventHash = events.empty() ? "" : events.back().ChainHash;
    d.Version = version;
    platform.detail = d;
  }
  // Call it after publish(), which supplies the detail; a later publish() replaces the object and
  // drops edits made through this reference.
  PrescriptionDetail& detail() { return *platform.detail; }

  // Hands over the intermediate loaded in SetUp as the replacement certificate. A raw pointer is
  // enough, as the fixture keeps the certificate alive during the call.
  Result<EPrescriptionVerificationRepresentation> verify(const std::string& link) {
    std::istringstream in(link);
    return VerifyERx(Context(), platform, in, VerifyOptions{kStorage, ERxTargetPartner, intermediate.get()});
  }
  Result<EPrescriptionVerificationRepresentation> verify() { return verify(vec()["link"].get<std::string>()); }

  static constexpr std::int64_t day = 86400;
  // Declared before `eventTime`, which is computed from it: members are initialised in the order
  // of their declaration.
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::int64_t eventTime = now - 10 * day;
  CertificatePtr root, intermediate, leaf;
  KeyPtr intermediateKey, leafKey;
  RecordingPlatform platform;
  std::string id, logURL;
};

// The undisturbed case: all three checks pass. `Locked` stays false because it is read from the
// detail and not from the log, while the unlock event clears the time that the lock event had set.
TEST_F(VerifyERxTest, ValidPrescription) {
  publish(makeLog({{"ev-1", "create"}, {"ev-2", "lock"}, {"ev-3", "unlock"}}));
  // The unlock reason of the result comes from the detail; the log built above carries none.
  detail().PrescriptionData.UnlockReason = "geklärt";
  auto r = verify();
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->PrescriptionId, "rx-verify-1");
  EXPECT_TRUE(r->IssuedAt.Equal(Time::FromUnix(vec()["timestamp"].get<std::int64_t>())));
  EXPECT_EQ(r->IssuedBy, vec()["signer"].get<std::string>());
  EXPECT_TRUE(r->Valid);
  EXPECT_FALSE(r->Revoked);
  EXPECT_FALSE(r->Dispensed);
  EXPECT_FALSE(r->Locked);
  EXPECT_FALSE(r->LockedAt.has_value());  // the lock was lifted
  EXPECT_EQ(r->UnlockReason, "geklärt");
  EXPECT_EQ(r->Events.size(), 3u);
  EXPECT_TRUE(r->TamperingDetectionResult.ERxSignatureValid);
  EXPECT_TRUE(r->TamperingDetectionResult.ERxHashCheckPassed);
  EXPECT_TRUE(r->TamperingDetectionResult.LogsCheckPassed);

  // The keys and roots come from the main API, the detail from the chosen target.
  EXPECT_EQ(platform.calls, (std::vector<std::string>{"FetchERxKeys()", "FetchDocument(" + logURL + ")",
                                                      "FetchPrescriptionDetail(1, rx-verify-1)",
                                                      "FetchERxRootSigningCertificate()"}));

  // The JSON form: the result's keys in order, empty ones left out.
  std::vector<std::string> keys;
  // Kept in a named variable so that the value outlives the loop that iterates over its items.
  const json::Json written = json::ToJson(*r);
  for (const auto& [k, _] : written.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"prescription_id", "issued_at", "issued_by", "valid", "revoked", "locked",
                                            "unlock_reason", "dispensed", "events",
                                            "tampering_detection_result"}));
  // With no tampering finding the message is empty and its key is left out.
  EXPECT_EQ(json::ToJson(*r)["tampering_detection_result"].dump(),
            R"({"prescription_url_valid":true,"prescription_hash_check_passed":true,"logs_check_passed":true})");
}

// One event of each kind leaves its own mark on the result, with its own actor and time. The
// partial dispensation yields one entry per item, both carrying the time and actor of ev-3; the
// third value of an item, "7680111", is not carried into the result.
TEST_F(VerifyERxTest, RevokedLockedAndDispensed) {
  const std::vector<Dispense> items{{"7680123", 2, "", 0}, {"7680999", 1, "7680111", 3}};
  auto events = makeLog({{"ev-1", "create"},
                         {"ev-2", "lock", "pharmacy-1"},
                         {"ev-3", "partial_dispense", "pharmacy-1", "", items},
                         {"ev-4", "full_dispense", "pharmacy-2"},
                         {"ev-5", "revoke", "doctor-1"}});
  publish(events);
  // The lock flag follows the platform and LockedAt follows the log, so the flag has to be set
  // here as well.
  detail().PrescriptionData.Locked = true;
  auto r = verify();
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_TRUE(r->Valid);
  EXPECT_TRUE(r->Locked);
  ASSERT_TRUE(r->LockedAt.has_value());
  EXPECT_EQ(*r->LockedAt, events[1].Timestamp);
  EXPECT_TRUE(r->Revoked);
  EXPECT_EQ(r->RevokedAt, std::optional(events[4].Timestamp));
  EXPECT_EQ(r->RevokedBy, "doctor-1");
  EXPECT_TRUE(r->Dispensed);
  EXPECT_EQ(r->DispensedAt, std::optional(events[3].Timestamp));
  EXPECT_EQ(r->DispensedBy, "pharmacy-2");
  EXPECT_EQ(r->PartialDispensations,
            (std::vector<DispensationEventRepresentation>{{2, events[2].Timestamp, "pharmacy-1", "7680123", 0},
                                                          {1, events[2].Timestamp, "pharmacy-1", "7680999", 3}}));
  // A substitute type of 0 counts as empty and is left out of the JSON.
  EXPECT_EQ(json::ToJson(r->PartialDispensations[0]).dump(),
            R"({"amount":2,"timestamp":")" + events[2].Timestamp.Format() +
                R"(","dispensed_by":"pharmacy-1","medicine_id":"7680123"})");
}

// ev-3 has the same actor as ev-2 and removes the revocation. ev-5 comes from someone other than
// the actor of ev-4, so the dispensation stands. Cancelling is an ordinary part of a log, hence
// the result remains valid.
TEST_F(VerifyERxTest, CancelledEventsAreDroppedFromTheEffectiveEvents) {
  publish(makeLog({{"ev-1", "create"},
                   {"ev-2", "revoke", "doctor-1"},
                   {"ev-3", "cancel", "doctor-1", "ev-2"},
                   {"ev-4", "full_dispense", "pharmacy-1"},
                   // another user cannot cancel the pharmacy's dispensation
                   {"ev-5", "cancel", "doctor-1", "ev-4"}}));
  auto r = verify();
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_TRUE(r->Valid);
  EXPECT_FALSE(r->Revoked);
  EXPECT_TRUE(r->Dispensed);
  EXPECT_EQ(r->Events.size(), 5u);  // the log as read
}

// The answers alternate along a chain: with c1 cancelling e and c2 cancelling c1, nothing targets
// c2, so c2 stands, c1 falls and e stands again. Two events that cancel each other form an even
// loop and both stay. When two events target the same id, the later one counts.
TEST(EffectiveEventsTest, CancellationChains) {
  auto ev = [](std::string id, std::string type, std::string actor, std::string target = "") {
    Event e;
    e.ID = std::move(id);
    e.Type = std::move(type);
    e.Actor = std::move(actor);
    e.EventData.EventID = std::move(target);
    return e;
  };
  // `effective` lists the ids in log order. An empty `logged` means that nothing may be logged, at
  // debug level either.
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<std::string> effective;
    std::string logged;  // an ERROR record expected
  } cases[] = {
      {"cancel by the same actor", {ev("e", "revoke", "a"), ev("c1", "cancel", "a", "e")}, {"c1"}, ""},
      {"cancel by another actor",
       {ev("e", "revoke", "b"), ev("c1", "cancel", "a", "e")},
       {"e", "c1"},
       "found malformed cancellation event (different user then original event)"},
      {"cancelled cancellation",
       {ev("e", "revoke", "a"), ev("c1", "cancel", "a", "e"), ev("c2", "cancel", "a", "c1")},
       {"e", "c2"},
       ""},
      {"cancellations that target each other",
       {ev("c1", "cancel", "a", "c2"), ev("c2", "cancel", "a", "c1")},
       {"c1", "c2"},
       "cancellation events loop detected"},
      {"a second cancellation of one event",
       {ev("e", "lock", "a"), ev("c1", "cancel", "b", "e"), ev("c2", "cancel", "a", "e")},
       {"c1", "c2"},
       "duplicated cancellation event for event"},
      {"other kinds of event are carried along", {ev("x", "redeem", "a"), ev("y", "", "a")}, {"x", "y"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = std::make_shared<log::StringWriter>();
    // The default logger is global, so it is swapped just around the call and collects the records
    // of this case alone.
    log::SetDefault(log::Logger(log::NewTextHandler(out, {.level = log::LevelDebug})));
    auto effective = CalculateEffectiveEvents(Context(), c.events);
    log::ResetDefault();
    std::vector<std::string> ids;
    for (const auto& e : effective) ids.push_back(e.ID);
    EXPECT_EQ(ids, c.effective);
    if (c.logged.empty()) {
      EXPECT_EQ(out->Str(), "");
    } else {
      EXPECT_NE(out->Str().find("level=ERROR msg=\"" + c.logged + "\""), std::string::npos) << out->Str();
    }
  }
}

// Sets just the fields the cancellation code reads: id, type, actor and target. No signature or
// hash is needed there.
Event cancelEvent(std::string id, std::string actor, std::string target) {
  Event e;
  e.ID = std::move(id);
  e.Type = EventCancel;
  e.Actor = std::move(actor);
  e.EventData.EventID = std::move(target);
  return e;
}

// The cancellation rule walked literally, one fresh walk per event.
bool cancelledByWalk(std::set<std::string>& visited, const Cancellations& byTarget, const Event& e) {
  // Meeting an id a second time answers "not cancelled", which ends the walk on a loop. In a loop
  // of three the repeated start gives false, and going back over the three steps turns that into
  // true, false, true: the start is cancelled.
  if (!visited.insert(e.ID).second) return false;
  auto it = byTarget.find(e.ID);
  // The walk also ends where no cancel event targets the id, or where the one that does has
  // another actor.
  if (it == byTarget.end() || it->second->Actor != e.Actor) return false;
  // An event is cancelled when the event targeting it is not. The recursion goes as deep as the
  // chain, which suits the small random logs.
  return !cancelledByWalk(visited, byTarget, *it->second);
}

// The reference answer for the random test. Assigning into the map lets the last cancel event of a
// target win, as the tested code does. The map points into `events`, which outlives it.
std::vector<std::string> effectiveByWalk(const std::vector<Event>& events) {
  Cancellations byTarget;
  for (const Event& e : events)
    if (e.Type == EventCancel) byTarget[e.EventData.EventID] = &e;
  std::vector<std::string> ids;
  for (const Event& e : events) {
    // Has to be fresh for each event: ids left from an earlier walk would end this one too soon
    // and change its answer.
    std::set<std::string> visited;
    if (!cancelledByWalk(visited, byTarget, e)) ids.push_back(e.ID);
  }
  return ids;
}

std::vector<std::string> effectiveIDs(const std::vector<Event>& events) {
  std::vector<std::string> ids;
  for (const Event& e : CalculateEffectiveEvents(Context(), events)) ids.push_back(e.ID);
  return ids;
}

// Small logs drawn at random from few ids and two actors hold every shape a log can take:
// chains, loops of every length, chains into loops, repeated ids, a second cancel event of one
// target, cancel events by another actor, cancel events of themselves.
TEST(EffectiveEventsTest, SameAnswersAsTheWalkOnEveryShapeOfLog) {
  // The fixed seed gives the same sequence on each run, so a failing round can be reproduced.
  std::mt19937 rng(28);
  const char* ids[] = {"a", "b", "c", "d", "e", "f"};
  for (int round = 0; round < 20000; ++round) {
    std::vector<Event> events;
    // One to nine events drawn from six ids; a log of more than six must therefore repeat an id.
    const int n = 1 + int(rng() % 9);
    for (int i = 0; i < n; ++i) {
      std::string id = ids[rng() % 6], actor = rng() % 5 == 0 ? "b" : "a";
      // About one event in four is a plain revocation. The others are cancel events, so chains and
      // loops come up often.
      if (rng() % 4 == 0) {
        Event e;
        e.ID = id;
        e.Type = EventRevoke;
        e.Actor = actor;
        events.push_back(e);
      } else {
        events.push_back(cancelEvent(id, actor, ids[rng() % 6]));
      }
    }
    // Shown on failure: "c>a/b " is event c by actor b targeting a, and "d>/a " is a revocation d
    // by actor a with no target.
    std::string shape;
    for (const Event& e : events) shape += e.ID + ">" + e.EventData.EventID + "/" + e.Actor + " ";
    SCOPED_TRACE(shape);
    // Random logs produce many loop, duplicate and wrong-actor records; they go to a writer that
    // nobody reads.
    log::SetDefault(log::Logger(log::NewTextHandler(std::make_shared<log::StringWriter>(), {})));
    ASSERT_EQ(effectiveIDs(events), effectiveByWalk(events));
    log::ResetDefault();
  }
}

// 100,000 links, walked without recursion: a chain in which each event cancels the one before
// it, and a loop of odd length (every member cancelled).
TEST(EffectiveEventsTest, LongChainsAndLoops) {
  // Even on purpose: the chain then splits into two equal halves, and the loop below, with one
  // event more, has odd length.
  constexpr int n = 100000;
  std::vector<Event> chain;
  Event first;
  first.ID = "ev-0";
  first.Type = EventRevoke;
  first.Actor = "a";
  chain.push_back(first);
  // Event i targets event i - 1, so the last one, ev-99999, has nothing targeting it and stands.
  for (int i = 1; i < n; ++i) chain.push_back(cancelEvent(fmt::format("ev-{}", i), "a", fmt::format("ev-{}", i - 1)));
  const auto effective = effectiveIDs(chain);
  // Counting from the end, every second event stands: ev-99999, ev-99997, ..., ev-1.
  ASSERT_EQ(effective.size(), size_t(n / 2));
  // The result keeps log order, so the lowest standing id comes first. The revocation ev-0 is
  // cancelled by ev-1.
  EXPECT_EQ(effective.front(), "ev-1");
  EXPECT_EQ(effective.back(), fmt::format("ev-{}", n - 1));

  std::vector<Event> loop;
  // There are 100,001 events. Event i targets i + 1, and the modulo sends the last one, ev-100000,
  // back to ev-0, which closes the loop.
  for (int i = 0; i <= n; ++i) loop.push_back(cancelEvent(fmt::format("ev-{}", i), "a", fmt::format("ev-{}", (i + 1) % (n + 1))));
  log::SetDefault(log::Logger(log::NewTextHandler(std::make_shared<log::StringWriter>(), {})));
  // On an odd loop all members count as cancelled, so nothing is left; an even loop would keep
  // them all.
  EXPECT_TRUE(effectiveIDs(loop).empty());
  log::ResetDefault();
}

// A log that disagrees with what the platform holds must give a result with `Valid` false and a
// message, not a failed call.
TEST_F(VerifyERxTest, TamperedLogsAreFindings) {
  // Only the start of the message is compared where it continues with a hash, because times and
  // signatures, and so the hashes, differ from run to run.
  struct Case {
    const char* name;
    std::function<void(std::vector<Event>&, std::string& storageVersion)> tamper;
    std::string messageStart;
  } cases[] = {
      {"a revocation removed from the log",
       [](std::vector<Event>& events, std::string&) { events.erase(events.begin() + 1); },
       "recomputed chain hash "},
      {"an event's actor changed",
       [](std::vector<Event>& events, std::string&) { events[1].Actor = "someone else"; },
       "recomputed chain hash "},
      {"an older version of the log", [](std::vector<Event>&, std::string& v) { v = "2"; },
       "latest event version from storage \"2\" does not match version from API \"3\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform.calls.clear();
    auto events = makeLog({{"ev-1", "create"}, {"ev-2", "revoke", "doctor-1"}, {"ev-3", "lock"}});
    // Publishes the intact log first, so that the detail holds its last hash and version "3". The
    // second storeLog call then replaces the stored copy alone, which creates the disagreement.
    publish(events);
    std::string version = "3";
    c.tamper(events, version);
    platform.storeLog(logURL, events, version);
    auto r = verify();
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_FALSE(r->Valid);
    // The issuer signature covers the link and not the event log, so it still holds.
    EXPECT_TRUE(r->TamperingDetectionResult.ERxSignatureValid);
    EXPECT_FALSE(r->TamperingDetectionResult.LogsCheckPassed);
    EXPECT_TRUE(r->TamperingDetectionResult.LogsCheckMessage.starts_with(c.messageStart))
        << r->TamperingDetectionResult.LogsCheckMessage;
    EXPECT_TRUE(r->TamperingDetectionResult.LogsCheckMessage.ends_with(": eRx tampering detected"));
  }

  // The platform's own report of tampering.
  publish(makeLog({{"ev-1", "create"}}));
  // Log and detail agree here; the report by itself has to be enough to make the prescription
  // invalid.
  detail().TamperingReport = TamperingReport{"", "", "chain broken at ev-1"};
  auto r = verify();
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_FALSE(r->Valid);
  EXPECT_EQ(r->TamperingDetectionResult.LogsCheckMessage,
            "the server detected that the prescription has been tampered with: \"chain broken at ev-1\": eRx "
            "tampering detected");
}

TEST_F(VerifyERxTest, LinkSignatureAndCreateEventChecks) {
  publish(makeLog({{"ev-1", "create"}}));
  // Another text under the link's signature: neither the issuer signature nor the create event
  // matches it.
  auto r = verify(vec()["otherTextLink"].get<std::string>());
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_FALSE(r->Valid);
  EXPECT_FALSE(r->TamperingDetectionResult.ERxSignatureValid);
  EXPECT_FALSE(r->TamperingDetectionResult.ERxHashCheckPassed);
  // The log check works on the events and the platform's record and is not given the hash of the
  // link text, so it passes independently.
  EXPECT_TRUE(r->TamperingDetectionResult.LogsCheckPassed);

  // Without a signature the link is not valid, and the call still succeeds.
  std::string link = vec()["link"].get<std::string>();
  // Adding 3 keeps "&s=" and cuts what follows, so the parameter is present but empty. The text
  // before it is unchanged, which is why the hash check still passes.
  auto unsigned_ = verify(link.substr(0, link.find("&s=") + 3));
  ASSERT_TRUE(unsigned_.has_value()) << unsigned_.error().text();
  EXPECT_FALSE(unsigned_->TamperingDetectionResult.ERxSignatureValid);
  EXPECT_TRUE(unsigned_->TamperingDetectionResult.ERxHashCheckPassed);
  EXPECT_FALSE(unsigned_->Valid);
}

TEST_F(VerifyERxTest, LockReasonsAreHiddenWhenThePlatformWithholdsThem) {
  // The reason is set by name, since filling it by position would mean spelling out actor, target
  // and dispenses too.
  EventSpec locked{"ev-2", "lock"};
  locked.lockReason = "Verdacht auf Fälschung";
  publish(makeLog({{"ev-1", "create"}, locked}));
  auto hidden = verify();
  ASSERT_TRUE(hidden.has_value()) << hidden.error().text();
  EXPECT_TRUE(hidden->Valid);  // the reasons are hidden after the checks
  // Redaction blanks the reason but keeps the event in the list.
  EXPECT_EQ(hidden->Events[1].LockReason, "");
  // Searches the whole JSON, nested events included; the text is also part of "unlock_reason", so
  // both keys are covered.
  EXPECT_EQ(json::ToJson(*hidden).dump().find("lock_reason"), std::string::npos);

  // Now the platform itself discloses the reason, so the one from the storage may appear as well.
  detail().Events = {PrescriptionDetailEvent{"Verdacht auf Fälschung", ""}};
  auto shown = verify();
  ASSERT_TRUE(shown.has_value()) << shown.error().text();
  EXPECT_EQ(shown->Events[1].LockReason, "Verdacht auf Fälschung");
}

TEST_F(VerifyERxTest, UnreadableOrLostLogsAreErrors) {
  // A log the storage refuses would show an untouched prescription: it is an error.
  for (int status : {401, 403}) {
    SCOPED_TRACE(status);
    publish(makeLog({{"ev-1", "create"}, {"ev-2", "revoke"}}));
    // Comes after publish(), which stores a readable log under the same address and would
    // overwrite this failure.
    platform.documents[logURL] = fail(apiFailure(status));
    auto r = verify();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(codeOf(r.error()), status == 401 ? "unauthorized" : "forbidden");
  }
  // Lost by the storage while the platform holds a chain: an error, not a finding.
  publish(makeLog({{"ev-1", "create"}, {"ev-2", "revoke"}}));
  // Empties the storage alone; the detail still names a last event hash, so the platform expects a
  // log.
  platform.documents.clear();
  auto lost = verify();
  ASSERT_FALSE(lost.has_value());
  // Tells a check that could not be carried out from one that found tampering: only the latter
  // would give a result.
  EXPECT_FALSE(Is(lost.error(), ErrERxTamperingDetected));

  // A prescription without any events at all, old style: valid, nothing recorded.
  platform.detail = PrescriptionDetail{};
  auto none = verify();
  ASSERT_TRUE(none.has_value()) << none.error().text();
  EXPECT_TRUE(none->Valid);
  EXPECT_TRUE(none->Events.empty());
}

TEST_F(VerifyERxTest, FailuresOfTheCallAndOfTheLink) {
  publish(makeLog({{"ev-1", "create"}}));
  const std::string link = vec()["link"].get<std::string>();
  const auto t = link.find("&t=");
  // Swaps the time value and keeps the signature part: "&t=1&s=x" would become "&t=soon&s=x". The
  // changed link fails no earlier step, as a signature mismatch merely makes the result invalid.
  const std::string badTime = link.substr(0, t) + "&t=soon" + link.substr(link.find("&s="));
  auto r = verify(badTime);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(codeOf(r.error()), "unable_to_process_input_file");
  EXPECT_EQ(messageOf(r.error()), "unable to parse timestamp");
  // Keys, event log, detail and root certificates are all fetched before the timestamp is parsed.
  EXPECT_EQ(platform.calls.size(), 4u);  // after the platform calls

  // The keys call failing is mapped; the detail call's failure comes back as it is.
  platform.calls.clear();
  platform.keys = fail(apiFailure(403));
  auto keys = verify();
  ASSERT_FALSE(keys.has_value());
  EXPECT_EQ(codeOf(keys.error()), "forbidden");
  // The keys have to work again, or the call would stop before it reaches the detail.
  platform.keys = vec()["keys"].get<std::vector<std::string>>();
  platform.detail = fail(apiFailure(500));
  auto det = verify();
  ASSERT_FALSE(det.has_value());
  // VerifyERx passes this error on without mapping it, so it has no code, yet the HTTP status can
  // still be read from it.
  EXPECT_EQ(codeOf(det.error()), "");
  EXPECT_EQ(perrors::GetStatusCodeFromError(det.error()), 500);

  // An empty prescription id never reaches a request path.
  platform.calls.clear();
  // Encodes a prescription whose id is empty. The link itself can be read, and the id is refused
  // before the first platform call, which the empty call list confirms.
  const std::string empty = *EncodeCHMED16A1(json::Json{{"Id", ""}}) + "&i=x&t=1&s=";
  auto e = verify("https://erx.example/#" + empty);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(codeOf(e.error()), "unable_to_process_input_file");
  EXPECT_TRUE(platform.calls.empty());
}

// Drives both logging paths of a successful call, the hash mismatch and the redaction, and then
// searches everything that was logged for medical content.
TEST_F(VerifyERxTest, MedicalDataStaysOutOfTheLogs) {
  EventSpec locked{"ev-2", "lock"};
  locked.lockReason = "Verdacht auf Fälschung";
  auto events = makeLog({{"ev-1", "create"}, locked});
  // Replaced after the log was built. The value is not empty and differs from the link's hash, so
  // the mismatch warning is written.
  events[0].PrescriptionHash = "0x" + std::string(64, '1');  // a create-event mismatch is logged
  publish(events);
  auto out = std::make_shared<log::StringWriter>();
  // Debug level is needed because the redaction record is written at that level, and it lets the
  // search cover the most detailed output.
  log::SetDefault(log::Logger(log::NewTextHandler(out, {.level = log::LevelDebug})));
  auto r = verify();
  // Restored before the assertions, so a failing one cannot leave this logger in place for later
  // tests.
  log::ResetDefault();
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_FALSE(r->TamperingDetectionResult.ERxHashCheckPassed);
  const std::string text = out->Str();
  EXPECT_NE(text.find("msg=\"Prescription hash mismatch with create event\""), std::string::npos) << text;
  EXPECT_NE(text.find("msg=\"Redacting lock/unlock reasons for prescription.\" prescription_id=rx-verify-1"),
            std::string::npos)
      << text;
  const std::string link = vec()["link"].get<std::string>();
  // Takes the text between '#' and the first '&', the part of the link that carries the medication
  // data.
  const std::string chmedText = link.substr(link.find('#') + 1, link.find('&') - link.find('#') - 1);
  // Looking for a 40-character piece instead of the full text also catches a record in which the
  // end of the text is cut off.
  EXPECT_EQ(text.find(chmedText.substr(9, 40)), std::string::npos);
  // The first word of the lock reason is plain ASCII, so the search works however the log writes
  // the umlaut further on.
  EXPECT_EQ(text.find("Verdacht"), std::string::npos);
}

}  // namespace
}  // namespace tess::erx
