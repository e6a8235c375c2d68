/*
 * Runs the signature polling and the sign calls of both document clients against scripted answers,
 * on a fake clock, so an hour of polling takes no real waiting. The Poll tests call
 * pollSignatureResponse directly: ScriptedPoll supplies the status answers, counts the calls and
 * records what the handler receives. The SignRequestTest tests go through NewClient to a fake
 * platform that records the requests, so they can check queries, headers, bodies and the number of
 * polls. The slept time and the call count are checked together, since one alone would not show a
 * missing or an extra wait.
 */
#include <gtest/gtest.h>

#include <deque>

#include "pdf/api/client.hpp"
#include "pdf/api/sign.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/log.hpp"
#include "servicekit/tracing.hpp"
#include "tests/fakeplatform/fake_platform.hpp"
#include "tests/fakeplatform/sign_platform.hpp"

namespace tess::pdf::api {
namespace {

using fakeplatform::Answer;
using fakeplatform::FakePlatform;
using fakeplatform::Json;
using fakeplatform::SignPlatform;
using model::FileSignResponse;
using namespace std::chrono_literals;

// Value i is stored under the file hash "0xh" plus i, so two values give "0xh0" and "0xh1". An
// empty value stands for a signature that is not there yet and makes a "success" incomplete.
FileSignResponse reply(std::string status, std::string id = "req-1", std::vector<std::string> values = {}) {
  FileSignResponse r;
  r.RequestID = std::move(id);
  r.Status = std::move(status);
  for (std::size_t i = 0; i < values.size(); ++i) r.Signatures.push_back({"0xh" + std::to_string(i), values[i]});
  return r;
}

// The poll over a scripted status call: the script's last state repeats.
struct ScriptedPoll {
  // An empty script fits only a run that ends before its first status call: with no entries,
  // size() - 1 wraps around and the lookup would read past the end.
  explicit ScriptedPoll(std::vector<Result<FileSignResponse>> s) : script(std::move(s)) {}
  std::vector<Result<FileSignResponse>> script;
  // Goes on counting after the script has run out, so it is the number of status calls and not a
  // position in the script.
  std::size_t calls = 0;
  std::vector<FileSignResponse> seen;  // what the handler received
  FakeClock clock;

