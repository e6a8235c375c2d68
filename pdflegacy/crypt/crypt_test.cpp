/*
 * Checks the legacy cipher against stored vectors, then by round trips, failure cases and the
 * password wrapping on its own. The vector test injects the nonce to make encryption repeatable,
 * while the round trips use the default random source. Both the text and the stream overload of
 * DecryptFile are exercised.
 */
#include "pdflegacy/crypt/crypt.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "pdf/crypt/encoding.hpp"
#include "pdf/crypt/test_vectors.hpp"

namespace tess::pdflegacy::crypt {
namespace {

using pdf::crypt::testing::projectVectors;
using pdf::crypt::testing::unhex;

// 64 hex digits, so exactly the 32 bytes of a full key, with no padding involved.
const std::string kKey = "10171e252c333a41484f565d646b727980878e959ca3aab1b8bfc6cdd4dbe2e9";

// A random source that hands out a fixed nonce.
class FixedRandom final : public Random {
 public:
  explicit FixedRandom(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<void> Fill(std::span<std::uint8_t> out) const override {
    // Repeats the given bytes when more are asked for than it holds; the string must not be empty,
    // as the modulo would then divide by zero.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::uint8_t(bytes_[i % bytes_.size()]);
    return {};
  }

 private:
  std::string bytes_;
};

TEST(LegacyCipher, MatchesTheSecretboxVectors) {
  // Files made by tweetnacl's secretbox (tests/vectors/generate.mjs).
  const auto vectors = projectVectors("crypt.json");  // held for the loops below
  for (const auto& v : vectors["encryptedFiles"]) {
    std::string plain = unhex(v["plaintextHex"]);
    std::string key = v["keyHex"].get<std::string>();
    // The nonce is stored in the file, so the output can equal the vector byte for byte only when
    // the vector's own nonce is used.
    auto enc = EncryptFile(plain, key, FixedRandom(unhex(v["nonceHex"])));
    ASSERT_TRUE(enc) << v["name"];
    EXPECT_EQ(*enc, unhex(v["fileHex"])) << v["name"];
    // 1 method byte + 24 nonce bytes + 16 authenticator bytes = 41.
    EXPECT_EQ(enc->size(), plain.size() + 41);
    std::istringstream in(unhex(v["fileHex"]));
    auto dec = DecryptFile(in, key, "", "");
    ASSERT_TRUE(dec) << v["name"];
    EXPECT_EQ(*dec, plain);
  }
  for (const auto& v : vectors["passwordFiles"]) {
    // The vectors also cover other algorithms, which the legacy DecryptFile would refuse.
    if (v["algorithm"] != "xor-b58") continue;
    auto dec = DecryptFile(unhex(v["fileHex"]), v["keyText"].get<std::string>(), v["password"].get<std::string>(),
                           "xor-b58");
    ASSERT_TRUE(dec) << v["name"];
    EXPECT_EQ(*dec, unhex(v["plaintextHex"]));
  }
}

TEST(LegacyCipher, RoundTripUsesAFreshNonceAndPadsShortKeys) {
  const std::string plain = "%PDF-1.7 legacy";
  auto a = EncryptFile(plain, kKey);
  auto b = EncryptFile(plain, kKey);
  ASSERT_TRUE(a && b);
  // Same text and same key, so only the random nonce can make the two files differ; a reused nonce
  // would give identical output.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->size(), plain.size() + 41);
  // No nonce is passed for decryption because each file carries its own.
  EXPECT_EQ(*DecryptFile(*a, kKey, "", ""), plain);
  EXPECT_EQ(*DecryptFile(*b, kKey, "", ""), plain);

  // 16 key bytes are the key completed with 16 zero bytes.
  const std::string half = kKey.substr(0, 32);
  auto shortKey = EncryptFile(plain, half);
  ASSERT_TRUE(shortKey);
  auto padded = DecryptFile(*shortKey, half + std::string(32, '0'), "", "");
  ASSERT_TRUE(padded);
  EXPECT_EQ(*padded, plain);
}

TEST(LegacyCipher, Failures) {
  auto file = EncryptFile(std::string("secret bytes"), kKey);
  ASSERT_TRUE(file);
  std::string tampered = *file;
  // Flips one bit of the ciphertext and leaves the length alone, so the authenticator has to catch
  // it.
  tampered.back() = char(tampered.back() ^ 1);
  std::string version1 = *file;
  // Byte 0 is the method; only 0 is supported, so 1 must be reported as an unsupported method and
  // not as a failed decryption.
  version1[0] = 1;
  // Replaces just the first key byte, 10 by ff, and keeps the key's length.
  std::string wrongKey = "ff" + kKey.substr(2);
  struct Case {
    std::string name, file, key, password, algorithm;
    const Err* want;
  };
  // Each row departs from a valid call in one respect. The two password rows fail on the algorithm
  // name before any decryption. An empty key is reported as ErrDecryption here, whereas
  // EncryptFile reports ErrEmptyKey for it further down.
  const Case cases[] = {
      {"tampered last byte", tampered, kKey, "", "", &ErrDecryption},
      {"wrong key", *file, wrongKey, "", "", &ErrDecryption},
      {"version 1", version1, kKey, "", "", &ErrMethodNotSupported},
      {"argon password", *file, kKey, "pw", "xor-argon", &ErrPasswordMethodUnknown},
      {"no algorithm", *file, kKey, "pw", "", &ErrPasswordMethodUnknown},
      {"empty key", *file, "", "", "", &ErrDecryption},
  };
  for (const auto& c : cases) {
    auto r = DecryptFile(c.file, c.key, c.password, c.algorithm);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(Is(r.error(), *c.want)) << c.name << ": " << r.error().text();
  }
  EXPECT_EQ(ErrPasswordMethodUnknown.text(), "password encryption method unknown");
  // An empty key never becomes the all-zero key.
  auto empty = EncryptFile(std::string("x"), "");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(Is(empty.error(), ErrEmptyKey));
}

TEST(LegacyCipher, XORBase58) {
  const auto vectors = projectVectors("crypt.json");  // kept alive for the loop
  for (const auto& v : vectors["xorBase58"]) {
    auto r = XORBase58(v["keyHex"].get<std::string>(), v["password"].get<std::string>());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, v["wrappedHex"].get<std::string>()) << v["name"];
  }
  // These four characters are the ones Base58 leaves out because they look alike. The call still
  // succeeds and signals the bad password by an empty string, so callers must test for that as
  // well as for an error.
  auto invalid = XORBase58(kKey, "0OIl");
  ASSERT_TRUE(invalid);
  EXPECT_EQ(*invalid, "");
}

}  // namespace
}  // namespace tess::pdflegacy::crypt
