/*
 * Opens an ECIES message in a fixed order: length check, parsing of the sender's point, ECDH, key
 * derivation, tag check, and only then decryption. Because the tag is compared before any
 * plaintext is produced, a wrong key or a changed byte gives an error instead of garbage.
 * Intermediate secrets stay in fixed arrays that a scope guard wipes on each return; wiping the
 * returned plaintext is left to the caller.
 */
#include "claims/decryptor/ecies.hpp"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <secp256k1.h>
#include <secp256k1_ecdh.h>

namespace tess::claims::decryptor {
namespace {

constexpr size_t kPubLen = 65, kIvLen = 16, kTagLen = 32;

// Created once on first use, which C++ makes thread-safe, and kept for the life of the process.
const secp256k1_context* secp() {
  static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  return ctx;
}

// The shared secret is the x coordinate itself, not a hash of the point.
int rawX(unsigned char* out, const unsigned char* x32, const unsigned char*, void*) {
  std::memcpy(out, x32, 32);
  return 1;
}

// Wipes the listed buffers when it goes out of scope.
template <size_t N>
struct Wipe {
  std::array<std::span<std::uint8_t>, N> bufs;
  ~Wipe() {
    for (auto b : bufs) OPENSSL_cleanse(b.data(), b.size());
  }
};

// CTR mode has no padding, so the output is exactly as long as the input and can be sized up
// front. On false the contents of out must not be used.
bool aes128ctr(const std::uint8_t* key, const std::uint8_t* iv, std::string_view in, std::string& out) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  if (c == nullptr) return false;
  out.assign(in.size(), '\0');
  int len = 0, fin = 0;
  bool ok = EVP_DecryptInit_ex(c, EVP_aes_128_ctr(), nullptr, key, iv) == 1 &&
            EVP_DecryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &len,
                              reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) == 1 &&
            EVP_DecryptFinal_ex(c, reinterpret_cast<unsigned char*>(out.data()) + len, &fin) == 1;
  EVP_CIPHER_CTX_free(c);
  return ok;
}

}  // namespace

Result<std::string> DecryptECIES(const PrivateKey& key, std::string_view message) {
  if (message.size() < kPubLen + kIvLen + kTagLen) return fail("ecies: message too short");
  secp256k1_pubkey ephemeral;
  // The prefix is tested separately because the library's parser also accepts 65-byte hybrid keys
  // starting with 0x06 or 0x07.
  if (static_cast<unsigned char>(message[0]) != 0x04 ||
      secp256k1_ec_pubkey_parse(secp(), &ephemeral, reinterpret_cast<const unsigned char*>(message.data()), kPubLen) != 1)
    return fail("ecies: invalid public key");

  std::array<std::uint8_t, 32> shared{}, derived{}, macKey{};
  std::array<std::uint8_t, 4 + 32> kdfInput{};
  // Declared after the arrays, so it is destroyed before them and wipes them while they still
  // exist.
  Wipe<4> wipe{{std::span(shared), std::span(derived), std::span(macKey), std::span(kdfInput)}};

  if (secp256k1_ecdh(secp(), shared.data(), &ephemeral, key.data(), rawX, nullptr) != 1)
    return fail("ecies: shared key generation failed");
  // Concatenation KDF: one SHA-256 block (counter 1) covers the 32 bytes needed.
  kdfInput[3] = 1;
  std::memcpy(kdfInput.data() + 4, shared.data(), shared.size());
  SHA256(kdfInput.data(), kdfInput.size(), derived.data());
  SHA256(derived.data() + 16, 16, macKey.data());

  // For a 200-byte message the body is 200 - 65 - 32 = 103 bytes: 16 of IV and 87 of ciphertext.
  const std::string_view body = message.substr(kPubLen, message.size() - kPubLen - kTagLen);  // IV and ciphertext
  const std::string_view tag = message.substr(message.size() - kTagLen);
  unsigned char want[kTagLen];
  unsigned int wantLen = 0;
  if (HMAC(EVP_sha256(), macKey.data(), static_cast<int>(macKey.size()), reinterpret_cast<const unsigned char*>(body.data()),
           body.size(), want, &wantLen) == nullptr ||
      wantLen != kTagLen)
    return fail("ecies: MAC computation failed");
  // Constant-time comparison, so timing does not reveal how many leading bytes matched.
  if (CRYPTO_memcmp(want, tag.data(), kTagLen) != 0) return fail("ecies: invalid message tag");

  std::string plain;
  if (!aes128ctr(derived.data(), reinterpret_cast<const std::uint8_t*>(body.data()), body.substr(kIvLen), plain))
    return fail("ecies: decryption failed");
  return plain;
}

}  // namespace tess::claims::decryptor
