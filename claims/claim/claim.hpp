#pragma once
// The generic claim: a JSON object that the platform recorded about a document, held as a map
// from member names to JSON values exactly as received (numbers as double-precision values).
// Every member is carried along; readers of single members live with the claim validation.

#include <map>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace tess::claims::claim {

struct Claim {
  std::map<std::string, json::Json> Members;

  friend bool operator==(const Claim&, const Claim&) = default;

  // The claim as one JSON object (members in name order).
  json::Json ToJson() const;
  // Reads a JSON object; any other JSON value is an error. Numbers become doubles, also inside
  // lists and nested objects.
  static Result<Claim> FromJson(const json::Json& j);
};

}  // namespace tess::claims::claim

namespace tess::json {
template <>
struct Codec<claims::claim::Claim> {
  static void to(Json& j, const claims::claim::Claim& c) { j = c.ToJson(); }
  static Result<void> from(const Json& j, claims::claim::Claim& out) {
    auto c = claims::claim::Claim::FromJson(j);
    if (!c) return fail(c.error());
    out = std::move(*c);
    return {};
  }
  static bool empty(const claims::claim::Claim& c) { return c.Members.empty(); }
};
}  // namespace tess::json