  // Polls from the given first reply, which is not part of the script and is not recorded in seen.
  // The counters are not reset, so each run needs a fresh ScriptedPoll.
  Result<FileSignResponse> run(const FileSignResponse& first, const PollFlavour& flavour = fileSignPolling(),
                               const Context& ctx = Context::Background()) {
    StatusCall status = [this](const Context&, const std::string& id) -> Result<FileSignResponse> {
      // The poll has to ask for the id of the first reply, so a reply used to start a run that
      // polls must keep the default "req-1".
      EXPECT_EQ(id, "req-1");
      return script[std::min(calls++, script.size() - 1)];
    };
    return pollSignatureResponse(ctx, clock, kPollPeriod, first, [this](const FileSignResponse& r) { seen.push_back(r); },
                                 status, flavour);
  }
};

// Each case gives the first reply and the scripted polls, then the expected number of calls, the
// time slept and the outcome.
TEST(Poll, StateMachine) {
  struct Case {
    std::string name;
    FileSignResponse first;
    std::vector<Result<FileSignResponse>> script;
    PollFlavour flavour = fileSignPolling();
    std::size_t calls;
    // The first status call comes without a wait and the period is 2 s, so a run that ends on its
    // nth answer has slept (n - 1) * 2 s. A time-out also sleeps after its last call, which gives
    // n * 2 s.
    std::chrono::seconds slept;
    std::string code;     // expected Error code, "" for success
    std::string message;  // expected Error message
  };
  // Adds a sign URL to a reply, the one thing that separates the 120 s deadline from the one-hour
  // deadline under fileSignPolling.
  auto sign = [](FileSignResponse r) {
    r.SignURL = "https://platform.example/sign/req-1";
    return r;
  };
  // Three calls fall at 0, 2 and 4 s, hence 4 s slept. In the time-out case calls run from 0 to
  // 118 s, and the wait after the 60th reaches 120 s, where polling stops without a 61st call;
  // with a sign URL it is 3600 / 2 = 1800 calls. An immediate success needs no request id because
  // nothing is polled, while a pending reply without one fails before any call.
  const std::vector<Case> cases = {
      {"immediate success, even without a request id", reply("success", ""), {}, fileSignPolling(), 0, 0s, "", ""},
      {"pending without a request id", reply("pending", ""), {}, fileSignPolling(), 0, 0s, "unknown_error",
       "missing request ID"},
      {"pending, pending, success",
       reply("pending"),
       {reply("pending"), reply("pending"), reply("success", "req-1", {"AAAA", "BBBB"})},
       fileSignPolling(), 3, 4s, "", ""},
      {"an incomplete success keeps polling",
       reply("pending"),
       {reply("success", "req-1", {"AAAA", ""}), reply("success", "req-1", {"AAAA", "BBBB"})},
       fileSignPolling(), 2, 2s, "", ""},
      {"success with no signatures is complete", reply("pending"), {reply("success")}, fileSignPolling(), 1, 0s, "", ""},
      {"failed", reply("pending"), {reply("pending"), reply("failed")}, fileSignPolling(), 2, 2s, "solicitation_failed",
       "unsucessfull solicitation with status failed"},
      {"an unknown status", reply("pending"), {reply("rejected")}, fileSignPolling(), 1, 0s, "solicitation_failed",
       "unsucessfull solicitation with status rejected"},
      {"time-out after 120 s", reply("pending"), {reply("pending")}, fileSignPolling(), 60, 120s, "solicitation_failed",
       "timeout when soliciting request req-1"},
      {"a sign URL waits an hour", sign(reply("pending")), {reply("pending")}, fileSignPolling(), 1800, 3600s,
       "solicitation_failed", "timeout when soliciting request req-1"},
      {"a session waits 120 s even with a sign URL", sign(reply("pending")), {reply("pending")}, sessionPolling(), 60,
       120s, "solicitation_failed", "timeout when soliciting request req-1"},
      {"a failed status call: unauthorized",
       reply("pending"),
       {fail(platform::errors::NewApiError(Context::Background(), 401, "no", "unauthorized"))},
       fileSignPolling(), 1, 0s, "unauthorized", std::string(platform::errors::MessageUnauthorized)},
      {"a failed status call: server error",
       reply("pending"),
       {reply("pending"), fail(platform::errors::NewApiError(Context::Background(), 500, "boom", "unknown_error"))},
       fileSignPolling(), 2, 2s, "unknown_error", std::string(platform::errors::MessageUnknownError)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPoll poll(c.script);
    auto got = poll.run(c.first, c.flavour);
    EXPECT_EQ(poll.calls, c.calls);
    // A failed status call has no state to hand over, so the handler is expected to run once per
    // answered call and not once per call. In the server error case that is one state out of two
    // calls.
    std::size_t answered = 0;
    // Clamps the index as ScriptedPoll does, so a repeated last state is counted again: the 120 s
    // time-out counts its single entry 60 times.
    for (std::size_t i = 0; i < c.calls; ++i) answered += c.script[std::min(i, c.script.size() - 1)].has_value();
    EXPECT_EQ(poll.seen.size(), answered) << "the handler sees every polled state";
    EXPECT_EQ(poll.clock.Slept(), std::chrono::nanoseconds(c.slept));
    if (c.code.empty()) {
      ASSERT_TRUE(got) << got.error().text();
      // Without a poll the first reply must come back unchanged, otherwise the last polled state.
      // The index needs no clamp because the successful scripts have exactly as many entries as
      // calls.
      EXPECT_EQ(*got, c.calls == 0 ? c.first : *c.script[c.calls - 1]);
      continue;
    }
    ASSERT_FALSE(got);
    auto e = platform::errors::GetError(got.error());
    // The code and message are read through this pointer-like value, so it is asserted first. A
    // failed ASSERT leaves the whole test, and the cases after it do not run.
    ASSERT_TRUE(e) << got.error().text();
    EXPECT_EQ(e->Code, c.code);
    EXPECT_EQ(e->Message, c.message);
  }
}

// Covers two separate matters: the error of a failed request holds the trace of the context that
// polling was given, and a cancelled context ends polling with ErrCanceled instead of a time-out.
TEST(Poll, TheErrorCarriesTheTraceAndCancellationEndsTheWait) {
  auto ctx = *servicekit::tracing::UpdateTraceContext(Context::Background());
  ScriptedPoll poll({reply("failed")});
  auto got = poll.run(reply("pending"), fileSignPolling(), ctx);
  ASSERT_FALSE(got);
  EXPECT_EQ(platform::errors::GetError(got.error())->Trace, servicekit::tracing::GetTraceContext(ctx));

  auto [cctx, cancel] = Context::Background().WithCancel();
  // Lends only its clock and its call counter here; the status call below replaces the script,
  // because it has to cancel in the middle of the run.
  ScriptedPoll pending({reply("pending")});
  StatusCall status = [&](const Context&, const std::string&) -> Result<FileSignResponse> {
    // Cancels inside the third call, which still answers "pending". The wait that follows must
    // then end the run, so a fourth call would show that cancellation was missed.
    if (++pending.calls == 3) cancel();
    return reply("pending");
  };
  // The null handler also checks that polling works without one.
  auto cancelled = pollSignatureResponse(cctx, pending.clock, kPollPeriod, reply("pending"), nullptr, status,
                                         fileSignPolling());
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(Is(cancelled.error(), ErrCanceled)) << cancelled.error().text();
  EXPECT_EQ(pending.calls, 3u);
}

// The deadline runs on the monotonic reading: the wall clock stepping back an hour (or on a
// day) at each poll neither stretches nor cuts the 120 s.
TEST(Poll, AWallClockStepDoesNotMoveTheDeadline) {
  // The two directions fail differently if the deadline followed the wall clock: steps of minus
  // one hour would keep it from ever being reached, and a step of 24 hours would pass it after the
  // first poll.
  for (auto step : {std::chrono::nanoseconds(-1h), std::chrono::nanoseconds(24h)}) {
    SCOPED_TRACE(step.count());
    ScriptedPoll poll({reply("pending")});
    // Bypasses run() because the wall clock has to move during the status call, between reading
    // the deadline and the next wait.
    StatusCall status = [&](const Context&, const std::string&) -> Result<FileSignResponse> {
      ++poll.calls;
      poll.clock.StepWall(step);
      return reply("pending");
    };
    auto got = pollSignatureResponse(Context::Background(), poll.clock, kPollPeriod, reply("pending"), nullptr,
                                     status, fileSignPolling());
    ASSERT_FALSE(got);
    EXPECT_EQ(platform::errors::GetError(got.error())->Message, "timeout when soliciting request req-1");
    EXPECT_EQ(poll.calls, 60u);
    EXPECT_EQ(poll.clock.Slept(), std::chrono::nanoseconds(120s));
  }
}

// Gives each test its own running fake platform, signing state, clock and traced context. Tests
// may replace a route after SetUp, and they rely on the later registration being the one that
// answers.
class SignRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.Start());
    fake.InstallDefaults();
    auto pki = fakeplatform::TestPKI::Make();
    ASSERT_TRUE(pki) << pki.error().text();
    sign = std::make_unique<SignPlatform>(*pki);
    sign->Install(fake);
    ctx = *servicekit::tracing::UpdateTraceContext(Context::Background());
  }
  // GoogleTest calls this even when an ASSERT in SetUp has failed.
  void TearDown() override { fake.Stop(); }  // before the signing state goes
  // The base URL decides which client comes back: the plain platform URL gives the default client,
  // a session address the workflow session client. The client holds a pointer to the fixture's
  // clock, so it must not outlive the test.
  ClientPtr client(const std::string& base) { return NewClient(nullptr, base, "api-key-1", {.clock = &clock}); }

