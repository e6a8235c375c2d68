#pragma once
// The fuzzing entry of the claim documents and the canonical JSON writer, shared by the
// libFuzzer target (claim_fuzz.cpp) and the corpus test that runs the committed seeds: the
// input is read as JSON; its canonical form is written (twice: it must not change once
// canonical), and as a claim it is hashed and read as the typed records. Nothing may crash,
// hang or grow beyond the input's size.

#include <cstddef>
#include <cstdint>

#include "base/context.hpp"
#include "base/json.hpp"
#include "claims/claim/canonical.hpp"
#include "claims/claim/claim.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace tess::claims::claim::fuzz {

using tess::fuzz::check;

inline int OneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = json::ParseText(tess::fuzz::view(data, size));
  if (!parsed) return 0;
  if (auto canonical = WriteCanonical(*parsed)) {
    auto again = json::ParseText(*canonical);
    check(again.has_value());
    auto twice = WriteCanonical(*again);
    check(twice && *twice == *canonical);
  }
  auto c = Claim::FromJson(*parsed);
  if (!c) return 0;
  const Context ctx;
  (void)c->Hash(ctx);
  (void)c->HashUnsigned(ctx);
  (void)c->GetProof();
  if (auto ids = c->GetIDClaims())
    for (const auto& id : *ids) (void)id.HashUnsigned(ctx);
  (void)NewClaimV2FromClaim(ctx, *c);
  (void)NewEncryptedClaimV1FromClaim(ctx, *c);
  auto back = Claim::FromJson(c->ToJson());
  check(back && *back == *c);
  return 0;
}

}  // namespace tess::claims::claim::fuzz
