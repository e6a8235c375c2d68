/*
 * Checks ValidateSignature and DecodePublicKey against shared test vectors. Each vector names a
 * digest, the index of the key that signed and a hex signature. The tests turn the hex into raw
 * bytes and then vary the digest list, the key list, the message or the signature to show which
 * combinations must pass. Key decoding failures are compared by error code and exact text.
 */
#include "erx/signature.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include "erx/testutil_test.hpp"

namespace tess::erx {
namespace {

using testing::codeOf;
using testing::messageOf;

const DigestFunc kSHA256 = HashSHA256;
const DigestFunc kKeccak = HashKeccak256;

std::vector<std::string> vectorKeys() {
  std::vector<std::string> keys;
  for (const auto& k : testing::vectors().at("linkSignatures").at("keys")) keys.push_back(k.get<std::string>());
  return keys;
}

// Signatures by @noble/curves p256 over SHA-256 or Keccak-256 of the link's message.
TEST(LinkSignatureTest, ChecksBothDigestsAgainstSeveralKeys) {
  const auto& v = testing::vectors().at("linkSignatures");
  const std::string message = v.at("message");
  const auto keys = vectorKeys();
  const DigestFunc both[] = {kSHA256, kKeccak};
  for (const auto& s : v.at("signatures")) {
    const std::string digest = s.at("digest");
    const std::size_t signer = s.at("key");
    SCOPED_TRACE(digest + " key " + std::to_string(signer));
    std::string sig;
    // Two hex digits make one byte: "0aff" runs for i = 0 and 2 and gives 0x0a, 0xff. Writing the
    // bound as i + 1 < size, not i < size - 1, keeps an empty text from wrapping around.
    for (std::size_t i = 0; i + 1 < s.at("signatureHex").get<std::string>().size(); i += 2)
      sig.push_back(static_cast<char>(std::stoi(s.at("signatureHex").get<std::string>().substr(i, 2), nullptr, 16)));

    EXPECT_TRUE(ValidateSignature(Context(), message, both, keys, sig));
    // Only the digest it was made over, only the key that made it.
    const DigestFunc own[] = {digest == "sha256" ? kSHA256 : kKeccak};
    const DigestFunc other[] = {digest == "sha256" ? kKeccak : kSHA256};
    // The span views the single element at index signer, so this key must be enough without the
    // others.
    EXPECT_TRUE(ValidateSignature(Context(), message, own, std::span(&keys[signer], 1), sig));
    EXPECT_FALSE(ValidateSignature(Context(), message, other, keys, sig));
    std::vector<std::string> others;
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (i != signer) others.push_back(keys[i]);
    EXPECT_FALSE(ValidateSignature(Context(), message, both, others, sig));
    // Another message, an empty signature.
    EXPECT_FALSE(ValidateSignature(Context(), message + "0", both, keys, sig));
    EXPECT_FALSE(ValidateSignature(Context(), message, both, keys, ""));
  }
}

TEST(LinkSignatureTest, UndecodableKeysAreSkipped) {
  const auto& v = testing::vectors().at("linkSignatures");
  const auto& s = v.at("signatures").at(2);  // keccak256 by the third key
  std::string sig;
  const std::string hexSig = s.at("signatureHex");
  for (std::size_t i = 0; i + 1 < hexSig.size(); i += 2)
    sig.push_back(static_cast<char>(std::stoi(hexSig.substr(i, 2), nullptr, 16)));
  // The first entry is no key at all and the second is not the signer, so the call passes only if
  // the search goes on past both to the last entry.
  const std::vector<std::string> keys = {"no pem here", vectorKeys()[0], vectorKeys()[2]};
  const DigestFunc both[] = {kSHA256, kKeccak};
  EXPECT_TRUE(ValidateSignature(Context(), v.at("message").get<std::string>(), both, keys, sig));
}

// Gives a well-formed public key of the wrong kind, for the case that must get past PEM and key
// parsing and fail only on the key type.
std::string rsaPublicKeyPEM() {
  EVP_PKEY* key = EVP_RSA_gen(1024);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The pointer from BIO_get_mem_data leads into the BIO's own buffer, so the text is copied
  // before BIO_free.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return out;
}

TEST(DecodePublicKeyTest, Failures) {
  // The inputs get further one by one: nothing, base64 without PEM markers, markers around three
  // zero bytes, and a real key that is not ECDSA.
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "unable to decode public key pem from server"},
      {"MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE", "unable to decode public key pem from server"},
      {"-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", "unable to parse public key from server"},
      {rsaPublicKeyPEM(), "expected ECDSA key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto got = DecodePublicKey(Context(), c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(codeOf(got.error()), "unknown_error");
    EXPECT_EQ(messageOf(got.error()), c.message);
  }
  // The escaped line breaks of the vectors' second key.
  EXPECT_TRUE(DecodePublicKey(Context(), vectorKeys()[1]).has_value());
}

}  // namespace
}  // namespace tess::erx