  // The digests have the right hex lengths, 64 digits for 256 bits and 128 for 512, and each has
  // its own fill letter. A later check can thus tell which one was used: "b" is SHA-256, "a" is
  // SHA-512. SHA-512 sits in the middle, so taking simply the first or last hash would be noticed.
  static model::FileSignRequest file(std::string id) {
    model::FileSignRequest r;
    r.ID = std::move(id);
    r.Hash = "0xkeccak";
    r.Hashes = {{"pades", "Keccak256", "0x" + std::string(64, 'c')},
                {"pades", "SHA-512", "0x" + std::string(128, 'a')},
                {"pades", "SHA-256", "0x" + std::string(64, 'b')}};
    r.Name = "a.pdf";
    r.URL = "https://archive.example/a";
    return r;
  }

  // Members are destroyed in reverse order, so sign goes before fake. Stopping the server
  // therefore cannot be left to fake's destructor and is done in TearDown.
  FakePlatform fake;
  std::unique_ptr<SignPlatform> sign;
  FakeClock clock;
  Context ctx;
};

TEST_F(SignRequestTest, OptionsTravelInTheQueryAndTwoHeaders) {
  struct Case {
    std::string name;
    FileSignRequestOptions opts;
    std::string query;
    std::string signer, otp;
  };
  // The redirect pair is success first, failure second, while the query has its keys in
  // alphabetical order with percent-encoded values. An empty entry is left out of the query
  // altogether, as the failure-only case shows.
  const std::vector<Case> cases = {
      {"none", {}, "", "", ""},
      {"failure redirect only", {.FidentityRedirectURLs = {"", "https://app.example/fail?x=1"}},
       "failure_redirect=https%3A%2F%2Fapp.example%2Ffail%3Fx%3D1", "", ""},
      {"both redirects",
       {.FidentityRedirectURLs = {"https://app.example/ok", "https://app.example/ko"}},
       "failure_redirect=https%3A%2F%2Fapp.example%2Fko&success_redirect=https%3A%2F%2Fapp.example%2Fok", "", ""},
      {"weight, jurisdiction, token and OTP reference",
       {.Jurisdiction = "zertes", .LegalWeight = "qes", .OTPReference = "otp-7", .SignerToken = "signer-tok"},
       "jurisdiction=zertes&legal_weight=qes", "signer-tok", "otp-7"},
  };
  auto c0 = client(fake.URL());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake keeps its request log across the loop, so without this the second case would find
    // two requests where one is expected.
    fake.ClearRequests();
    auto got = c0->FileSignRequest(ctx, {file("f-1")}, c.opts);
    ASSERT_TRUE(got) << got.error().text();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(got->RequestID.rfind("req-", 0), 0u);
    EXPECT_EQ(got->Status, "pending");
    auto reqs = fake.Requests("POST", "/file/sign");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].query, c.query);
    EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
    // Header() alone would compare equal to "" for a missing header as well as an empty one; this
    // check makes sure an unset option sends no header.
    EXPECT_EQ(reqs[0].HasHeader("Tessellarium-Signer-Token"), !c.signer.empty());
    EXPECT_EQ(reqs[0].Header("Tessellarium-Signer-Token"), c.signer);
    EXPECT_EQ(reqs[0].HasHeader("Tessellarium-OTP-Reference"), !c.otp.empty());
    EXPECT_EQ(reqs[0].Header("Tessellarium-OTP-Reference"), c.otp);
    EXPECT_EQ(reqs[0].Header("Authorization"), "api-key-1");
    EXPECT_FALSE(reqs[0].Header("traceparent").empty());
    auto body = reqs[0].BodyJSON();
    ASSERT_TRUE(body && body->is_array() && body->size() == 1);
    EXPECT_EQ((*body)[0]["id"], "f-1");
    EXPECT_EQ((*body)[0]["hashes"].size(), 3u);
  }
}

