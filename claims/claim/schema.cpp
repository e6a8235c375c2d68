/*
 * Joins the base URL fixed at build time to a suffix for each claim schema. Each identifier is
 * built on its first call and kept in a static, so the returned references stay valid and later
 * calls build nothing.
 */
#include "claims/claim/schema.hpp"

#include "claims/claim/build_settings.hpp"

namespace tess::claims::claim {

std::string_view ClaimSchemaBaseURL() { return build::kClaimSchemaBaseURL; }

const std::string& ClaimV1Schema() {
  static const std::string s = std::string(ClaimSchemaBaseURL()) + "/claim/v1";
  return s;
}
const std::string& ClaimV2Schema() {
  static const std::string s = std::string(ClaimSchemaBaseURL()) + "/claim/v2";
  return s;
}
const std::string& EncryptedClaimV1Schema() {
  static const std::string s = std::string(ClaimSchemaBaseURL()) + "/encryptedclaim/v1";
  return s;
}
const std::string& IdClaimV1Schema() {
  static const std::string s = std::string(ClaimSchemaBaseURL()) + "/idclaim/v1";
  return s;
}

}  // namespace tess::claims::claim
