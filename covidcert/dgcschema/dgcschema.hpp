#pragma once
// The EU DGC combined schema (version 1.0.1) and the seven EU value sets of COVID certificates
// dated 2021-04-27, built into the program, and the display texts of their codes.

#include <map>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tess::covidcert::dgcschema {

// The schema's JSON text.
std::string_view Schema();

// The names value sets are chosen by.
using ValueSetName = std::string_view;
inline constexpr ValueSetName kDiseaseAgentTargeted = "disease-agent-targeted";
inline constexpr ValueSetName kVaccineProphylaxis = "vaccine-prophylaxis";
inline constexpr ValueSetName kVaccineMedicinalProduct = "vaccine-medicinal-product";
inline constexpr ValueSetName kVaccineMahManf = "vaccine-mah-manf";
inline constexpr ValueSetName kTestManf = "test-manf";
inline constexpr ValueSetName kTestType = "test-type";
inline constexpr ValueSetName kTestResult = "test-result";

struct Value {
  std::string display, lang, version, system;
  bool active = false;
};

struct ValueSet {
  std::string valueSetId, valueSetDate;
  std::map<std::string, Value> valueSetValues;
};

// "value not found": a code the value set does not hold.
extern const Err ErrValueNotFound;

Result<ValueSet> loadValueSet(ValueSetName name);
// The display text of `code` in the value set `name`.
Result<std::string> ResolveValue(std::string_view code, ValueSetName name);

}  // namespace tess::covidcert::dgcschema