TEST_F(SignRequestTest, PollsTheFileStatusUntilEveryValueIsThere) {
  auto c = client(fake.URL());
  auto first = c->FileSignRequest(ctx, {file("f-1"), file("f-2")}, {});
  ASSERT_TRUE(first) << first.error().text();
  std::vector<std::string> seen;
  auto got = c->PollSignatureResponse(ctx, *first, [&](const FileSignResponse& r) { seen.push_back(r.Status); });
  ASSERT_TRUE(got) << got.error().text();
  // Three polls, at 0, 2 and 4 s, give the 4 s slept below. The reply of the sign request itself
  // is not passed to the handler.
  EXPECT_EQ(seen, (std::vector<std::string>{"pending", "pending", "success"}));
  EXPECT_EQ(fake.Count("GET", "/file/sign/" + first->RequestID), 3u);
  EXPECT_EQ(clock.Slept(), std::chrono::nanoseconds(4s));
  ASSERT_EQ(got->Signatures.size(), 2u);
  // The default endpoint reports signatures under the SHA-256 digest, recognisable by its "b"
  // digits; a session reports them under SHA-512.
  EXPECT_EQ(got->Signatures[0].FileHash, "0x" + std::string(64, 'b'));
  EXPECT_FALSE(got->Signatures[1].SignatureValue.empty());

  // Replaces the status route, so polling the same request again fails on its first call.
  fake.On("GET", "/file/sign/.*", Answer::JSON({{"message", "gone"}}, 404));
  auto missing = c->PollSignatureResponse(ctx, *first, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(platform::errors::GetErrorCode(missing.error()), "unknown_error");
  EXPECT_EQ(platform::errors::GetStatusCodeFromError(missing.error()), 404) << "the ApiError stays the cause";
}

TEST_F(SignRequestTest, AFailedSignRequestIsTheStatusMapping) {
  fake.On("POST", "/file/sign", Answer::JSON({{"message", "invalid jurisdiction"}}, 400));
  auto got = client(fake.URL())->FileSignRequest(ctx, {file("f-1")}, {});
  ASSERT_FALSE(got);
  auto api = platform::errors::GetApiError(got.error());
  ASSERT_TRUE(api);
  // The answer's body has a message but no code, so the code has to be derived from the answer.
  EXPECT_EQ(api->Code, "invalid_jurisdiction");
}

// ---- workflow sessions ----

TEST_F(SignRequestTest, ASessionSignsThroughItsOwnEndpoints) {
  namespace log = servicekit::log;
  const std::string session = fake.URL() + "/api/session/s-1";
  sign->InstallSession(fake, "/api/session/s-1");
  auto c = client(session);
  EXPECT_EQ(c->GetApiBase(), session);
  // Changing the token must keep the session address, or signing would move to the default
  // endpoints.
  EXPECT_EQ(c->WithAuthToken("other")->GetApiBase(), session);

  // Without a hash list the session client falls back to the single Hash, here 128 "d" digits to
  // tell it from the listed SHA-512 of the first file.
  auto noHashes = file("f-2");
  noHashes.Hashes.clear();
  noHashes.Hash = "0x" + std::string(128, 'd');
  auto out = std::make_shared<log::StringWriter>();
  log::SetDefault(log::Logger(log::NewTextHandler(out, {.level = log::LevelDebug})));
  // Sets every kind of option on purpose, so that the empty query and missing headers below prove
  // they are dropped.
  FileSignRequestOptions opts{.FidentityRedirectURLs = {"https://ok", "https://ko"}, .Jurisdiction = "zertes",
                              .LegalWeight = "qes", .OTPReference = "otp", .SignerToken = "tok"};
  auto first = c->FileSignRequest(ctx, {file("f-1"), noHashes}, opts);
  // Restores the default logger before the first ASSERT, which could otherwise leave the test with
  // the capturing logger still installed.
  log::ResetDefault();
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->Status, "pending");
  EXPECT_EQ(first->RequestID, "sreq-1");
  EXPECT_EQ(first->ConsentURL, "https://consent.example/s");
  EXPECT_NE(out->Str().find("unsupported Hash Algorithm"), std::string::npos);
  EXPECT_NE(out->Str().find("Keccak256"), std::string::npos);

  EXPECT_EQ(fake.Count("POST", "/file/sign"), 0u);
  auto reqs = fake.Requests("POST", "/api/session/s-1/signature");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].query, "") << "sign options do not reach a session";
  EXPECT_FALSE(reqs[0].HasHeader("Tessellarium-Signer-Token"));
  EXPECT_FALSE(reqs[0].HasHeader("Tessellarium-OTP-Reference"));
  // The entries keep the order of the files: the first has its listed SHA-512, the second its
  // fallback hash.
  EXPECT_EQ(*reqs[0].BodyJSON(),
            Json::parse(R"([{"sha512":"0x)" + std::string(128, 'a') +
                        R"(","filename":"a.pdf","url":"https://archive.example/a"},
                           {"sha512":"0x)" + std::string(128, 'd') + R"(","filename":"a.pdf","url":"https://archive.example/a"}])"));

  std::size_t seen = 0;
  auto done = c->PollSignatureResponse(ctx, *first, [&](const FileSignResponse&) { ++seen; });
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(seen, 3u);
  ASSERT_EQ(done->Signatures.size(), 2u);
  EXPECT_EQ(done->Signatures[0].FileHash, "0x" + std::string(128, 'a'));
  EXPECT_FALSE(done->Signatures[0].SignatureValue.empty());
  EXPECT_EQ(fake.Count("GET", "/api/session/s-1/signature"), 3u);
  EXPECT_EQ(fake.Count("GET", "/file/sign/sreq-1"), 0u);
}

