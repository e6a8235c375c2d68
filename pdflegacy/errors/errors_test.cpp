#include "pdflegacy/errors/errors.hpp"

#include <gtest/gtest.h>

#include "platform/errors/errors.hpp"

namespace tess::pdflegacy::errors {
namespace {

namespace legacytrace = servicekit::tracing::legacy;

const legacytrace::TraceContext kTrace{"00", std::string(32, 'c'), std::string(16, 'd'), "01"};

TEST(LegacyHandleAPIError, StatusThenMapperThenUnknownWithTheLegacyTrace) {
  Context ctx = Context::Background().WithValue(std::string(servicekit::tracing::kTraceContextKey), kTrace);
  const Err plain = Err::text("connection refused");
  const Err api401 = Err::of(ApiError{401, "bad token", "unauthorized", {}});
  const Err api403 = Err::of(ApiError{403, "", "unknown_error", {}});
  const Err api400 = Err::of(ApiError{400, "invalid jurisdiction", "invalid_jurisdiction", {}});
  // The mapper sees everything but 401 and 403 and answers only for its own case.
  int calls = 0;
  ErrorMapping mapper = [&](const Err& e) -> std::optional<Err> {
    ++calls;
    if (const auto* a = As<ApiError>(e); a != nullptr && a->Code == "invalid_jurisdiction")
      return NewError(ctx, "invalid_jurisdiction", "Unknown jurisdiction please use correct one", e);
    return std::nullopt;
  };
  struct Case {
    Err in;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {plain, "unknown_error", "Unfortunately something went wrong."},
      {api401, "unauthorized", "You're unauthorized make sure you provide valid API key or token."},
      {errorf("wrapped: {}", api403), "forbidden", "You aren't authorized to perform this operation."},
      {api400, "invalid_jurisdiction", "Unknown jurisdiction please use correct one"},
  };
  for (const auto& c : cases) {
    Err out = HandleAPIError(ctx, c.in, mapper);
    const Error* e = Top<Error>(out);
    ASSERT_NE(e, nullptr) << c.code;
    EXPECT_EQ(e->Code, c.code);
    EXPECT_EQ(e->Message, c.message);
    EXPECT_EQ(e->Trace, kTrace);
    ASSERT_NE(e->Cause(), nullptr);
    EXPECT_TRUE(e->Cause()->same(c.in));
  }
  EXPECT_EQ(calls, 2);  // plain and 400

  // Without mapper a plain error is "unknown_error" with the error as its cause.
  Err bare = HandleAPIError(Context::Background(), plain);
  EXPECT_EQ(bare.text(), "<> unknown_error: Unfortunately something went wrong. caused by connection refused");
}

TEST(LegacyHandleAPIError, TheGenerationsDoNotSeeEachOther) {
  // A failed call of the current generation carries no legacy status: 401 is not recognised.
  Err current401 = platform::errors::NewApiError(Context::Background(), 401, "no", "unauthorized");
  EXPECT_EQ(Top<Error>(HandleAPIError(Context::Background(), current401))->Code, "unknown_error");
  Err legacy401 = Err::of(ApiError{401, "no", "unauthorized", {}});
  EXPECT_EQ(platform::errors::GetErrorCode(platform::errors::HandleAPIError(Context::Background(), legacy401)),
            "unknown_error");
  // A legacy coded error is no platform Error, and the current trace is no legacy trace.
  Context currentTrace = servicekit::tracing::WithTraceContext(
      Context::Background(), servicekit::tracing::TraceContext{"00", std::string(32, 'a'), std::string(16, 'b'), "01"});
  Err legacyCoded = NewError(currentTrace, "unknown_error", "m");
  EXPECT_EQ(platform::errors::GetError(legacyCoded), std::nullopt);
  EXPECT_TRUE(Top<Error>(legacyCoded)->Trace.IsEmpty());
}

}  // namespace
}  // namespace tess::pdflegacy::errors
