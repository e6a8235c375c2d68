/*
 * Serves a JSON schema and value sets that are compiled into the program as a table of named byte
 * blocks. Lookups scan that table by file name; a value set is parsed anew on every load, and
 * resolving one code loads the whole set to take a single display text from it. Nothing is cached,
 * so the functions share no mutable state.
 */
#include "covidcert/dgcschema/dgcschema.hpp"

#include <nlohmann/json.hpp>

#include "covidcert/dgcschema/embedded.hpp"

namespace tess::covidcert::dgcschema {

const Err ErrValueNotFound = Err::marker("value not found");

namespace {

const EmbeddedFile* find(std::string_view name) {
  for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
    if (name == kEmbeddedFiles[i].name) return &kEmbeddedFiles[i];
  }
  return nullptr;
}

std::string_view text(const EmbeddedFile& f) { return {reinterpret_cast<const char*>(f.data), f.size}; }

// A missing key and a value of another type both give an empty string, so a gap in a value set is
// not an error.
std::string str(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string_view Schema() {
  const EmbeddedFile* f = find("DGC.combined-schema.json");
  return f ? text(*f) : std::string_view();
}

Result<ValueSet> loadValueSet(ValueSetName name) {
  const EmbeddedFile* f = nullptr;
  // The name is compared with the known ones before it goes into a path: "test-type" looks up
  // "valuesets/test-type.json", while an unlisted name leaves f null and fails below.
  for (ValueSetName known : {kDiseaseAgentTargeted, kVaccineProphylaxis, kVaccineMedicinalProduct, kVaccineMahManf,
                             kTestManf, kTestType, kTestResult}) {
    if (name == known) f = find("valuesets/" + std::string(name) + ".json");
  }
  if (f == nullptr) return fail(fmt::format("no dgc valueset JSON found for '{}'", name));
  // With exceptions turned off, broken JSON comes back as a discarded value, which the next line
  // turns into an error.
  nlohmann::json j = nlohmann::json::parse(text(*f), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail(fmt::format("value set '{}' is not a JSON object", name));
  ValueSet vs;
  vs.valueSetId = str(j, "valueSetId");
  vs.valueSetDate = str(j, "valueSetDate");
  if (auto it = j.find("valueSetValues"); it != j.end() && it->is_object()) {
    for (const auto& [code, v] : it->items()) {
      if (!v.is_object()) continue;
      Value val{str(v, "display"), str(v, "lang"), str(v, "version"), str(v, "system"), false};
      if (auto a = v.find("active"); a != v.end() && a->is_boolean()) val.active = a->get<bool>();
      vs.valueSetValues.emplace(code, std::move(val));
    }
  }
  return vs;
}

Result<std::string> ResolveValue(std::string_view code, ValueSetName name) {
  auto vs = loadValueSet(name);
  if (!vs) return fail(vs.error());
  auto it = vs->valueSetValues.find(std::string(code));
  if (it == vs->valueSetValues.end()) return fail(ErrValueNotFound);
  return it->second.display;
}

}  // namespace tess::covidcert::dgcschema
