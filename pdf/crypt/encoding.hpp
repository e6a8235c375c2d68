#pragma once
// Text encodings of byte strings: hexadecimal, base64 (standard and URL-safe alphabets, with
// "=" padding, RFC 4648) and base58 (the Bitcoin alphabet). Byte strings are std::string.
//
// The decoders accept what the platform's other clients write: hex in either case; base64
// with line breaks ignored and non-zero trailing bits allowed. Their error texts name the
// position of a bad character, never the character itself (decoded texts are often keys).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tess::pdf::crypt {

// Lowercase hex.
std::string HexEncode(std::string_view bytes);
// Hex in either case; odd lengths and other characters are errors.
Result<std::string> HexDecode(std::string_view text);
// The same, straight into `out` (for keys: no other copy of the bytes is made). A valid text
// that does not decode to exactly out.size() bytes fails with ErrHexLength; `out` is written
// only once the whole text is known to fit.
Result<void> HexDecodeInto(std::string_view text, std::span<std::uint8_t> out);
extern const Err ErrHexLength;

// Padded standard base64 ("+", "/").
std::string Base64StdEncode(std::string_view bytes);
Result<std::string> Base64StdDecode(std::string_view text);
// Padded URL-safe base64 ("-", "_"), RFC 4648 section 5.
std::string Base64URLEncode(std::string_view bytes);
Result<std::string> Base64URLDecode(std::string_view text);

// Base58 with the Bitcoin alphabet; each leading zero byte is one leading "1".
std::string Base58Encode(std::string_view bytes);
// A text with a character outside the alphabet decodes to no bytes (no error).
std::string Base58Decode(std::string_view text);

}  // namespace tess::pdf::crypt
