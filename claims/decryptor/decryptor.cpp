#include "claims/decryptor/decryptor.hpp"

#include <openssl/crypto.h>
#include <secp256k1.h>

#include "claims/decryptor/ecies.hpp"
#include "pdf/crypt/encoding.hpp"

namespace tess::claims::decryptor {
namespace {

const secp256k1_context* secp() {
  static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  return ctx;
}

// Decodes the key text straight into the fixed key buffer, so no other copy of it exists; the
// texts of its errors never quote the key.
Result<void> decodeKey(std::string_view text, PrivateKey& key) {
  if (auto r = pdf::crypt::HexDecodeInto(text, key); !r) {
    if (Is(r.error(), pdf::crypt::ErrHexLength)) return fail("invalid length, need 256 bits");
    return fail(r.error());
  }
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
