/*
 * Recovers the secp256k1 public key behind a signature and turns such a key into an address. The
 * 65 bytes EcRecover returns are the form PubkeyToAddress takes, and that ends in ChecksumAddress,
 * which sets the letter case. The curve operations share one context, created on first use and
 * kept until the process ends.
 */
#include "claims/validator/address.hpp"

#include <cctype>

#include <fmt/format.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include "pdf/crypt/keccak.hpp"

namespace tess::claims::validator {
namespace {
const secp256k1_context* secp() {
  static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  return ctx;
}
}  // namespace

Result<std::array<std::uint8_t, 65>> EcRecover(std::string_view hash, std::string_view signature) {
  if (hash.size() != 32) return fail("invalid message length, need 32 bytes");
  if (signature.size() != 65) return fail("invalid signature length");
  const int recid = static_cast<unsigned char>(signature[64]);
  if (recid > 1) return fail("invalid signature recovery id");
  secp256k1_ecdsa_recoverable_signature sig;
  if (secp256k1_ecdsa_recoverable_signature_parse_compact(secp(), &sig, reinterpret_cast<const unsigned char*>(signature.data()),
                                                          recid) != 1)
    return fail("invalid signature");
  secp256k1_pubkey pub;
  if (secp256k1_ecdsa_recover(secp(), &pub, &sig, reinterpret_cast<const unsigned char*>(hash.data())) != 1)
    return fail("recovery failed");
  std::array<std::uint8_t, 65> out{};
  size_t len = out.size();
  secp256k1_ec_pubkey_serialize(secp(), out.data(), &len, &pub, SECP256K1_EC_UNCOMPRESSED);
  return out;
}

std::string ChecksumAddress(std::string_view hex40) {
  std::string lower;
  for (char c : hex40) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The hash is taken over the lowercase hex text without "0x", not over the address bytes.
  const auto h = pdf::crypt::Keccak256::Sum(lower);
  std::string out = "0x";
  for (size_t i = 0; i < lower.size(); ++i) {
    // Digit i is paired with nibble i of the hash: digit 4 with the high half of h[2], digit 5
    // with its low half.
    const unsigned nibble = (i % 2 == 0) ? (h[i / 2] >> 4) : (h[i / 2] & 0x0F);
    out += nibble >= 8 ? static_cast<char>(std::toupper(static_cast<unsigned char>(lower[i]))) : lower[i];
  }
  return out;
}

Result<std::string> PubkeyToAddress(const std::array<std::uint8_t, 65>& uncompressed) {
  secp256k1_pubkey pub;
  // The prefix is checked apart because the library's parser also accepts 65-byte keys in the
  // hybrid form.
  if (uncompressed[0] != 0x04 || secp256k1_ec_pubkey_parse(secp(), &pub, uncompressed.data(), uncompressed.size()) != 1)
    return fail("invalid secp256k1 public key");
  const auto h = pdf::crypt::Keccak256::Sum(std::string_view(reinterpret_cast<const char*>(uncompressed.data()) + 1, 64));
  std::string hex;
  for (size_t i = 12; i < h.size(); ++i) hex += fmt::format("{:02x}", h[i]);
  return ChecksumAddress(hex);
}

}  // namespace tess::claims::validator
