/*
 * Pins the compiled-in schema and value sets to known contents, so that a changed or wrongly
 * embedded file shows up here. One code of every value set is resolved to its display text, and an
 * unknown code and an unknown set name are told apart by their errors.
 */
#include "covidcert/dgcschema/dgcschema.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tess::covidcert::dgcschema {
namespace {

TEST(DGCSchema, SchemaIsVersion101) {
  EXPECT_EQ(Schema().size(), 9626u);
  auto j = nlohmann::json::parse(Schema());
  EXPECT_EQ(j["$comment"], "Schema version 1.0.1");
}

TEST(DGCSchema, ValueSetsAndDisplayTexts) {
  // The id inside a file can differ from the name it is chosen by: "vaccine-mah-manf" holds
  // "vaccines-covid-19-auth-holders".
  struct Case {
    ValueSetName name;
    std::string id, code, display;
  } cases[] = {
      {kDiseaseAgentTargeted, "disease-agent-targeted", "840539006", "COVID-19"},
      {kVaccineProphylaxis, "sct-vaccines-covid-19", "1119349007", "SARS-CoV-2 mRNA vaccine"},
      {kVaccineMedicinalProduct, "vaccines-covid-19-names", "EU/1/20/1528", "Comirnaty"},
      {kVaccineMahManf, "vaccines-covid-19-auth-holders", "ORG-100030215", "Biontech Manufacturing GmbH"},
      {kTestManf, "covid-19-lab-test-manufacturer-and-name", "1232", "Abbott Rapid Diagnostics, Panbio COVID-19 Ag Test"},
      {kTestType, "covid-19-lab-test-type", "LP6464-4", "Nucleic acid amplification with probe detection"},
      {kTestResult, "covid-19-lab-result", "260415000", "Not detected"},
  };
  for (const auto& c : cases) {
    auto vs = loadValueSet(c.name);
    ASSERT_TRUE(vs.has_value()) << c.name;
    EXPECT_EQ(vs->valueSetId, c.id);
    EXPECT_EQ(vs->valueSetDate, "2021-04-27");
    auto d = ResolveValue(c.code, c.name);
    ASSERT_TRUE(d.has_value()) << c.name;
    EXPECT_EQ(*d, c.display);
  }
  // The field is false by default, so true here shows that the boolean was read from the JSON.
  auto active = loadValueSet(kVaccineMahManf);
  EXPECT_TRUE(active->valueSetValues.at("ORG-100030215").active);
}

TEST(DGCSchema, UnknownCodeAndUnknownValueSet) {
  auto v = ResolveValue("12345", kDiseaseAgentTargeted);
  ASSERT_FALSE(v.has_value());
  EXPECT_TRUE(Is(v.error(), ErrValueNotFound));
  EXPECT_EQ(v.error().text(), "value not found");
  // The code itself exists in the disease set, so the refusal comes from the set name alone.
  auto n = ResolveValue("840539006", "DGC.combined-schema");
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().text(), "no dgc valueset JSON found for 'DGC.combined-schema'");
}

}  // namespace
}  // namespace tess::covidcert::dgcschema
