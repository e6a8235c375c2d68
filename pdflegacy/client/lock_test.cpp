// The document write lock against the fake platform: link resolution, the lock request and its
// headers, the failures, and the renewal task on an injected clock.
#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <thread>

#include "net/url.hpp"
#include "pdflegacy/errors/errors.hpp"
#include "pdflegacy/client/tslm_client.hpp"
#include "servicekit/console_logger.hpp"
#include "servicekit/log.hpp"
#include "servicekit/tracing.hpp"
#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::pdflegacy::client {

using namespace tess::pdflegacy::errors;
namespace {

using fakeplatform::Answer;
using fakeplatform::FakePlatform;
using fakeplatform::Json;
using fakeplatform::Recorded;
namespace legacytrace = servicekit::tracing::legacy;

// Lets the tests write clock times as the same small Unix seconds that the lock answers use.
Clock::Time at(std::int64_t unixSeconds) { return Clock::Time(std::chrono::seconds(unixSeconds)); }

// A clock that stands still and waits for real, so only Unlock (or the context) ends a wait.
class StillClock final : public Clock {
 public:
  explicit StillClock(Time now) : now_(now) {}
  Time Now() const override { return now_; }
  Result<void> Sleep(const Context& ctx, std::chrono::nanoseconds d) const override { return ctx.SleepFor(d); }

 private:
  Time now_;
};

// Collects the lines of the legacy console logger.
class LineCapture final : public servicekit::log::Writer {
 public:
  // The renewal thread may log while the test thread reads, so both sides take the mutex.
  void Write(std::string_view text) override {
    std::lock_guard lk(mu_);
    text_.append(text);
  }
  // Returns a copy made under the mutex, so a search does not run over text that is still growing.
  std::string Text() const {
    std::lock_guard lk(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// The answer of the lock endpoint, with times in Unix seconds. Issued 1000 and expiring 1300 means
// a lifetime of 300 s and a renewal after 240 s.
Json lockJSON(std::int64_t issued, std::int64_t expires) {
  return Json{{"access_token", "lock-token"}, {"issued_at", issued}, {"expires_at", expires}};
}

// Gives each test its own fake platform, a traced context, a client on that platform and a capture
// of the log. The tests register their routes after the platform has started.
class WriteLock : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.Start());
    auto c = legacytrace::UpdateTraceContext(Context::Background());
    ASSERT_TRUE(c);
    // The trace context in here is what the tests later compare with the "traceparent" headers and
    // with the trace inside errors.
    ctx = *c;
    api = NewClient(fake.URL(), "Bearer tok", {.timeout = std::chrono::seconds(5), .transport = nullptr});
    lines = std::make_shared<LineCapture>();
    servicekit::log::SetLineOutput(lines);
  }
  // The line output is shared by the whole process, so it goes back to stderr; otherwise later
  // tests would log into this test's capture.
  void TearDown() override {
    servicekit::log::SetLineOutput(std::make_shared<servicekit::log::FileWriter>(stderr));
  }
  // Picks out the lock calls alone, since each LockFile also makes a GET to resolve its link and
  // that would spoil the counts.
  std::vector<Recorded> lockRequests() const {
    std::vector<Recorded> out;
    for (auto& r : fake.Requests())
      if (r.method == "POST" && r.path.starts_with("/lock/")) out.push_back(r);
    return out;
  }
  // The fragment stands for the part of an archive link that must not leak: it may end up neither
  // in the storage id nor in an error text.
  std::string link(std::string_view path) const { return fake.URL() + std::string(path) + "#documentkey"; }

