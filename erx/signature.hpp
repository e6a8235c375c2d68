#pragma once
// The check of a signed link's issuer signature: an ASN.1 DER ECDSA signature over a digest of
// the link's message, tried with each digest function and each of the platform's keys.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/result.hpp"

typedef struct evp_pkey_st EVP_PKEY;

namespace tess::erx {

using Digest = std::array<std::uint8_t, 32>;
using DigestFunc = std::function<Digest(std::string_view)>;

Digest HashSHA256(std::string_view data);
Digest HashKeccak256(std::string_view data);

using PublicKeyPtr = std::shared_ptr<EVP_PKEY>;

// Decodes a key text of the platform: each two-character sequence backslash "n" becomes a
// line break, the first PEM block is read as a SubjectPublicKeyInfo and must hold an ECDSA
// key. Errors are "unknown_error" with "unable to decode public key pem from server",
// "unable to parse public key from server" or "expected ECDSA key".
Result<PublicKeyPtr> DecodePublicKey(const Context& ctx, std::string_view keyText);

// True when the signature verifies over some digest (in the given order) with some key (in the
// given order). A key that does not decode is logged ("Unable to decode public key") and
// skipped, once per digest function.
bool ValidateSignature(const Context& ctx, std::string_view message, std::span<const DigestFunc> digests,
                       std::span<const std::string> keys, std::string_view signature);

}  // namespace tess::erx
