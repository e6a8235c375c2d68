#pragma once
// The signed form of COVID certificates: the CWT claims, the COSE Sig_structure whose
// SHA-256 the platform signs (RFC 8152, "Signature1"), and the COSE_Sign1 message (tag 18).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "covidcert/cose/cbor.hpp"

namespace tess::covidcert::cose {

// COSE header labels and values used here.
inline constexpr std::int64_t kHeaderAlgorithm = 1;
inline constexpr std::int64_t kHeaderContentType = 3;
inline constexpr std::int64_t kHeaderKeyID = 4;
inline constexpr std::int64_t kAlgorithmES256 = -7;
inline constexpr std::int64_t kContentTypeCWT = 61;
inline constexpr std::uint64_t kTagSign1 = 18;
inline constexpr std::uint64_t kTagCWT = 61;

// CWT claim keys.
inline constexpr std::int64_t kClaimIssuer = 1;
inline constexpr std::int64_t kClaimExpiry = 4;
inline constexpr std::int64_t kClaimIssuedAt = 6;
inline constexpr std::int64_t kClaimHealthCertificate = -260;

// The claims of a COVID certificate's CWT.
struct Claims {
  std::string issuer;
  std::int64_t expiry = 0;    // seconds since the Unix epoch
  std::int64_t issuedAt = 0;  // seconds since the Unix epoch
  nlohmann::json certificate;  // the certificate data, under -260 / 1
};

// The encoded CWT claims map {1: issuer, 4: expiry, 6: issued at, -260: {1: certificate}}.
Result<std::string> EncodeClaims(const Claims& c);

// The encoded protected header {1: -7 (ES256), 3: 61 (CWT)}.
Result<std::string> ProtectedHeader();

// The encoded Sig_structure ["Signature1", protected header, h'', payload].
Result<std::string> SigStructure(std::string_view protectedHeader, std::string_view payload);

struct HashToSign {
  std::array<std::uint8_t, 32> digest{};  // SHA-256 of the Sig_structure
  std::string protectedHeader;            // the header bytes the digest covers
};
Result<HashToSign> PrepareCWTHashToSign(std::string_view payload);

// Tag 18 around [protected header, {4: key id}, payload, signature].
Result<std::string> BuildCWT(std::string_view payload, std::string_view protectedHeader, std::string_view signature,
                             std::string_view keyID);

// The parts of a COSE_Sign1 message (an optional CWT tag 61 and the tag 18 are accepted).
struct Sign1 {
  std::string protectedHeader;
  Value unprotected;
  std::string payload;
  std::string signature;
};
Result<Sign1> ParseSign1(std::string_view bytes);

}  // namespace tess::covidcert::cose
