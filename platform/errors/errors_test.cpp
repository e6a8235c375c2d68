/*
 * Pins the exact text and JSON of the error records, how they are found in a chain, and how
 * replies and failed calls become errors. Most expectations compare whole strings, so a change of
 * wording, key order or spacing in the records fails here. The tests share one fixed trace, placed
 * in a context by traced(), and a bare Context() stands for a call without a trace. The last test
 * swaps the process-wide default logger and restores it.
 */
#include "platform/errors/errors.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "servicekit/log.hpp"
#include "servicekit/tracing.hpp"

namespace tess::platform::errors {
namespace {

using ::testing::HasSubstr;
namespace tracing = servicekit::tracing;
namespace log = servicekit::log;

const tracing::TraceContext kTrace{"00", "4bf92f3577b34da6a3ce929d0e0e4736", "00f067aa0ba902b7", "01"};
// The same four values as kTrace, joined by dashes in the order version, trace ID, parent ID,
// flags.
const std::string kTraceText = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";
const std::string kEmptyTraceJson = R"({"Version":"","TraceID":"","ParentID":"","Flags":""})";
const std::string kTraceJson =
    R"({"Version":"00","TraceID":"4bf92f3577b34da6a3ce929d0e0e4736","ParentID":"00f067aa0ba902b7","Flags":"01"})";

Context traced() { return tracing::WithTraceContext(Context(), kTrace); }

// Without a trace the angle brackets stay, as "<>", and the JSON keeps a "trace" object of four
// empty strings. The "cause" key is left out altogether rather than written as null.
TEST(ErrorRecord, TextAndJsonWithoutCauseOrTrace) {
  Err e = NewError(Context(), "file_not_found", "File not found.");
  EXPECT_EQ(e.text(), "<> file_not_found: File not found.");
  EXPECT_EQ(json::Marshal(e.toJson()),
            R"({"error_code":"file_not_found","message":"File not found.","trace":)" + kEmptyTraceJson + "}");
  EXPECT_EQ(e.cause(), nullptr);
}

TEST(ErrorRecord, PlainTextCausesGiveAnEmptyObject) {
  // One cause is a single text and the other wraps a second error, so both show that plain errors
  // give {} whatever their depth. Their text appears only in the printed form.
  for (const Err& cause : {Err::text("open input.pdf: no such file"), errorf("reading: {}", Err::text("eof"))}) {
    Err e = NewError(traced(), "unable_to_open_input_file", "Unable to open input file.", cause);
    EXPECT_EQ(e.text(), "<" + kTraceText + "> unable_to_open_input_file: Unable to open input file. caused by " +
                            cause.text());
    EXPECT_EQ(json::Marshal(e.toJson()), R"({"error_code":"unable_to_open_input_file","message":"Unable to open input file.","trace":)" +
                                             kTraceJson + R"(,"cause":{}})");
    ASSERT_NE(e.cause(), nullptr);
    // The record must hold the very error it was given, not merely one with equal text.
    EXPECT_TRUE(e.cause()->same(cause));
  }
}

TEST(ErrorRecord, RecordCausesGiveTheirOwnFields) {
  // The record keeps the trace of the context it was made in, which the next step tells apart from
  // the outer one.
  Err api = NewApiError(traced(), 401, "invalid token", ApiCodeUnauthorized);
  EXPECT_EQ(api.text(), "<" + kTraceText + "> unauthorized: invalid token status=401");
  EXPECT_EQ(json::Marshal(api.toJson()),
            R"({"StatusCode":401,"Message":"invalid token","Code":"unauthorized","Trace":)" + kTraceJson + "}");

  // The empty context gives the outer record an empty trace while the cause keeps its own, so both
  // forms show two different traces. The 401 selects the fixed message; "invalid token" remains
  // visible only within the cause.
  Err e = HandleAPIError(Context(), api);
  EXPECT_EQ(e.text(), "<> unauthorized: You're unauthorized make sure you provide valid API key or token. caused by <" +
                          kTraceText + "> unauthorized: invalid token status=401");
  EXPECT_EQ(json::Marshal(e.toJson()),
            R"({"error_code":"unauthorized","message":"You're unauthorized make sure you provide valid API key or token.","trace":)" +
                kEmptyTraceJson + R"(,"cause":{"StatusCode":401,"Message":"invalid token","Code":"unauthorized","Trace":)" +
                kTraceJson + "}}");

  // An Error nests in the same form.
  Err outer = NewError(Context(), "outer", "Outer.", NewError(Context(), "inner", "Inner.", Err::text("x")));
  // Each level writes its cause in that cause's own form, and the plain "x" at the bottom ends the
  // nesting with {}.
  EXPECT_EQ(json::Marshal(outer.toJson()),
            R"({"error_code":"outer","message":"Outer.","trace":)" + kEmptyTraceJson +
                R"(,"cause":{"error_code":"inner","message":"Inner.","trace":)" + kEmptyTraceJson + R"(,"cause":{}}})");
}

TEST(ErrorRecord, PrintedFormEscapesHtmlAndIndents) {
  Err e = NewError(Context(), "c", "a <b> & c");
  EXPECT_EQ(json::Write(e.toJson()), "{\n  \"error_code\": \"c\",\n  \"message\": \"a \\u003cb\\u003e \\u0026 c\",\n"
                                     "  \"trace\": {\n    \"Version\": \"\",\n    \"TraceID\": \"\",\n"
                                     "    \"ParentID\": \"\",\n    \"Flags\": \"\"\n  }\n}\n");
}

TEST(ErrorRecord, TraceComesFromTheCurrentGenerationOnly) {
  EXPECT_EQ(MakeError(traced(), "c", "m").Trace, kTrace);
  auto legacyCtx = tracing::legacy::UpdateTraceContext(Context());
  // The result is dereferenced below, so a failure has to stop the test here.
  ASSERT_TRUE(legacyCtx);
  // A trace set by the legacy generation is not seen by TraceOf, so the new record gets an empty
  // one.
  EXPECT_TRUE(MakeError(*legacyCtx, "c", "m").Trace.IsEmpty());
  EXPECT_THAT(NewError(*legacyCtx, "c", "m").text(), ::testing::StartsWith("<> "));
}

TEST(Lookup, TopOnlyForErrorAnywhereForApiError) {
  Err api = NewApiError(Context(), 404, "nope", ApiCodeNotFound);
  // Three layers are built: the ApiError, an Error around it through a plain wrapper, and a plain
  // wrapper around that Error. Each lookup is then tried from different heights.
  Err coded = NewError(Context(), "file_not_found", "File not found.", errorf("fetch: {}", api));
  Err wrapped = errorf("command failed: {}", coded);

  EXPECT_EQ(GetErrorCode(coded), "file_not_found");
  ASSERT_TRUE(GetError(coded));
  EXPECT_EQ(GetError(coded)->Message, "File not found.");
  // One plain layer on top is enough to hide the Error, since its lookup does not unwrap.
  EXPECT_EQ(GetErrorCode(wrapped), "");
  EXPECT_FALSE(GetError(wrapped));
  // The ApiError does carry the code "not_found", but this lookup reads codes from an Error only.
  EXPECT_EQ(GetErrorCode(api), "");

  // The 404 is found at depth zero, below the coded error, and below both wrappers.
  for (const Err& e : {api, coded, wrapped}) {
    EXPECT_EQ(GetStatusCodeFromError(e), 404);
    EXPECT_TRUE(IsStatusCode(e, 404));
    ASSERT_TRUE(GetApiError(e));
    EXPECT_EQ(GetApiError(e)->Message, "nope");
  }
  Err plain = Err::text("plain");
  EXPECT_EQ(GetStatusCodeFromError(plain), -1);
  EXPECT_TRUE(IsStatusCode(plain, -1));
  EXPECT_FALSE(GetApiError(plain));
}

TEST(HandleAPIError, StatusDecidesThenMappingThenUnknown) {
  Context ctx = traced();
  // The record's code is deliberately "unknown_error", so the "forbidden" result can only come
  // from the status 403.
  Err forbidden403 = NewApiError(Context(), 403, "no", ApiCodeUnknownError);
  Err e = HandleAPIError(ctx, forbidden403);
  EXPECT_EQ(GetErrorCode(e), "forbidden");
  EXPECT_EQ(GetError(e)->Message, "You aren't authorized to perform this operation.");
  // The trace comes from ctx, as the 403 record itself was made without one.
  EXPECT_EQ(GetError(e)->Trace, kTrace);
  EXPECT_TRUE(e.cause()->same(forbidden403));

  // 401 wins over the mapping, also deep in a chain.
  int calls = 0;
  // Counts its calls through the captured reference, so the test can tell whether the mapping was
  // consulted at all. It answers for 404 and gives nothing for the rest.
  ErrorMapping mapping = [&](const Err& err) -> std::optional<Err> {
    ++calls;
    if (IsStatusCode(err, 404)) return NewError(Context(), "file_not_found", "File not found.");
    return std::nullopt;
  };
  EXPECT_EQ(GetErrorCode(HandleAPIError(ctx, errorf("x: {}", NewApiError(ctx, 401, "", ApiCodeUnauthorized)), mapping)),
            "unauthorized");
  // The 401 was settled before the mapping could run.
  EXPECT_EQ(calls, 0);

  Err notFound = NewApiError(ctx, 404, "", ApiCodeNotFound);
  Err mapped = HandleAPIError(ctx, notFound, mapping);
  EXPECT_EQ(GetErrorCode(mapped), "file_not_found");
  EXPECT_TRUE(GetError(mapped)->Trace.IsEmpty());  // the mapping's result is returned unchanged

  // The mapping runs but gives nothing for 500, so the general code applies.
  Err unmapped = HandleAPIError(ctx, NewApiError(ctx, 500, "", ApiCodeUnknownError), mapping);
  EXPECT_EQ(GetErrorCode(unmapped), "unknown_error");
  EXPECT_EQ(GetError(unmapped)->Message, "Unfortunately something went wrong.");

  Err transport = Err::text("dial tcp: connection refused");
  // With no ApiError the status is -1, and the default empty mapping is skipped instead of being
  // called.
  Err unknown = HandleAPIError(ctx, transport);
  EXPECT_EQ(unknown.text(), "<" + kTraceText + "> unknown_error: Unfortunately something went wrong. caused by dial tcp: connection refused");
  // One call for the 404 and one for the 500; the 401 never reached the mapping and the transport
  // error was handled without one.
  EXPECT_EQ(calls, 2);
}

TEST(StatusCodeToError, Replies) {
  struct Case {
    int status;
    std::string body;
    // Empty when the reply must give a plain error, in which case the text below is compared
    // instead.
    std::optional<std::tuple<int, std::string, std::string>> api;  // status, message, code
    std::string plain;                                             // text of a plain error
  };
  // The two "jurisdiction" rows differ only in letter case and get different codes. The 409 row
  // spells its key "Message" and still yields "exists", so the member lookup must ignore case. The
  // numeric "code" in the 401 row has no effect, and the last three rows are bodies quoted whole
  // in a plain error.
  const std::vector<Case> cases = {
      {400, R"({"message":"invalid jurisdiction"})", {{400, "invalid jurisdiction", "invalid_jurisdiction"}}, ""},
      {400, R"({"message":"Invalid Jurisdiction"})", {{400, "Invalid Jurisdiction", "unknown_error"}}, ""},
      {400, R"({"message":"bad"})", {{400, "bad", "unknown_error"}}, ""},
      {401, R"({"message":"expired","code":7})", {{401, "expired", "unauthorized"}}, ""},
      {403, R"({"message":"no"})", {{403, "no", "unknown_error"}}, ""},
      {404, "", {{404, "", "not_found"}}, ""},
      {409, R"({"Message":"exists"})", {{409, "exists", "conflict"}}, ""},
      {500, "", {{500, "", "unknown_error"}}, ""},
      {502, "{}", {{502, "", "unknown_error"}}, ""},
      {500, "<html>oops</html>", std::nullopt, "error response from the server status: 500, body: <html>oops</html>"},
      {500, "[1,2]", std::nullopt, "error response from the server status: 500, body: [1,2]"},
      {500, R"({"message":5})", std::nullopt, R"(error response from the server status: 500, body: {"message":5})"},
  };
  for (const auto& c : cases) {
    auto r = statusCodeToError(traced(), Reply{c.status, c.body, "https://api.example/v1/files"});
    ASSERT_TRUE(r) << c.status << " " << c.body;
    if (c.api) {
      auto api = GetApiError(*r);
      ASSERT_TRUE(api) << r->text();
      EXPECT_EQ(api->StatusCode, std::get<0>(*c.api));
      EXPECT_EQ(api->Message, std::get<1>(*c.api));
      EXPECT_EQ(api->Code, std::get<2>(*c.api)) << c.body;
      EXPECT_EQ(api->Trace, kTrace);
    } else {
      EXPECT_FALSE(GetApiError(*r));
      EXPECT_EQ(r->text(), c.plain);
    }
  }
  EXPECT_FALSE(statusCodeToError(Context(), Reply{200, "{}", ""}));
  // 399 is the highest status that passes, and its invalid JSON does no harm because the body is
  // not parsed.
  EXPECT_FALSE(statusCodeToError(Context(), Reply{399, "not json", ""}));
}

TEST(StatusCodeToError, ReadFailureAndDebugLine) {
  auto out = std::make_shared<log::StringWriter>();
  // The URL is logged at DEBUG, so the replacement logger must admit that level for the line to be
  // captured.
  log::SetDefault(log::Logger(log::NewTextHandler(out, {log::LevelDebug})));
  Reply reply{503, fail("connection reset by peer"), "https://user:pw@api.example/v1/files?x=1#secret-key"};
  auto r = statusCodeToError(Context(), reply);
  // Restored before the first assertion, since a failing ASSERT leaves the test at once and would
  // keep the capturing logger installed for later tests.
  log::ResetDefault();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text(), "error response from the server status: 503, unable to read body err: connection reset by peer");
  // The user information is gone, the query "x=1" stays, and the fragment is replaced by
  // "redacted".
  EXPECT_THAT(out->Str(), HasSubstr("level=DEBUG msg=\"server responded with status >= 400\" "
                                    "request_url=\"https://api.example/v1/files?x=1#redacted\"\n"));
  EXPECT_THAT(out->Str(), ::testing::Not(HasSubstr("secret")));
  EXPECT_THAT(out->Str(), ::testing::Not(HasSubstr("pw")));
}

}  // namespace
}  // namespace tess::platform::errors
