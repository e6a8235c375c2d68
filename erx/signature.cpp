/*
 * Decides whether a signature fits a message by trying each digest function with each key until
 * one pair verifies. ValidateSignature hashes the message, has DecodePublicKey turn a key text
 * into an OpenSSL key and hands both to verifyDER. Keys are decoded anew on each pass and nothing
 * is cached. An undecodable key, a malformed signature and a plain mismatch do not raise an error;
 * if no pair fits, the result is false.
 */
#include "erx/signature.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include "erx/errors.hpp"
#include "pdf/crypt/keccak.hpp"
#include "servicekit/log.hpp"

namespace tess::erx {

namespace log = servicekit::log;

Digest HashSHA256(std::string_view data) {
  // SHA256 writes 32 bytes, exactly the size of Digest.
  Digest d{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d.data());
  return d;
}

Digest HashKeccak256(std::string_view data) { return pdf::crypt::Keccak256::Sum(data); }

Result<PublicKeyPtr> DecodePublicKey(const Context& ctx, std::string_view keyText) {
  std::string text;
  text.reserve(keyText.size());
  for (std::size_t i = 0; i < keyText.size(); ++i) {
    // A backslash at the very end or before another character is copied unchanged.
    if (keyText[i] == '\\' && i + 1 < keyText.size() && keyText[i + 1] == 'n') {
      text.push_back('\n');
      ++i;
    } else {
      text.push_back(keyText[i]);
    }
  }
  // The BIO reads text in place without copying it, so text is declared first and outlives it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())),
                                                &BIO_free);
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long len = 0;
  if (!bio || PEM_read_bio(bio.get(), &name, &header, &der, &len) != 1) {
    return fail(perrors::NewError(ctx, perrors::CodeUnknownError, "unable to decode public key pem from server"));
  }
  OPENSSL_free(name);
  OPENSSL_free(header);
  // d2i_PUBKEY advances the pointer it is given, so it gets a copy and der still holds the address
  // to free.
  const unsigned char* p = der;
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, len);
  OPENSSL_free(der);
  if (key == nullptr) {
    return fail(perrors::NewError(ctx, perrors::CodeUnknownError, "unable to parse public key from server",
                                  Err::text("x509: failed to parse public key")));
  }
  // Takes ownership before the type check, so a key of another type is freed on the error return.
  PublicKeyPtr out(key, &EVP_PKEY_free);
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC)
    return fail(perrors::NewError(ctx, perrors::CodeUnknownError, "expected ECDSA key"));
  return out;
}

namespace {

bool verifyDER(EVP_PKEY* key, const Digest& digest, std::string_view sig) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> pctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                   &EVP_PKEY_CTX_free);
  if (!pctx || EVP_PKEY_verify_init(pctx.get()) != 1) return false;
  // The result is 1 for a match, 0 for a mismatch and can be negative on an error; comparing with
  // 1 keeps negative values from counting as true.
  return EVP_PKEY_verify(pctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(), digest.data(),
                         digest.size()) == 1;
}

}  // namespace

bool ValidateSignature(const Context& ctx, std::string_view message, std::span<const DigestFunc> digests,
                       std::span<const std::string> keys, std::string_view signature) {
  for (const auto& digestFn : digests) {
    // Hashed outside the key loop: two digest functions and three keys cost two hashes and at most
    // six verifications.
    const Digest digest = digestFn(message);
    for (const auto& keyText : keys) {
      auto key = DecodePublicKey(ctx, keyText);
      if (!key) {
        log::Error(ctx, "Unable to decode public key", log::ErrorAttr(key.error()));
        continue;
      }
      if (verifyDER(key->get(), digest, signature)) return true;
    }
  }
  // Also reached when there are no digest functions or no keys.
  return false;
}

}  // namespace tess::erx
