/*
 * Runs the event operations against RecordingPlatform and checks the calls they make, the errors
 * they return and the log text they write. Small factories bind an operation's arguments into an
 * Operation, so one loop can run different operations from a table. The fake finds documents by
 * exact URL, so a change in how the log URL is built shows up as a 404 and then as version "0" in
 * the recorded call.
 */
#include "erx/operations.hpp"

#include <gtest/gtest.h>

#include "erx/recording_platform_test.hpp"
#include "servicekit/log.hpp"

namespace tess::erx {
namespace {

using testing::RecordingPlatform;
namespace log = servicekit::log;

constexpr const char* kStorage = "https://storage.example";
// An id with a slash, a blank and a question mark: it must stay one path segment.
const std::string kID = "rx/1 ?x";
// kID escaped by hand as the last segment: the slash becomes %2F, the blank %20 and the question
// mark %3F. It must match the URL the operations build byte for byte, or the fake does not find
// the document.
const std::string kLogURL = "https://storage.example/bucket/eprescription/document/rx%2F1%20%3Fx";

using Operation = std::function<Result<void>(const Context&, const ERxPlatform&)>;

Operation revoke(bool main) {
  return [main](const Context& c, const ERxPlatform& p) { return RevokeERx(c, p, kStorage, kID, main); };
}
// Captures by value because the returned function outlives the parameter eventID; a reference
// would dangle by the time a test runs it.
Operation cancel(std::string eventID, bool main) {
  return [=](const Context& c, const ERxPlatform& p) { return CancelERx(c, p, kStorage, kID, eventID, main); };
}
// An absent list asks for a full dispense and is recorded as "full"; an empty list would be
// recorded as "0 items".
Operation dispense(std::optional<std::vector<Dispense>> list, bool force) {
  return [=](const Context& c, const ERxPlatform& p) { return DispenseERx(c, p, kStorage, kID, list, force); };
}
Operation lock(std::string reason) {
  return [=](const Context& c, const ERxPlatform& p) { return LockERx(c, p, kStorage, kID, reason); };
}
Operation unlock(std::string reason) {
  return [=](const Context& c, const ERxPlatform& p) { return UnlockERx(c, p, kStorage, kID, reason); };
}

// Only the version matters to the operations, so the document gets no content.
RecordingPlatform withVersion(const std::string& version) {
  RecordingPlatform p;
  p.documents[kLogURL] = StorageDocument{"", version};
  return p;
}

TEST(EventOperationsTest, EachOperationSendsTheStorageVersionAsPrecondition) {
  const std::vector<Dispense> one{{"7680123", 2, "", 0}};
  struct Case {
    const char* name;
    Operation op;
    // The expected line follows the parameter order of the interface, which is why CancelERx shows
    // the version first.
    std::string call;
  } cases[] = {
      {"revoke, main API", revoke(true), "RevokeERx(rx/1 ?x, 7, main)"},
      {"revoke, partner", revoke(false), "RevokeERx(rx/1 ?x, 7, partner)"},
      {"cancel, partner", cancel("ev/2", false), "CancelERx(7, rx/1 ?x, ev/2, partner)"},
      {"cancel, main API", cancel("ev-2", true), "CancelERx(7, rx/1 ?x, ev-2, main)"},
      {"dispense a list, forced", dispense(one, true), "DispenseERx(rx/1 ?x, 7, 1 items, force)"},
      {"full dispense", dispense(std::nullopt, false), "DispenseERx(rx/1 ?x, 7, full, no force)"},
      {"lock", lock("Rückfrage beim Arzt"), "LockERx(rx/1 ?x, 7, Rückfrage beim Arzt)"},
      {"unlock without reason", unlock(""), "UnlockERx(rx/1 ?x, 7, )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh platform for each row keeps the calls of earlier rows out of the comparison.
    auto p = withVersion("7");
    auto r = c.op(Context(), p);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    // Comparing the whole list shows that there is one fetch, that it comes before the operation
    // and that nothing follows. The ids are unescaped in the second line because escaping them is
    // left to the platform implementation.
    EXPECT_EQ(p.calls, (std::vector<std::string>{"FetchDocument(" + kLogURL + ")", c.call}));
  }

  // The recorded line holds only the size of the list, so its contents are compared separately
  // here.
  auto p = withVersion("7");
  ASSERT_TRUE(dispense(one, false)(Context(), p));
  ASSERT_EQ(p.dispensed.size(), 1u);
  EXPECT_EQ(p.dispensed[0], std::optional(one));
}

TEST(EventOperationsTest, StorageVersionWhenTheLogCannotBeRead) {
  // A log the caller may not read, or one the storage does not know, is sent as version "0":
  // the platform checks the precondition and the caller's rights itself.
  for (int status : {401, 403, 404}) {
    SCOPED_TRACE(status);
    RecordingPlatform p;
    // A 404 needs no entry, since the fake gives that answer for a URL it does not hold.
    if (status != 404) p.documents[kLogURL] = fail(testing::apiFailure(status));
    ASSERT_TRUE(revoke(false)(Context(), p));
    EXPECT_EQ(p.calls.back(), "RevokeERx(rx/1 ?x, 0, partner)");
    // Has to follow the check of calls.back(), because this direct call appends another fetch
    // line.
    EXPECT_EQ(GetPrescriptionVersion(Context(), p, kStorage, kID).value(), "0");
  }
  // Any other failure ends the operation before the platform is asked.
  RecordingPlatform p;
  p.documents[kLogURL] = fail(testing::apiFailure(500));
  for (const auto& op : {revoke(true), cancel("ev-1", true), dispense(std::nullopt, false), lock("r"), unlock("r")}) {
    // Cleared so that the count of 1 below covers this operation's fetch alone; a second entry
    // would mean the platform was asked in spite of the failed read.
    p.calls.clear();
    auto r = op(Context(), p);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(testing::codeOf(r.error()), "unknown_error");
    EXPECT_EQ(p.calls.size(), 1u);
  }
  // A log without a version header has the empty version.
  auto empty = withVersion("");
  EXPECT_EQ(GetPrescriptionVersion(Context(), empty, kStorage, kID).value(), "");
}

TEST(EventOperationsTest, PlatformFailuresAreMappedPerOperation) {
  // The same status ends differently by operation: 409 is "event_cancelled" for a cancel,
  // "unknown_error" for dispense and unlock, and comes back unchanged from revoke.
  struct Case {
    const char* name;
    Operation op;
    int status;
    std::string code;  // "" when the platform's error comes back unchanged
    std::string message;
  } cases[] = {
      {"cancel of an unknown event", cancel("ev-1", false), 404, "event_not_found", "There is no event with matching ID"},
      {"cancel of a cancelled event", cancel("ev-1", false), 409, "event_cancelled", "Event was already canceled"},
      {"cancel refused", cancel("ev-1", true), 401, "unauthorized", ""},
      {"cancel failing", cancel("ev-1", true), 500, "unknown_error", ""},
      {"dispense forbidden", dispense(std::nullopt, true), 403, "forbidden", ""},
      {"dispense conflict", dispense(std::nullopt, true), 409, "unknown_error", ""},
      {"lock refused", lock("r"), 401, "unauthorized", ""},
      {"unlock conflict", unlock("r"), 409, "unknown_error", ""},
      {"revoke conflict", revoke(true), 409, "", ""},
      {"revoke forbidden", revoke(false), 403, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = withVersion("3");
    // The read of version "3" still succeeds, so the failure under test comes from the operation
    // and not from the fetch.
    p.operationError = testing::apiFailure(c.status);
    auto r = c.op(Context(), p);
    ASSERT_FALSE(r.has_value());
    // Mapping an error must not lose the platform's status underneath it.
    EXPECT_EQ(perrors::GetStatusCodeFromError(r.error()), c.status);
    EXPECT_EQ(testing::codeOf(r.error()), c.code);
    // An empty message in the table means that the text is not checked, not that it must be empty.
    if (!c.message.empty()) {
      EXPECT_EQ(testing::messageOf(r.error()), c.message);
    }
    if (c.code.empty()) {
      EXPECT_TRUE(perrors::GetApiError(r.error()).has_value());
    }
  }
}

TEST(EventOperationsTest, IdentifiersThatCannotBeOnePathSegmentAreRefusedBeforeAnyCall) {
  // The first two rows write out their lambdas because the factories above pass kID as the
  // prescription id.
  struct Case {
    const char* name;
    Operation op;
    std::string text;
  } cases[] = {
      {"empty prescription id",
       [](const Context& c, const ERxPlatform& p) { return RevokeERx(c, p, kStorage, "", true); },
       "empty prescription id"},
      {"dot-dot prescription id",
       [](const Context& c, const ERxPlatform& p) { return LockERx(c, p, kStorage, "..", "r"); },
       "invalid prescription id"},
      {"empty event id", cancel("", false), "empty event id"},
      {"dot event id", cancel(".", false), "invalid event id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = withVersion("3");
    auto r = c.op(Context(), p);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.text);
    // No calls at all means that even the storage read was not made, for a bad event id as well as
    // for a bad prescription id.
    EXPECT_TRUE(p.calls.empty());
  }
}

TEST(EventOperationsTest, LogsNameThePrescriptionButNeverTheReason) {
  auto out = std::make_shared<log::StringWriter>();
  // The debug level lets the lowest-level lines through too, so a reason logged there would also
  // be found.
  log::SetDefault(log::Logger(log::NewTextHandler(out, {.level = log::LevelDebug})));
  auto p = withVersion("9");
  ASSERT_TRUE(dispense(std::nullopt, false)(Context(), p));
  ASSERT_TRUE(lock("Verdacht auf Missbrauch")(Context(), p));
  // Set only now, so that the dispense and the lock succeed and the unlock takes the failure path,
  // where a reason could slip into the log with the error.
  p.operationError = testing::apiFailure(500);
  ASSERT_FALSE(unlock("Verdacht ausgeräumt")(Context(), p));
  log::ResetDefault();
  const std::string text = out->Str();
  EXPECT_NE(text.find("msg=\"Got prescription\" prescription_version=9 prescription_id=\"rx/1 ?x\""),
            std::string::npos)
      << text;
  // Both reasons contain this word, so one search covers the lock and the failed unlock.
  EXPECT_EQ(text.find("Verdacht"), std::string::npos) << text;
}

}  // namespace
}  // namespace tess::erx
