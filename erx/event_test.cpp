/*
 * Checks the canonical JSON and the hashes of events against reference vectors, then the reading
 * of logs through a fake storage. The hash tests also vary single fields to show which of them
 * each hash covers. The reading tests put an answer into FakeStorage, call FetchERxEvents with its
 * fetcher, and look at the result and at the URLs that were asked for.
 */
#include "erx/event.hpp"

#include <gtest/gtest.h>

#include "erx/testutil_test.hpp"
#include "pdf/client/packets.hpp"

namespace tess::erx {
namespace {

using testing::codeOf;
using testing::messageOf;

// Canonical forms and hashes by the reference writer of tests/vectors/generate.mjs.
TEST(EventHashTest, CanonicalJSONAndHashesMatchReference) {
  const auto& cases = testing::vectors().at("events");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    // The stored text is parsed into an Event first, so the comparison covers the field mapping as
    // well as the writer.
    auto ev = json::Unmarshal<Event>(c.at("stored").get<std::string>());
    ASSERT_TRUE(ev.has_value()) << ev.error().text();
    EXPECT_EQ(CanonicalEventJSON(*ev), c.at("canonical").get<std::string>());
    EXPECT_EQ(*HashForVerification(*ev), c.at("verificationHash").get<std::string>());
    EXPECT_EQ(*HashToSignaturePayload(*ev), c.at("payloadHash").get<std::string>());
  }
}

TEST(EventHashTest, CanonicalFormDetails) {
  Event e;
  e.ID = "e";
  e.Type = "full_dispense";
  e.Timestamp = *Time::Parse("2025-01-02T03:04:05.500+02:00");
  const std::string canon = CanonicalEventJSON(e);
  // An empty event_data is still written, as {}, while an empty list of dispenses is left out.
  // Changing either would change the hash of existing events.
  EXPECT_NE(canon.find(R"("event_data":{})"), std::string::npos);
  EXPECT_EQ(canon.find("dispenses"), std::string::npos);
  // The fraction .500 is cut to .5, and the offset +02:00 is kept, not converted to UTC.
  EXPECT_NE(canon.find(R"("timestamp":"2025-01-02T03:04:05.5+02:00")"), std::string::npos);

  // Signatures change the verification hash but not the signature payload hash.
  Event a = e, b = e;
  a.Signature = "one";
  b.Signature = "two";
  EXPECT_NE(*HashForVerification(a), *HashForVerification(b));
  EXPECT_EQ(*HashToSignaturePayload(a), *HashToSignaturePayload(b));
  // The stored chain hash takes part in neither.
  a.ChainHash = "ff";
  EXPECT_EQ(*HashForVerification(a), *HashForVerification(Event(a)));
  // Differs from `a` only in the chain hash, so equal results show that the stored value is
  // ignored.
  Event noHash = a;
  noHash.ChainHash.clear();
  EXPECT_EQ(*HashForVerification(a), *HashForVerification(noHash));

  EXPECT_EQ(ToSHA256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");  // FIPS 180-2
}

TEST(EventHashTest, ChainHashMatchesReference) {
  for (const auto& c : testing::vectors().at("chains")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    std::vector<Event> events;
    for (const auto& s : c.at("stored")) events.push_back(*json::Unmarshal<Event>(s.get<std::string>()));
    // Hashing sets parent hashes along the way; this snapshot shows that the caller's events keep
    // theirs.
    const auto before = events;
    EXPECT_EQ(*HashEventsChain(events), c.at("chainHash").get<std::string>());
    EXPECT_EQ(events, before);  // works on copies
  }
}

// ---- reading the log ----

struct FakeStorage {
  // Records each requested URL, so a test can check the address or prove that no call was made.
  std::vector<std::string> urls;
  Result<StorageDocument> answer = StorageDocument{};
  // The returned function holds a pointer to this object, so the FakeStorage must outlive it. Each
  // call gives the same answer, which can be replaced between calls.
  DocumentFetcher fn() {
    return [this](const Context&, const std::string& url) {
      urls.push_back(url);
      return answer;
    };
  }
};

// Packs the payloads with the client's own AppendPacket, in the order given, so the tests need not
// spell out the packet format.
std::string streamOf(std::initializer_list<std::string> payloads) {
  std::string out;
  for (const auto& p : payloads) EXPECT_TRUE(pdf::client::AppendPacket(out, p).has_value());
  return out;
}

TEST(FetchERxEventsTest, ReadsEventsAndVersion) {
  FakeStorage storage;
  storage.answer = StorageDocument{
      streamOf({R"({"id":"a","type":"create","timestamp":"2025-01-01T00:00:00Z"})", R"({"id":"b","type":"lock"})"}), "7"};
  // The id holds a blank, slashes and dots to exercise the escaping; the second event omits its
  // timestamp, which must not stop the read.
  auto log = FetchERxEvents(Context(), storage.fn(), "https://store.example", "rx 1/../x");
  ASSERT_TRUE(log.has_value()) << log.error().text();
  ASSERT_EQ(log->Events.size(), 2u);
  EXPECT_EQ(log->Events[0].ID, "a");
  EXPECT_EQ(log->Events[1].Type, "lock");
  EXPECT_EQ(log->Version, "7");
  EXPECT_FALSE(log->Missing);
  // The id stays one path segment.
  EXPECT_EQ(storage.urls.at(0), "https://store.example/bucket/eprescription/document/rx%201%2F..%2Fx");
}

TEST(FetchERxEventsTest, StorageFailures) {
  {
    FakeStorage storage;
    // The 404 arrives as a failed fetch, yet the result must be a value: an empty log with the
    // flag set.
    storage.answer = fail(testing::apiFailure(404));
    auto log = FetchERxEvents(Context(), storage.fn(), "https://s", "rx");
    ASSERT_TRUE(log.has_value());
    EXPECT_TRUE(log->Missing);
    EXPECT_TRUE(log->Events.empty());
    EXPECT_EQ(log->Version, "");
  }
  // A refused read is an error, never an empty log.
  struct Case {
    int status;
    const char* code;
  } cases[] = {{401, "unauthorized"}, {403, "forbidden"}, {500, "unknown_error"}};
  // Each status must keep its own code, so a caller can tell a missing login from a missing
  // permission.
  for (const auto& c : cases) {
    FakeStorage storage;
    storage.answer = fail(testing::apiFailure(c.status));
    auto log = FetchERxEvents(Context(), storage.fn(), "https://s", "rx");
    ASSERT_FALSE(log.has_value());
    EXPECT_EQ(codeOf(log.error()), c.code);
  }
  {
    FakeStorage storage;
    // The first packet is a good event and the second is not JSON; the read must fail as a whole
    // instead of returning the first event alone.
    storage.answer = StorageDocument{streamOf({R"({"id":"a"})", "not json"}), "1"};
    auto log = FetchERxEvents(Context(), storage.fn(), "https://s", "rx");
    ASSERT_FALSE(log.has_value());
    EXPECT_EQ(codeOf(log.error()), "unknown_error");
    EXPECT_EQ(messageOf(log.error()), "unable to unmarshal event");
  }
  {
    FakeStorage storage;
    storage.answer = StorageDocument{"XYZ\x01\0\0\0\0", "1"};
    // A stream the packet decoder refuses keeps the decoder's own error code, since FetchERxEvents
    // passes that error on unchanged.
    EXPECT_EQ(codeOf(FetchERxEvents(Context(), storage.fn(), "https://s", "rx").error()), "da_packet_decoding_failed");
  }
  FakeStorage storage;
  // All three ids share one storage, so the empty URL list below proves that each was refused
  // before any fetch.
  for (const char* id : {"", ".", ".."}) EXPECT_FALSE(FetchERxEvents(Context(), storage.fn(), "https://s", id).has_value());
  EXPECT_TRUE(storage.urls.empty());
}

}  // namespace
}  // namespace tess::erx