  FakePlatform fake;
  Context ctx;
  ClientPtr api;
  std::shared_ptr<LineCapture> lines;
};

TEST_F(WriteLock, LocksTheStorageIDThatTheLinkResolvesTo) {
  // The id holds an escaped space. QueryEscape escapes the percent sign again for the redirect,
  // reading the query undoes that, and the lock path must end up with a single "doc%2042".
  const std::string storage = fake.URL() + "/storage/doc%2042";
  fake.On("GET", "/d/plain-7", Answer::Text("a document page"));
  fake.On("GET", "/s/short", Answer::Redirect("/view?file=" + net::QueryEscape(storage), 302));
  // A redirect without a "file" parameter falls back to the link itself, so the id is the link's
  // own last segment, "nofile".
  fake.On("GET", "/s/nofile", Answer::Redirect("/view?x=1", 302));
  fake.On("POST", "/lock/storage/([^/]+)/write", Answer::JSON(lockJSON(1000, 1300)));
  struct Case {
    const char* link;
    const char* lockPath;
  };
  // Equal to the issue time, so the skew is 0. The first renewal would be due after 240 real
  // seconds, and Unlock comes long before that.
  const StillClock clock(at(1000));
  for (const auto& c : {Case{"/d/plain-7", "/lock/storage/plain-7/write"},
                        Case{"/s/short", "/lock/storage/doc%2042/write"},
                        Case{"/s/nofile", "/lock/storage/nofile/write"}}) {
    // Drops the requests of the previous case, so that the count of two below holds for each case
    // alone.
    fake.ClearRequests();
    auto locker = LockFile(ctx, api, link(c.link), clock);
    ASSERT_TRUE(locker) << c.link << ": " << locker.error().text();
    ASSERT_NE(*locker, nullptr) << c.link;
    EXPECT_TRUE((*locker)->Held());
    (*locker)->Unlock(ctx);
    EXPECT_FALSE((*locker)->Held());
    (*locker)->Unlock(ctx);  // a second Unlock is harmless

    // Unlock has joined the renewal thread by now, so no further request can arrive while these
    // are checked.
    auto reqs = fake.Requests();
    ASSERT_EQ(reqs.size(), 2u) << c.link << ": one resolution, one lock, no renewal";
    const Recorded& resolve = reqs[0];
    const Recorded& lock = reqs[1];
    EXPECT_EQ(resolve.method, "GET");
    EXPECT_EQ(lock.path, c.lockPath);
    EXPECT_TRUE(lock.body.empty());
    for (const auto& r : reqs) {
      EXPECT_EQ(r.Header("User-Agent"), "tessellarium-wasm/unknown");
      EXPECT_EQ(r.Header("Authorization"), "Bearer tok");
    }
    // The resolution refreshes the trace; the lock request goes out on the caller's context.
    const auto mine = legacytrace::GetTraceContext(ctx);
    EXPECT_EQ(lock.Header("traceparent"), mine.String());
    auto tp = servicekit::tracing::ParseTraceParent(resolve.Header("traceparent"));
    ASSERT_TRUE(tp);
    // Same trace but a new parent id: the resolution is a fresh step within the caller's trace.
    EXPECT_EQ(tp->TraceID, mine.TraceID);
    EXPECT_NE(tp->ParentID, mine.ParentID);
  }
}

TEST_F(WriteLock, AnUnknownLinkMeansNoLockAndOtherFailuresAreCoded) {
  // A 404 with a JSON object becomes an ApiError and means there is no such document. The 404 with
  // an HTML page on the next route stays a plain error and so counts as a failure.
  fake.On("GET", "/d/unknown", Answer::JSON({{"message", "no such document"}}, 404));
  fake.On("GET", "/d/page404", Answer::Text("<html>not here</html>", 404, "text/html"));
  fake.On("GET", "/d/down", Answer::JSON({{"message", "maintenance"}}, 503));
  fake.On("GET", "/d/ok", Answer::Text("page"));
  // Resolves to itself, but its path ends with a slash, so the storage id is empty and LockFile
  // stops before the lock call.
  fake.On("GET", "/d/dir/", Answer::Text("page"));
  fake.On("POST", "/lock/storage/ok/write", Answer::JSON({{"message", "locked by someone else"}}, 409));
  const StillClock clock(at(1000));

  auto none = LockFile(ctx, api, link("/d/unknown"), clock);
  // The result is a success that carries a null pointer, so a caller has to check both the result
  // and the pointer.
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(*none, nullptr);

  struct Case {
    const char* link;
    const char* message;
    // Coded errors print their trace in angle brackets first, so "<" tells a coded cause from a
    // plain one.
    const char* causeStarts;
  };
  for (const auto& c : {Case{"/d/page404", "Failed to resolve DA URI", "error response from the server status: 404, body: <html>"},
                        Case{"/d/down", "Failed to resolve DA URI", "<"},
                        Case{"/d/dir/", "Failed to extract document ID", "<"},
                        Case{"/d/ok", "Failed to acquire file lock", "<"}}) {
    auto r = LockFile(ctx, api, link(c.link), clock);
    ASSERT_FALSE(r) << c.link;
    // The outermost error must be the coded one; what went wrong underneath is reached through its
    // cause.
    const auto* e = Top<Error>(r.error());
    ASSERT_NE(e, nullptr) << c.link << ": " << r.error().text();
    EXPECT_EQ(e->Code, "failed_to_lock_document");
    EXPECT_EQ(e->Message, c.message);
    // The error carries the caller's trace, even where the failing resolution went out under a
    // refreshed parent id.
    EXPECT_EQ(e->Trace, legacytrace::GetTraceContext(ctx));
    ASSERT_NE(e->Cause(), nullptr);
    EXPECT_TRUE(e->Cause()->text().starts_with(c.causeStarts)) << e->Cause()->text();
    // The key in the link's fragment must not show up in the text, causes included.
    EXPECT_EQ(r.error().text().find("documentkey"), std::string::npos);
  }
  const auto refused = LockFile(ctx, api, link("/d/ok"), clock);
  ASSERT_FALSE(refused);
  // As reaches the ApiError below the outer Error, so a caller can still tell a conflict from
  // other lock failures.
  const auto* conflict = As<ApiError>(refused.error());
  ASSERT_NE(conflict, nullptr);
  EXPECT_EQ(conflict->Code, "conflict");
  // One attempt comes from the loop and one from the call after it; the other links fail before a
  // lock is asked for.
  EXPECT_EQ(lockRequests().size(), 2u) << "only the two /d/ok attempts reached the lock call";
  EXPECT_NE(lines->Text().find("[ERROR] ["), std::string::npos);
  EXPECT_NE(lines->Text().find("failed to resolve DA URI"), std::string::npos);
}

// The lifetime calculation overflows here and renewWait answers with the longest wait it can
// express. The skew is 1000 - (-1) = 1001, which puts the corrected time at -1, far below the
// expiry.
TEST_F(WriteLock, LockTimesThatOverflowALifetimeOrTheSkewAreNotRenewedInABusyLoop) {
  // The largest expiry time minus an issue time of -1 does not fit a 64-bit lifetime.
  fake.On("POST", "/lock/storage/doc-2/write", Answer::JSON(lockJSON(-1, std::numeric_limits<std::int64_t>::max())));
  fake.On("GET", "/storage/doc-2", Answer::Text("page"));
  StillClock clock(at(1000));

  auto locker = LockFile(ctx, api, link("/storage/doc-2"), clock);
  ASSERT_TRUE(locker) << locker.error().text();
  ASSERT_NE(*locker, nullptr);
  // Real time for a renewal loop without a proper wait to show itself as extra lock requests.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE((*locker)->Held());
  (*locker)->Unlock(ctx);
  EXPECT_EQ(lockRequests().size(), 1u) << "the longest lifetime waits, it does not renew at once";
}

// Follows three lock requests. The first lock lasts 300 s and is renewed after 240 s, the second
// lasts 100 s and is renewed after 80 s, and the third request gets a 500, which ends the task.
TEST_F(WriteLock, RenewsAfterEightTenthsOfEachLifetimeUntilARenewalFails) {
  // The two single answers are used up in order; after them the standing 500 answers every later
  // request.
  fake.Once("POST", "/lock/storage/doc-1/write", Answer::JSON(lockJSON(1000, 1300)));
  fake.Once("POST", "/lock/storage/doc-1/write", Answer::JSON(lockJSON(1240, 1340)));
  fake.On("POST", "/lock/storage/doc-1/write", Answer::JSON({{"message", "lock service down"}}, 500));
  fake.On("GET", "/storage/doc-1", Answer::Text("page"));
  FakeClock clock(at(1000));

  auto locker = LockFile(ctx, api, link("/storage/doc-1"), clock);
  ASSERT_TRUE(locker) << locker.error().text();
  ASSERT_NE(*locker, nullptr);
  ASSERT_TRUE(fake.WaitFor([](const std::vector<Recorded>& reqs) {
    return std::count_if(reqs.begin(), reqs.end(), [](const Recorded& r) { return r.method == "POST"; }) == 3;
  }));
  // The platform records the third request before the client has dealt with its answer, so the
  // failed flag may come a little later. The loop gives it 5000 steps of at least a millisecond.
  for (int i = 0; i < 5000 && (*locker)->Held(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE((*locker)->Held()) << "a failed renewal gives the lock up";
  (*locker)->Unlock(ctx);

  EXPECT_EQ(lockRequests().size(), 3u) << "no second attempt after the failed renewal";
  // 0.8 * 300 s plus 0.8 * 100 s. A different sum would mean that a wait was taken from the wrong
  // lock.
  EXPECT_EQ(clock.Slept(), std::chrono::seconds(240 + 80));
  // The renewal context is derived from the caller's by WithCancel, so renewals carry the same
  // trace as the first request.
  for (const auto& r : lockRequests()) EXPECT_EQ(r.Header("traceparent"), legacytrace::GetTraceContext(ctx).String());
  const std::string log = lines->Text();
  EXPECT_NE(log.find("renew job started, scheduled in 4m0s]"), std::string::npos) << log;
  EXPECT_NE(log.find("renewing document lock]"), std::string::npos) << log;
  EXPECT_NE(log.find("renew job scheduled in 1m20s]"), std::string::npos) << log;
  EXPECT_NE(log.find("[ERROR] ["), std::string::npos) << log;
  EXPECT_NE(log.find("failed to renew lock"), std::string::npos) << log;
  // The clock reads 1000 when the first lock is issued at 1000, so there is no skew to warn of,
  // and renewals do not measure it again.
  EXPECT_EQ(log.find("clock skew"), std::string::npos) << log;
}

TEST_F(WriteLock, HeldEndsAtTheExpiryOnThePlatformsClock) {
  fake.On("POST", "/lock/storage/doc-1/write", Answer::JSON(lockJSON(1000, 1300)));
  fake.On("GET", "/storage/doc-1", Answer::Text("page"));
  // The local clock runs 10 s ahead of the platform; the renewal waits for real and never fires.
  class Movable final : public Clock {
   public:
    // The test moves this time forward by hand, and Held() reads it without any renewal having to
    // happen.
    Time Now() const override { return at(now.load()); }
    Result<void> Sleep(const Context& c, std::chrono::nanoseconds d) const override { return c.SleepFor(d); }
    std::atomic<std::int64_t> now{1010};
  } clock;
  auto locker = LockFile(ctx, api, link("/storage/doc-1"), clock);
  ASSERT_TRUE(locker && *locker);
  EXPECT_TRUE((*locker)->Held());
  // 1309 less the skew of 10 is 1299, one second before the expiry of 1300; the next step, 1310,
  // lands exactly on it and the lock is over.
  clock.now = 1309;
  EXPECT_TRUE((*locker)->Held());
  clock.now = 1310;
  EXPECT_FALSE((*locker)->Held());
  (*locker)->Unlock(ctx);
  EXPECT_NE(lines->Text().find("clock skew of more then 5 sec found, skew: 10]"), std::string::npos);
}

// The limit itself does not warn: 1005 and 995 are 5 s off and stay quiet, while 1006 and 994 are
// 6 s off and are reported with their sign.
TEST_F(WriteLock, WarnsOfAClockSkewOverFiveSeconds) {
  fake.On("GET", "/storage/doc-1", Answer::Text("page"));
  fake.On("POST", "/lock/storage/doc-1/write", Answer::JSON(lockJSON(1000, 1300)));
  struct Case {
    std::int64_t now;
    bool warns;
  };
  for (const auto& c : {Case{1006, true}, Case{1005, false}, Case{995, false}, Case{994, true}}) {
    // A fresh capture for each case, so a warning from an earlier case cannot be found in a later
    // one.
    auto capture = std::make_shared<LineCapture>();
    servicekit::log::SetLineOutput(capture);
    const StillClock clock(at(c.now));
    auto locker = LockFile(ctx, api, link("/storage/doc-1"), clock);
    ASSERT_TRUE(locker && *locker);
    (*locker)->Unlock(ctx);
    const std::string expected = fmt::format("[WARN] [{} clock skew of more then 5 sec found, skew: {}]",
                                             servicekit::log::legacy::ContextString(ctx), c.now - 1000);
    EXPECT_EQ(capture->Text().find(expected) != std::string::npos, c.warns) << c.now << ": " << capture->Text();
  }
}

// The clock is given to the facade when it is built, and its LockFile then needs only the context
// and the link.
TEST_F(WriteLock, TheFacadeTakesTheLockThroughItsRESTClient) {
  fake.On("GET", "/storage/doc-1", Answer::Text("page"));
  fake.On("POST", "/lock/storage/doc-1/write", Answer::JSON(lockJSON(1000, 1300)));
  const StillClock clock(at(1000));
  auto facade = NewTslmClient(api, clock);
  auto locker = facade->LockFile(ctx, link("/storage/doc-1"));
  ASSERT_TRUE(locker && *locker);
  (*locker)->Unlock(ctx);
  EXPECT_EQ(lockRequests().size(), 1u);
}

// Checks how errors are written as text and JSON, then how an HTTP status and body are turned into
// either a coded ApiError or a plain error.
TEST(LegacyErrors, TextsAndStatusMapping) {
  legacytrace::TraceContext tc{"00", std::string(32, 'a'), std::string(16, 'b'), "01"};
  Error plain{"unknown_error", "Unable to parse uri", {}, std::nullopt};
  // Without a trace context the brackets stay but are empty.
  EXPECT_EQ(plain.Text(), "<> unknown_error: Unable to parse uri");
  Error caused{"failed_to_lock_document", "Failed to resolve DA URI", tc, Err::text("boom")};
  EXPECT_EQ(caused.Text(), "<00-" + std::string(32, 'a') + "-" + std::string(16, 'b') +
                               "-01> failed_to_lock_document: Failed to resolve DA URI caused by boom");
  EXPECT_EQ(json::Marshal(caused.ToJson()),
            R"({"error_code":"failed_to_lock_document","message":"Failed to resolve DA URI","trace":{"Version":"00",)"
            R"("TraceID":")" + std::string(32, 'a') + R"(","ParentID":")" + std::string(16, 'b') +
                R"(","Flags":"01"},"cause":{}})");
  EXPECT_EQ((ApiError{404, "gone", "not_found", {}}).Text(), "<> not_found: gone status=404");