TEST_F(SignRequestTest, ASessionDeadlineIsAlways120Seconds) {
  sign->InstallSession(fake, "/api/session/s-1");
  sign->SetScript({.polls = {"pending"}});
  auto c = client(fake.URL() + "/api/session/s-1");
  ASSERT_TRUE(c->FileSignRequest(ctx, {file("f-1")}, {}));
  // Built by hand because a session's sign reply never fills SignURL, and the case needs one to
  // show that it does not extend the deadline.
  auto first = reply("pending", "sreq-1");
  first.SignURL = "https://platform.example/sign/sreq-1";
  auto got = c->PollSignatureResponse(ctx, first, nullptr);
  ASSERT_FALSE(got);
  EXPECT_EQ(platform::errors::GetError(got.error())->Message, "timeout when soliciting request sreq-1");
  EXPECT_EQ(clock.Slept(), std::chrono::nanoseconds(120s));
  EXPECT_EQ(fake.Count("GET", "/api/session/s-1/signature"), 60u);
}

TEST_F(SignRequestTest, ASessionAnswering400HasNoSignatures) {
  sign->InstallSession(fake, "/api/session/s-1");
  auto c = client(fake.URL() + "/api/session/s-1");
  auto none = c->GetFilesSignatures(ctx, {"f-1", "f-2"});
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->Signatures.empty());
  auto lookups = fake.Requests("GET", "/api/session/s-1/signature");
  ASSERT_EQ(lookups.size(), 1u);
  // Both ids travel in one request, joined by a comma.
  EXPECT_EQ(lookups[0].Param("file_ids"), "f-1,f-2");

  // Only a 400 is turned into an empty result; a 500 must stay a failure that keeps its status.
  sign->SetSessionLookup(Answer::JSON({{"message", "boom"}}, 500));
  auto failed = c->GetFilesSignatures(ctx, {"f-1"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(platform::errors::GetStatusCodeFromError(failed.error()), 500);

  // The default client keeps a 400 a failure.
  fake.On("GET", "/signature", Answer::JSON({{"message", "bad"}}, 400));
  EXPECT_FALSE(client(fake.URL())->GetFilesSignatures(ctx, {"f-1"}));
}

}  // namespace
}  // namespace tess::pdf::api
