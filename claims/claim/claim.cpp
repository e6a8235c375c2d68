#include "claims/claim/claim.hpp"

#include <fmt/format.h>

namespace tess::claims::claim {
namespace {

json::Json asDoubles(const json::Json& v) {
  if (v.is_number()) return json::Json(v.get<double>());
  if (v.is_array()) {
    json::Json out = json::Json::array();
    for (const auto& e : v) out.push_back(asDoubles(e));
    return out;
  }
  if (v.is_object()) {
    json::Json out = json::Json::object();
    for (const auto& [k, e] : v.items()) out[k] = asDoubles(e);
    return out;
  }
  return v;
}

}  // namespace

json::Json Claim::ToJson() const {
  json::Json j = json::Json::object();
  for (const auto& [k, v] : Members) j[k] = v;
  return j;
}

Result<Claim> Claim::FromJson(const json::Json& j) {
  if (!j.is_object()) return fail(fmt::format("json: cannot unmarshal {} into a claim", json::typeName(j)));
  Claim c;
  for (const auto& [k, v] : j.items()) c.Members[k] = asDoubles(v);
  return c;
}

}  // namespace tess::claims::claim
