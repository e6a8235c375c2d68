/*
 * Validates a JSON value against the built-in schema and flattens valijson's findings into one
 * line of text. The parsed schema is the only state shared between calls: the first call loads it,
 * and later calls only read it. A failed load is kept as text and comes back from each call,
 * before any data is looked at.
 */
#include "covidcert/validator/validator.hpp"

#include <exception>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

#include "covidcert/dgcschema/dgcschema.hpp"

namespace tess::covidcert::validator {

namespace {

struct Parsed {
  // Null exactly when loading threw; `error` then holds the reason.
  std::unique_ptr<valijson::Schema> schema;
  std::string error;
};

// The schema is parsed once; the parsed form is only read afterwards.
const Parsed& parsedSchema() {
  // Initialisation of a local static runs once, even with concurrent first callers. The lambda
  // catches the exception itself; if it escaped, the next call would start the load again.
  static const Parsed p = [] {
    Parsed out;
    try {
      nlohmann::json doc = nlohmann::json::parse(dgcschema::Schema());
      auto s = std::make_unique<valijson::Schema>();
      valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
      valijson::adapters::NlohmannJsonAdapter adapter(doc);
      parser.populateSchema(adapter, *s);
      out.schema = std::move(s);
    } catch (const std::exception& e) {
      out.error = fmt::format("unable to load the DGC schema: {}", e.what());
    }
    return out;
  }();
  return p;
}

// valijson's context ["<root>", "[v]", "[0]", "[dt]"] as "v.0.dt".
std::string fieldPath(const std::vector<std::string>& context) {
  std::string out;
  for (const std::string& c : context) {
    if (c == "<root>") continue;
    std::string part = c;
    // Brackets come off before quotes, so ["dt"] would end as dt. The size test matters for a lone
    // quote, which is both first and last character: size - 2 would wrap around.
    if (part.size() >= 2 && part.front() == '[' && part.back() == ']') part = part.substr(1, part.size() - 2);
    if (part.size() >= 2 && part.front() == '"' && part.back() == '"') part = part.substr(1, part.size() - 2);
    if (!out.empty()) out += '.';
    out += part;
  }
  return out.empty() ? "(root)" : out;
}

}  // namespace

Result<void> ValidateDGC(const nlohmann::json& data) {
  const Parsed& p = parsedSchema();
  if (!p.schema) return fail(p.error);
  valijson::ValidationResults results;
  bool ok = false;
  try {
    // Strong types: the string "1" does not pass as a number.
    valijson::Validator v(valijson::Validator::kStrongTypes);
    valijson::adapters::NlohmannJsonAdapter target(data);
    ok = v.validate(*p.schema, target, &results);
  } catch (const std::exception& e) {
    return fail(fmt::format("unable to validate the certificate data: {}", e.what()));
  }
  if (ok) return {};
  // Errors are popped from the front, which keeps valijson's order.
  std::string text;
  valijson::ValidationResults::Error e;
  while (results.popError(e)) text += fmt::format("- {}: {} ", fieldPath(e.context), e.description);
  return fail(text);
}

}  // namespace tess::covidcert::validator
