#pragma once
// Claim schema identifiers: the configured base of the platform's claim schemas followed by a
// fixed suffix. Every comparison is byte-exact on the whole identifier.

#include <string>
#include <string_view>

namespace tess::claims::claim {

// The base fixed at build time (TESS_CLAIM_SCHEMA_BASE_URL): https, no trailing slash.
std::string_view ClaimSchemaBaseURL();

// Base + "/claim/v1", "/claim/v2", "/encryptedclaim/v1", "/idclaim/v1".
const std::string& ClaimV1Schema();
const std::string& ClaimV2Schema();
const std::string& EncryptedClaimV1Schema();
const std::string& IdClaimV1Schema();

}  // namespace tess::claims::claim
