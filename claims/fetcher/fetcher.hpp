#pragma once
// The claim fetcher interface: a claim by its claim hash.

#include <optional>
#include <string>

#include "base/context.hpp"
#include "base/result.hpp"
#include "claims/claim/claim.hpp"

namespace tess::claims::fetcher {

class Fetcher {
 public:
  virtual ~Fetcher() = default;
  // The claim, or none when this fetcher does not have it (the next fetcher is asked then).
  virtual Result<std::optional<claim::Claim>> ByHash(const Context& ctx, const std::string& claimHash) const = 0;
};

// "0x" and 64 hex digits (either case): the only form of a claim hash that goes into a request.
bool IsClaimHash(std::string_view text);

}  // namespace tess::claims::fetcher
