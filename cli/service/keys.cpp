// Archive key generation: a document key, optionally wrapped under a password. No key material
// is logged.
#include <array>

#include "cli/service/service.hpp"
#include "pdf/crypt/encoding.hpp"
#include "servicekit/log.hpp"

namespace tess::cli::service {

namespace log = tess::servicekit::log;
namespace crypt = tess::pdf::crypt;

// Makes a random document key and returns it as hex, with a second, wrapped form when a password
// protects it. One path passes the algorithm name to keysGeneratorFunction and hands its error on
// unchanged. The other draws the key from the service's own random source, wraps it under the
// caller's password and reports xor-argon. The result of either path holds the plain key, and the
// password where there is one, so the caller must treat it as secret.
Result<EncryptionKeys> Service::GenerateEncryptionKeys(const Context& ctx, std::string_view algorithm) const {
  log::Debug(ctx, "Generating encryption keys with auto-generated password", log::String("algorithm", algorithm));
  auto keys = keysGeneratorFunction(algorithm);
  if (!keys) {
    log::Error(ctx, "Failed to generate encryption keys", log::ErrorAttr(keys.error()));
    return fail(keys.error());
  }
  log::Info(ctx, "Successfully generated encryption keys with auto-generated password");
  return EncryptionKeys{.EncryptionKey = keys->EncryptionKeyHex(),
                        .Password = keys->Password,
                        .EncryptedEncryptionKey = keys->XORKey.empty() ? "" : crypt::HexEncode(keys->XORKey),
                        .EncryptionAlgorithm = std::string(algorithm)};
}

Result<EncryptionKeys> Service::GenerateEncryptionKeysWithCustomPassword(const Context& ctx,
                                                                         std::string_view password) const {
  log::Info(ctx, "Generating encryption keys with custom password");
  // Checked before the random source is touched, so a refused call draws no bytes.
  if (password.empty()) {
    log::Error(ctx, "Custom password cannot be empty");
    return fail("custom password cannot be empty");
  }
  log::Debug(ctx, "Generating random encryption key");
  std::array<std::uint8_t, 32> bytes{};
  if (auto r = random->Fill(bytes); !r) {
    log::Error(ctx, "Failed to generate random encryption key", log::ErrorAttr(r.error()));
    return fail(errorf("failed to generate encryption key: {}", r.error()));
  }
  // The length is given because a random key may contain zero bytes, which would end a C string
  // early.
  std::string key(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  log::Debug(ctx, "Encryption key generated", log::Int("key_length", 32));
  log::Debug(ctx, "Encrypting key using Argon2id KDF");
  // The raw 32 bytes are wrapped, not their 64 hex digits: unwrapping gives raw bytes back, which
  // must be hex encoded before they compare equal to EncryptionKey.
  auto wrapped = crypt::EncryptXORArgon2(key, password, *random);
  if (!wrapped) {
    log::Error(ctx, "Failed to encrypt key with password", log::ErrorAttr(wrapped.error()));
    return fail(errorf("failed to encrypt key with password: {}", wrapped.error()));
  }
  log::Info(ctx, "Successfully generated encryption keys with custom password");
  return EncryptionKeys{.EncryptionKey = crypt::HexEncode(key),
                        .Password = std::string(password),
                        .EncryptedEncryptionKey = std::move(*wrapped),
                        .EncryptionAlgorithm = "xor-argon"};
}

}  // namespace tess::cli::service
