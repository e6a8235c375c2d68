#include "claims/decryptor/decryptor.hpp"

#include <openssl/crypto.h>
#include <secp256k1.h>

#include "claims/decryptor/ecies.hpp"
#include "pdf/crypt/encoding.hpp"

namespace tess::claims::decryptor {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const secp256k1_context* secp() {
  static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  return ctx;
}

// Decodes the key text straight into the fixed key buffer, so no other copy of it exists; the
// texts of its errors never quote the key.
Result<void> decodeKey(std::string_view text, PrivateKey& key) {
  for (size_t i = 0; i < text.size(); ++i)
    if (hexValue(text[i]) < 0) return fail(fmt::format("encoding/hex: invalid byte at position {}", i));
  if (text.size() % 2 != 0) return fail("encoding/hex: odd length hex string");
  if (text.size() != 2 * key.size()) return fail("invalid length, need 256 bits");
  for (size_t i = 0; i < key.size(); ++i)
    key[i] = static_cast<std::uint8_t>(hexValue(text[2 * i]) << 4 | hexValue(text[2 * i + 1]));
  // A scalar in [1, n-1].
  if (secp256k1_ec_seckey_verify(secp(), key.data()) != 1) return fail("invalid private key");
  return {};
}

}  // namespace

Result<claim::Claim> DefaultClaimDecryptor::Decrypt(const Context& ctx, const claim::Claim& encrypted,
                                                    std::string_view keyText) const {
  PrivateKey key{};
  struct WipeKey {
    PrivateKey& k;
    ~WipeKey() { OPENSSL_cleanse(k.data(), k.size()); }
  } wipe{key};

  if (auto r = decodeKey(keyText, key); !r) return fail(r.error());
  auto typed = claim::NewEncryptedClaimV1FromClaim(ctx, encrypted);
  if (!typed) return fail(typed.error());
  auto message = pdf::crypt::Base64StdDecode(typed->EncryptedClaim);
  if (!message) return fail(message.error());
  auto plain = DecryptECIES(key, *message);
  if (!plain) return fail(plain.error());
  // The parser's own message would quote part of the decrypted text.
  auto parsed = json::ParseText(*plain);
  OPENSSL_cleanse(plain->data(), plain->size());
  if (!parsed) return fail("decrypted claim is not valid JSON");
  auto inner = claim::Claim::FromJson(*parsed);
  if (!inner) return fail("decrypted claim is not a JSON object");
  return std::move(*inner);
}

std::shared_ptr<const ClaimDecryptor> NewDefaultClaimDecryptor() { return std::make_shared<DefaultClaimDecryptor>(); }

}  // namespace tess::claims::decryptor
