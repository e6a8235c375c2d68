#pragma once
// The ground of the legacy client tests: the fake platform with the legacy routes, a context
// with a legacy trace context, and an API client on the fake.

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/context.hpp"
#include "pdflegacy/api/client.hpp"
#include "servicekit/tracing.hpp"
#include "tests/fakeplatform/legacy_routes.hpp"

namespace tess::pdflegacy::client {

class LegacyPlatformTest : public ::testing::Test {
 protected:
  // Call through ASSERT_NO_FATAL_FAILURE; `signer` names the subject of the platform's
  // signing certificate.
  void startPlatform(const std::string& signer = "Alice Signer") {
    auto pki = fakeplatform::TestPKI::Make(signer);
    ASSERT_TRUE(pki);
    routes = std::make_unique<fakeplatform::LegacyRoutes>(*pki);
    routes->Install(fake);
    ASSERT_TRUE(fake.Start());
    auto c = servicekit::tracing::legacy::UpdateTraceContext(Context::Background());
    ASSERT_TRUE(c);
    ctx = *c;
    api = api::NewClient(fake.URL(), "Bearer platform-token",
                         {.timeout = std::chrono::seconds(5), .transport = nullptr});
  }

  fakeplatform::FakePlatform fake;
  std::unique_ptr<fakeplatform::LegacyRoutes> routes;
  Context ctx;
  api::ClientPtr api;
};

}  // namespace tess::pdflegacy::client