  struct Case {
    int status;
    std::string body;
    std::string code;  // "" for a plain error
    std::string text;
  };
  // The status picks the code, except that a 400 is "invalid_jurisdiction" only on the exact
  // message; one more "!" makes it unknown. A body that is not a JSON object, or whose message is
  // not a string, gives a plain error with status and body in its text.
  const Case cases[] = {
      {400, R"({"message":"invalid jurisdiction"})", "invalid_jurisdiction", ""},
      {400, R"({"message":"invalid jurisdiction!"})", "unknown_error", ""},
      {401, R"({"message":"no"})", "unauthorized", ""},
      {404, R"({"message":"gone"})", "not_found", ""},
      {409, "{}", "conflict", ""},
      {500, R"({"Message":"down"})", "unknown_error", ""},
      {404, "not json", "", "error response from the server status: 404, body: not json"},
      {404, "[]", "", "error response from the server status: 404, body: []"},
      {502, R"({"message":7})", "", "error response from the server status: 502, body: {\"message\":7}"},
  };
  for (const auto& c : cases) {
    net::Response resp;
    resp.status = c.status;
    resp.body = c.body;
    auto e = statusCodeToError(Context::Background(), resp);
    ASSERT_TRUE(e) << c.body;
    if (c.code.empty()) {
      EXPECT_EQ(Top<ApiError>(*e), nullptr) << c.body;
      EXPECT_EQ(e->text(), c.text);
    } else {
      const auto* api = Top<ApiError>(*e);
      ASSERT_NE(api, nullptr) << c.body;
      EXPECT_EQ(api->Code, c.code) << c.body;
      EXPECT_EQ(api->StatusCode, c.status);
    }
  }
  net::Response ok;
  // Just below 400, where the error statuses begin.
  ok.status = 399;
  EXPECT_FALSE(statusCodeToError(Context::Background(), ok));
}

}  // namespace
}  // namespace tess::pdflegacy::client
