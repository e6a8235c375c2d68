#pragma once
// Compact JWS (RFC 7515) as the event signatures use it: an ECDSA signature whose algorithm
// follows from the signer's key, ES256 for P-256 and ES384 for P-384. "none", HMAC and any
// algorithm that does not match the key are refused.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "erx/signature.hpp"

namespace tess::erx {

struct CompactJWS {
  json::Json Header;        // the protected header
  std::string Payload;      // decoded
  std::string Signature;    // decoded (r || s for ECDSA)
  std::string SigningInput; // BASE64URL(header) "." BASE64URL(payload), as written
};

// Splits and decodes "header.payload.signature" (base64url without padding; padding is
// tolerated). The header must be a JSON object with a text "alg".
Result<CompactJWS> ParseCompactJWS(std::string_view text);

// The DER certificates of the header's "x5c" (standard base64 entries); none when the header
// has no chain.
Result<std::vector<std::string>> CertificateChain(const CompactJWS& jws);

// The algorithm that a key signs with: "ES256" (P-256) or "ES384" (P-384); other keys are
// errors.
Result<std::string> AlgorithmForKey(EVP_PKEY* key);

// Verifies the signature with `key` under the algorithm of the key; the header's "alg" must
// name exactly that algorithm.
Result<void> VerifyJWS(const CompactJWS& jws, EVP_PKEY* key);

}  // namespace tess::erx
