// The start-up step of the ePrescription verification: the replacement intermediate must parse.
#include <gtest/gtest.h>

#include "cli/service/service.hpp"
#include "erx/tamper.hpp"

namespace tess::cli::service {
namespace {

TEST(ReplacementIntermediate, ParsesOrStops) {
  EXPECT_TRUE(LoadReplacementIntermediate().has_value());

  const std::string builtin(erx::BuiltinIntermediatePEM());
  const auto body = builtin.find('\n') + 1;
  std::string corrupt = builtin;
  corrupt.replace(body + 10, 40, std::string(40, 'A'));  // inside the DER: no longer a certificate
  std::string truncated = builtin.substr(0, builtin.size() / 2);
  for (const auto& pem : {corrupt, truncated, std::string("not a certificate")}) {
    SCOPED_TRACE(pem.substr(0, 40));
    auto r = LoadReplacementIntermediate(pem);
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().text().empty());
  }
  EXPECT_EQ(LoadReplacementIntermediate("not a certificate").error().text(), "no certificate PEM block in input");
  // A failed load leaves the one loaded before in place.
  EXPECT_TRUE(LoadReplacementIntermediate().has_value());
}

}  // namespace
}  // namespace tess::cli::service
