/*
 * Runs ValidateDGC over certificate files and shared test cases from the test data directory, once
 * for data that must pass and once for data that must fail. The failing cases compare the complete
 * error text, so a change in valijson's wording, in the order of findings or in the path format
 * shows up here.
 */
#include "covidcert/validator/validator.hpp"

#include <gtest/gtest.h>

#include "covidcert/testutil_test.hpp"

namespace tess::covidcert::validator {
namespace {

// The schema's own examples and the public test cases whose JSON fits schema 1.0.1.
TEST(ValidateDGC, AcceptsConformingCertificates) {
  for (const char* name : {"vac", "rec", "test-naa", "test-rat", "contrived-translit"}) {
    auto data = testutil::readJSON(testutil::dataDir() / "dcc-schema" / (std::string(name) + ".json"));
    auto r = ValidateDGC(data);
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error().text());
  }
  int checked = 0;
  for (const auto& [name, c] : testutil::cases({"JSON", "EXPECTEDRESULTS"})) {
    // A case that does not state an expected schema result counts as false and is skipped, not
    // failed.
    if (!c["EXPECTEDRESULTS"].value("EXPECTEDSCHEMAVALIDATION", false)) continue;
    if (c["TESTCTX"].value("SCHEMA", "") != "1.0.0" && c["TESTCTX"].value("SCHEMA", "") != "1.0.1") continue;
    auto r = ValidateDGC(c["JSON"]);
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error().text());
    ++checked;
  }
  // Without this floor, a filter that matched no case would let the loop pass with nothing
  // checked.
  EXPECT_GE(checked, 4);
}

// The schema's own invalid cases, with every finding.
TEST(ValidateDGC, ListsFindingsOfInvalidCertificates) {
  struct Case {
    std::string file, text;
  } cases[] = {
      {"invalid-empty",
       "- v: Array should contain no fewer than 1 elements. - (root): Failed to validate against schema associated with property name 'v'. "},
      {"invalid-invalid_dob",
       "- dob: Failed to match regex specified by 'pattern' constraint. - (root): Failed to validate against schema associated with property name 'dob'. "},
      {"invalid-invalid_vac",
       "- v.0: Missing required property 'dt'. - v: Failed to validate item #0 in array. - (root): Failed to validate against schema associated with property name 'v'. "},
      {"invalid-missing_dob",
       "- (root): Missing required property 'dob'. "},
      {"invalid-missing_fnt",
       "- nam: Missing required property 'fnt'. - (root): Failed to validate against schema associated with property name 'nam'. "},
  };
  // Findings run from the innermost place outwards: a missing 'dt' is reported at v.0, then as
  // failed item 0 of v, then at (root). A missing 'dob' sits in the root object itself and so
  // gives a single finding.
  for (const auto& c : cases) {
    auto data = testutil::readJSON(testutil::dataDir() / "dcc-schema" / (c.file + ".json"));
    auto r = ValidateDGC(data);
    // Stops the test here, because the next line reads an error that must exist.
    ASSERT_FALSE(r.has_value()) << c.file;
    EXPECT_EQ(r.error().text(), c.text) << c.file;
  }
}

}  // namespace
}  // namespace tess::covidcert::validator
