#pragma once
// The fuzzing entry of the claim checks, shared by the libFuzzer target (validator_fuzz.cpp)
// and the corpus test that runs the committed seeds.
//
// The first byte picks the input: 'S' takes the rest as the JSON Schema that the claim/v2
// identifier names and checks a fixed claim against it; anything else reads the whole input
// as a claim, checks its signatures (for the file its "@id" names) and checks it against a
// fixed schema. Nothing may crash, hang or grow beyond the input's size; a check that cannot
// run is an error like any other.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/json.hpp"
#include "claims/claim/claim.hpp"
#include "claims/claim/schema.hpp"
#include "claims/validator/validator.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace tess::claims::validator::fuzz {

inline Result<json::Json> fixedSchema(const Context&, const std::string&) {
  return json::ParseText(
      R"({"type":"object","required":["@context","@id","proof"],)"
      R"("properties":{"@id":{"type":"string","pattern":"^cert:hash:0x[0-9a-fA-F]+$"},"scope":{"type":"string"},)"
      R"("proof":{"type":["array","object"],"items":{"type":"object","required":["type"]}}}})");
}

inline DefaultClaimValidator validatorWith(SchemaLoader loader) {
  return DefaultClaimValidator({claim::ClaimV1Schema(), claim::ClaimV2Schema(), claim::EncryptedClaimV1Schema()},
                               "0x3Bc75C1858fA2FE204f2e5DCa9e59B47fA7192A1", std::move(loader));
}

inline int OneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tess::fuzz::view(data, size);
  const Context ctx;
  if (!input.empty() && input.front() == 'S') {
    auto schema = json::ParseText(input.substr(1));
    if (!schema) return 0;
    auto v = validatorWith([&schema](const Context&, const std::string&) -> Result<json::Json> { return *schema; });
    auto c = claim::Claim::FromJson(json::Json{{"@context", claim::ClaimV2Schema()},
                                               {"@id", "cert:hash:0x01"},
                                               {"scope", "register"},
                                               {"proof", json::Json::array({{{"type", "ECDSA"}}})}});
    (void)v.Validate(ctx, *c);
    return 0;
  }
  auto parsed = json::ParseText(input);
  if (!parsed) return 0;
  auto c = claim::Claim::FromJson(*parsed);
  if (!c) return 0;
  const std::string id = c->GetId();
  const std::string fileHash = id.starts_with("cert:hash:") ? id.substr(10) : "0x01";
  auto v = validatorWith(fixedSchema);
  (void)v.ValidateSignatures(ctx, fileHash, *c);
  (void)v.Validate(ctx, *c);
  return 0;
}

}  // namespace tess::claims::validator::fuzz
