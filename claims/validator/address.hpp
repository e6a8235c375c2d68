#pragma once
// secp256k1 signer recovery as Ethereum's ecrecover does it, and addresses in the EIP-55
// checksum form.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tess::claims::validator {

// The 65-byte uncompressed public key that signed the 32-byte hash with the 65-byte signature
// R | S | V, V being the recovery id 0 or 1 (27 and 28 are refused). No message prefix.
Result<std::array<std::uint8_t, 65>> EcRecover(std::string_view hash, std::string_view signature);

// The last 20 bytes of the Keccak-256 of X | Y, in the EIP-55 checksum form.
Result<std::string> PubkeyToAddress(const std::array<std::uint8_t, 65>& uncompressed);

// "0x" + 40 hex digits of a 20-byte address (any case) in the EIP-55 checksum form.
std::string ChecksumAddress(std::string_view lowerOrMixedHex40);

}  // namespace tess::claims::validator
