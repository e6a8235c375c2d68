/*
 * Drives the remote logger against a fake platform and checks what arrives there. Each fixture
 * test emits numbered records through the remote handler, waits for the uploads it expects, and
 * then compares batch sizes, record numbers and headers. The logger's own messages go to a
 * separate default logger that writes into a string, so they can be checked without being shipped.
 * Failed sends are produced by answers slower than the request time-out. The last test checks the
 * JSON of a single record without any server.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/time.hpp"
#include "cli/remotelog/remote.hpp"
#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::cli::remotelog {
namespace {

namespace log = servicekit::log;
using fakeplatform::Answer;
using fakeplatform::FakePlatform;
using fakeplatform::Json;
using fakeplatform::Recorded;
using namespace std::chrono_literals;

class RemoteLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.Start());
    fake.On("POST", "/metric/logs", Answer::Status(200));
    local = std::make_shared<log::StringWriter>();
    // The shipper reports its own failures through the default logger; this captures them in
    // local, down to debug level.
    log::SetDefault(log::Logger(log::NewTextHandler(local, {.level = log::LevelDebug})));
  }
  void TearDown() override { log::ResetDefault(); }

  RemoteLoggerOptions options(std::int64_t batch, std::chrono::nanoseconds interval = 1min) {
    RemoteLoggerOptions o;
    o.BatchSize = batch;
    o.ForceFlushInterval = interval;
    // Short, so that an answer delayed by 1500ms counts as a failed send without slowing the tests
    // much.
    o.RequestTimeout = 200ms;
    o.APIUrl = fake.URL();
    return o;
  }
  // The record counts of the uploads received so far.
  std::vector<std::size_t> batches() {
    std::vector<std::size_t> out;
    for (const auto& r : fake.Requests("POST", "/metric/logs")) out.push_back(Json::parse(r.body)["records"].size());
    return out;
  }
  // n is the total since the fake platform started, not since the previous wait, and uploads that
  // end in a time-out count too.
  bool waitUploads(std::size_t n) {
    return fake.WaitFor([n](const std::vector<Recorded>& rs) {
      return std::count_if(rs.begin(), rs.end(), [](const Recorded& r) { return r.path == "/metric/logs"; }) >=
             static_cast<std::ptrdiff_t>(n);
    });
  }
  // Lets a failing upload (request time-out 200ms) end before the next records arrive.
  static void settle() { std::this_thread::sleep_for(600ms); }
  // The attribute n numbers the records: from 100 and count 100 give 100 to 199, which lets a test
  // tell which records arrived and in what order.
  static void emit(const log::Logger& l, int from, int count) {
    for (int i = from; i < from + count; ++i) l.Error(Context::Background(), "record", log::Int("n", i));
  }

  FakePlatform fake;
  std::shared_ptr<log::StringWriter> local;
};

TEST_F(RemoteLogTest, BatchesAndExitFlush) {
  auto remote = CreateRemoteLogger(log::LevelError, options(100));
  ASSERT_TRUE(remote);
  log::Logger logger(remote->handler);
  emit(logger, 0, 100);
  // The queue has 200 places for a batch size of 100. Waiting here and below keeps the 250 records
  // from overrunning it, which would drop some and spoil the counts.
  ASSERT_TRUE(waitUploads(1));
  emit(logger, 100, 100);
  ASSERT_TRUE(waitUploads(2));
  emit(logger, 200, 50);
  logger.Info(Context::Background(), "below the threshold: not shipped");
  // flush returns only after the background task has ended, so the uploads counted next are final.
  remote->flush();
  EXPECT_EQ(batches(), (std::vector<std::size_t>{100, 100, 50}));
  // Records keep their order across uploads.
  auto last = Json::parse(fake.Requests().back().body)["records"];
  EXPECT_EQ(last[0]["args"]["n"], 200);
  EXPECT_EQ(last[49]["args"]["n"], 249);
  EXPECT_EQ(last[0]["level"], "ERROR");
  EXPECT_EQ(last[0]["message"], "record");
  // Each upload is a trace of its own.
  auto reqs = fake.Requests();
  // A traceparent header starts with a two-digit version and a dash, so the 32 characters from
  // position 3 are the trace id.
  EXPECT_NE(reqs[0].Header("traceparent").substr(3, 32), reqs[1].Header("traceparent").substr(3, 32));
  EXPECT_FALSE(reqs[0].HasHeader("Authorization"));
  EXPECT_NE(local->Str().find("msg=\"Flushing logs on exit\""), std::string::npos);
  EXPECT_NE(local->Str().find("msg=\"Flushed logs on exit\""), std::string::npos);
}

TEST_F(RemoteLogTest, IntervalFlush) {
  auto remote = CreateRemoteLogger(log::LevelError, options(100, 100ms));
  ASSERT_TRUE(remote);
  log::Logger logger(remote->handler);
  // Three records are far from a batch of 100, so only the idle interval can start this upload.
  // The interval begins anew after each record, which is why they travel together.
  emit(logger, 0, 3);
  ASSERT_TRUE(waitUploads(1));
  EXPECT_EQ(batches(), (std::vector<std::size_t>{3}));
  remote->flush();
  EXPECT_EQ(batches().size(), 1u) << "nothing left for the exit flush";
}

// The largest interval would overflow if simply added to the current time, and a deadline in the
// past would flush too early. Three records with a batch size of 2 must give uploads of 2 and 1,
// the second from the exit flush.
TEST_F(RemoteLogTest, LongestFlushIntervalWaitsForTheBatchOrTheExit) {
  auto remote = CreateRemoteLogger(log::LevelError, options(2, std::chrono::nanoseconds::max()));
  ASSERT_TRUE(remote);
  log::Logger logger(remote->handler);
  emit(logger, 0, 3);
  ASSERT_TRUE(waitUploads(1));
  remote->flush();
  EXPECT_EQ(batches(), (std::vector<std::size_t>{2, 1}));
}

TEST_F(RemoteLogTest, FailedSendKeepsRecordsRejectedStatusDropsThem) {
  auto o = options(2);
  o.AuthHeader = "Bearer logs";
  auto remote = CreateRemoteLogger(log::LevelError, o);
  ASSERT_TRUE(remote);
  log::Logger logger(remote->handler);

  Answer slow = Answer::Status(200);
  slow.delay = 1500ms;  // longer than the request time-out: a failure to send
  // Each Once answer serves one request; after these two the 200 set in SetUp applies again, so
  // the third upload succeeds.
  fake.Once("POST", "/metric/logs", slow);
  fake.Once("POST", "/metric/logs", slow);
  emit(logger, 0, 2);
  ASSERT_TRUE(waitUploads(1));
  settle();
  emit(logger, 2, 1);  // the buffer holds a batch again: the next upload starts at once
  ASSERT_TRUE(waitUploads(2));
  settle();
  emit(logger, 3, 1);
  ASSERT_TRUE(waitUploads(3));
  remote->flush();
  auto all = fake.Requests("POST", "/metric/logs");
  ASSERT_EQ(all.size(), 3u);
  auto records = Json::parse(all[2].body)["records"];
  // Records 0 and 1 from the first attempt, 2 from the second and 3 from the third: nothing is
  // lost or reordered by the failures.
  ASSERT_EQ(records.size(), 4u) << "the kept records go out with the next upload";
  EXPECT_EQ(records[0]["args"]["n"], 0);
  EXPECT_EQ(all[2].Header("Authorization"), "Bearer logs");
  // One ERROR line for the two failures of the same kind in a row.
  auto text = local->Take();
  std::size_t first = text.find("msg=\"Unable to send logs\"");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("msg=\"Unable to send logs\"", first + 1), std::string::npos) << text;
}

TEST_F(RemoteLogTest, RejectedStatusDropsTheBatch) {
  auto remote = CreateRemoteLogger(log::LevelError, options(2));
  ASSERT_TRUE(remote);
  log::Logger logger(remote->handler);
  fake.Once("POST", "/metric/logs", Answer::JSON({{"message", "no"}}, 401));
  emit(logger, 0, 2);
  ASSERT_TRUE(waitUploads(1));
  // One record is below the batch size, so it leaves with the exit flush. Had the refused batch
  // been kept, three records would go out instead.
  emit(logger, 2, 1);
  remote->flush();
  auto all = fake.Requests("POST", "/metric/logs");
  ASSERT_EQ(all.size(), 2u);
  auto records = Json::parse(all[1].body)["records"];
  ASSERT_EQ(records.size(), 1u) << "the refused batch is not sent again";
  EXPECT_EQ(records[0]["args"]["n"], 2);
  EXPECT_NE(local->Str().find("msg=\"Unable to send logs\" status=\"401 Unauthorized\""), std::string::npos)
      << local->Str();
}

// The cap is applied after a failed upload, not before a send. The attempts carry 2, 3 and 4
// records; the third failure cuts 4 to 3 by dropping record 0, and record 4 then makes the last
// upload 4 records long, one above the cap.
TEST_F(RemoteLogTest, KeptRecordsAreCapped) {
  auto o = options(2);
  o.MaxKeptRecords = 3;
  auto remote = CreateRemoteLogger(log::LevelError, o);
  ASSERT_TRUE(remote);
  log::Logger logger(remote->handler);
  Answer slow = Answer::Status(200);
  slow.delay = 1500ms;
  for (int i = 0; i < 3; ++i) fake.Once("POST", "/metric/logs", slow);
  emit(logger, 0, 2);  // fails: 2 kept
  ASSERT_TRUE(waitUploads(1));
  settle();
  emit(logger, 2, 1);  // fails: 3 kept
  ASSERT_TRUE(waitUploads(2));
  settle();
  emit(logger, 3, 1);  // fails: 4, the oldest dropped
  ASSERT_TRUE(waitUploads(3));
  settle();
  emit(logger, 4, 1);  // succeeds
  ASSERT_TRUE(waitUploads(4));
  remote->flush();
  auto all = fake.Requests("POST", "/metric/logs");
  ASSERT_EQ(all.size(), 4u);
  auto records = Json::parse(all[3].body)["records"];
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0]["args"]["n"], 1) << "the oldest record was dropped";
  EXPECT_EQ(records[3]["args"]["n"], 4);
  EXPECT_NE(local->Str().find("level=WARN msg=\"Dropped remote log records kept after failed uploads\" dropped=1"),
            std::string::npos)
      << local->Str();
}

TEST_F(RemoteLogTest, OptionsAreChecked) {
  // The refusal comes before the queue and the thread are made, so there is nothing to flush.
  EXPECT_FALSE(CreateRemoteLogger(log::LevelError, options(0)));
  EXPECT_EQ(ValidateOptions(options(-5)).error().text(), "remote-logging-batch-size must be at least 1");
  EXPECT_TRUE(ValidateOptions(options(1)));
}

TEST(RecordJSON, ValuesKeysAndSecrets) {
  log::Record r;
  r.time = tess::Time::Parse("2026-03-01T12:30:05.25Z")->Sys();
  // Levels between the named ones are written as an offset: 2 becomes "INFO+2".
  r.level = 2;
  r.message = "hello";
  r.attrs = {log::String("s", "text"),
             log::Int("i", -3),
             log::Bool("b", true),
             log::Duration("d", 1500ms),
             log::Time("t", tess::Time::Parse("2026-03-01T00:00:00Z")->Sys()),
             log::ErrorAttr(Err::text("plain")),
             log::Group("g", {log::Int("x", 1), log::Nil("gone")}),
             log::Group("empty", {log::Nil("gone")}),
             log::Nil("absent"),
             log::Attr{"", log::Value("no key")},
             log::String("s", "later wins"),
             log::String("Authorization", "Bearer secret"),
             log::String("client_secret", "s3cr3t")};
  Json j = RecordJSON(r);
  EXPECT_EQ(j["time"], "2026-03-01T12:30:05.25Z");
  EXPECT_EQ(j["level"], "INFO+2");
  EXPECT_EQ(j["message"], "hello");
  // Comparing the text also fixes the key order: "s" keeps its first place although its value
  // comes from the later attribute. The error without fields gives {}, and the empty group, the
  // absent values and the attribute without a key are missing.
  EXPECT_EQ(j["args"].dump(),
            R"({"s":"later wins","i":-3,"b":true,"d":1500000000,"t":"2026-03-01T00:00:00Z","error":{},"g":{"x":1},)"
            R"("Authorization":"[redacted]","client_secret":"[redacted]"})");
}

}  // namespace
}  // namespace tess::cli::remotelog
