// ECIES against ecies-geth (tests/vectors/claims.json) and EIP-8's Auth₁ message; claim
// decryption with right, wrong and malformed keys.

#include <gtest/gtest.h>
#include <secp256k1.h>

#include "claims/decryptor/decryptor.hpp"
#include "claims/claim/schema.hpp"
#include "claims/claim/vectors_test.hpp"
#include "claims/decryptor/ecies.hpp"
#include "pdf/crypt/encoding.hpp"
#include "pdf/crypt/keccak.hpp"

namespace tess::claims::decryptor {
namespace {

const json::Json& vectors() { return ClaimVectors(); }

// Dereferences the decoder's result unchecked, so it is only for well-formed hex from the vector
// files.
std::string unhex(const std::string& h) { return *pdf::crypt::HexDecode(h); }
// Copies without a bounds check, so the text must decode to at most 32 bytes; a shorter one would
// leave zeros at the end of the key.
PrivateKey keyOf(const std::string& h) {
  PrivateKey k{};
  std::string b = unhex(h);
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

const Context ctx = Context::Background();

TEST(ECIES, DecryptsMessagesOfAnIndependentImplementation) {
  // Without this check an empty vector list would skip the loop and the test would pass having
  // decrypted nothing.
  ASSERT_FALSE(vectors()["ecies"].empty());
  for (const auto& v : vectors()["ecies"]) {
    auto plain = DecryptECIES(keyOf(v["keyHex"]), unhex(v["messageHex"]));
    ASSERT_TRUE(plain) << plain.error().text();
    EXPECT_EQ(pdf::crypt::HexEncode(*plain), v["plaintextHex"].get<std::string>());
  }
}

TEST(ECIES, DecryptsEIP8Auth1WithKeyB) {
  const json::Json eip8 = ReadJsonFile(TESS_SOURCE_DIR "/tests/data/ethereum-eips/vectors.json")["eip8"];
  auto plain = DecryptECIES(keyOf(eip8["staticKeyB"]), unhex(eip8["auth1"]));
  ASSERT_TRUE(plain) << plain.error().text();
  // signature (65) | keccak(ephemeral public key A) (32) | public key A (64) | nonce A (32) | 0
  ASSERT_EQ(plain->size(), 194u);
  // The nonce starts at 65 + 32 + 64 = 161 and ends at 193, which leaves exactly the final zero
  // byte of the 194.
  EXPECT_EQ(pdf::crypt::HexEncode(plain->substr(161, 32)), eip8["nonceA"].get<std::string>());
  EXPECT_EQ(plain->back(), '\0');
  auto* secp = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  // Serialises to 65 bytes and drops the leading 0x04 format byte, since the message carries the
  // bare 64 bytes of x and y and the Keccak hash is taken over that same form.
  auto publicKey = [&](const std::string& privHex) {
    secp256k1_pubkey pub;
    EXPECT_EQ(secp256k1_ec_pubkey_create(secp, &pub, keyOf(privHex).data()), 1);
    unsigned char out[65];
    size_t len = sizeof out;
    secp256k1_ec_pubkey_serialize(secp, out, &len, &pub, SECP256K1_EC_UNCOMPRESSED);
    return std::string(reinterpret_cast<char*>(out) + 1, 64);
  };
  EXPECT_EQ(plain->substr(97, 64), publicKey(eip8["staticKeyA"]));
  const auto eph = pdf::crypt::Keccak256::Sum(publicKey(eip8["ephemeralKeyA"]));
  EXPECT_EQ(plain->substr(65, 32), std::string(eph.begin(), eph.end()));
  secp256k1_context_destroy(secp);
}

TEST(ECIES, RefusesDamagedMessages) {
  const auto& v = vectors()["ecies"][1];
  const std::string msg = unhex(v["messageHex"]);
  const PrivateKey key = keyOf(v["keyHex"]);
  struct Case {
    std::string name, message, error;
  };
  // Each copy is damaged in one region of the layout. Index 70 lies in the IV (bytes 65 to 80),
  // which the tag covers, so it must fail as a tag error even though the ciphertext is intact.
  // Index 10 lies in the x coordinate of the ephemeral key, so the point no longer fits the curve.
  // The last byte belongs to the tag itself.
  std::string badTag = msg, badBody = msg, badPoint = msg, compressed = msg;
  badTag.back() ^= 1;
  badBody[70] ^= 1;
  badPoint[10] ^= 1;
  compressed[0] = 0x02;
  // The 112-byte case is one byte under the minimum of 65 + 16 + 32 = 113. The error texts also
  // show how far each message got: a bad point is refused before any tag is computed.
  for (const Case& c : {Case{"short", msg.substr(0, 112), "ecies: message too short"},
                        Case{"tag", badTag, "ecies: invalid message tag"},
                        Case{"iv", badBody, "ecies: invalid message tag"},
                        Case{"point", badPoint, "ecies: invalid public key"},
                        Case{"prefix", compressed, "ecies: invalid public key"}}) {
    auto r = DecryptECIES(key, c.message);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
  }
}

// Parses a new claim on each call, so a test can erase or overwrite members of its copy without
// affecting the others.
claim::Claim encryptedClaim() { return *json::Unmarshal<claim::Claim>(vectors()["encrypted"]["claim"].get<std::string>()); }

TEST(Decrypt, OpensTheEncryptedClaim) {
  const auto& e = vectors()["encrypted"];
  const std::string key = e["keyHex"];
  // The second key is the same text in upper case; both spellings must decode to the same scalar
  // and open the claim.
  for (const std::string& k : {key, [&] {
         std::string u = key;
         for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return u;
       }()}) {
    auto inner = DefaultClaimDecryptor{}.Decrypt(ctx, encryptedClaim(), k);
    ASSERT_TRUE(inner) << inner.error().text();
    EXPECT_EQ(*inner, *json::Unmarshal<claim::Claim>(e["inner"].get<std::string>()));
  }
  // The hashes are compared only when the configured schema base URL equals the one stored with
  // the vectors; under another URL this part is skipped and the decryption checks above still
  // count.
  if (claim::ClaimSchemaBaseURL() == vectors()["schemaBaseURL"].get<std::string>()) {
    EXPECT_EQ(*encryptedClaim().Hash(ctx), e["hash"].get<std::string>());
    EXPECT_EQ(*DefaultClaimDecryptor{}.Decrypt(ctx, encryptedClaim(), key)->Hash(ctx), e["innerHash"].get<std::string>());
  }
}

TEST(Decrypt, LogsNeitherTheKeyNorTheClaim) {
  const std::string key = vectors()["encrypted"]["keyHex"];
  claim::Claim broken = encryptedClaim();
  // Without its id the claim is refused after the key has been decoded, so the capture covers a
  // failing path as well as a successful one.
  broken.Members.erase("@id");
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(DefaultClaimDecryptor{}.Decrypt(ctx, encryptedClaim(), key));
  EXPECT_FALSE(DefaultClaimDecryptor{}.Decrypt(ctx, broken, key));
  const std::string logged = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
  EXPECT_EQ(logged.find(key), std::string::npos);
  EXPECT_EQ(logged.find("encrypted note"), std::string::npos);
}

TEST(Decrypt, KeyAndMessageFailures) {
  const std::string key = vectors()["encrypted"]["keyHex"];
  std::string otherKey = key;
  // Picks a digit that differs from the present one whatever it is, so the key is sure to change.
  // The result derives another MAC key, and the failure shows up at the tag, before anything is
  // decrypted.
  otherKey[10] = otherKey[10] == '1' ? '2' : '1';
  // The group order n itself. Valid private keys run from 1 to n-1, so this is the smallest value
  // refused at the upper end, as zero is at the lower.
  const std::string order = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
  claim::Claim noClaim = encryptedClaim();
  noClaim.Members["claim"] = "not base64!";
  claim::Claim noId = encryptedClaim();
  noId.Members.erase("@id");
  struct Case {
    std::string name, key;
    claim::Claim claim;
    std::string error;
  };
  // The key is decoded before the claim is looked at. An odd digit count is reported by the hex
  // decoder, while 62 digits decode to 31 whole bytes and fail on length instead; an empty key
  // counts as zero bytes and takes the length error too.
  for (const Case& c : {
           Case{"other key", otherKey, encryptedClaim(), "ecies: invalid message tag"},
           Case{"63 digits", key.substr(0, 63), encryptedClaim(), "encoding/hex: odd length hex string"},
           Case{"not hex", "zz" + key.substr(2), encryptedClaim(), "encoding/hex: invalid byte at position 0"},
           Case{"31 bytes", key.substr(0, 62), encryptedClaim(), "invalid length, need 256 bits"},
           Case{"zero", std::string(64, '0'), encryptedClaim(), "invalid private key"},
           Case{"curve order", order, encryptedClaim(), "invalid private key"},
           Case{"empty key", "", encryptedClaim(), "invalid length, need 256 bits"},
           Case{"no id", key, noId, "missing valid id field"},
       }) {
    auto r = DefaultClaimDecryptor{}.Decrypt(ctx, c.claim, c.key);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
    EXPECT_EQ(r.error().text().find(key.substr(0, 16)), std::string::npos) << c.name;
  }
  // Only the failure is asserted here, not its text, which comes from the Base64 decoder.
  EXPECT_FALSE(DefaultClaimDecryptor{}.Decrypt(ctx, noClaim, key));
}

}  // namespace
}  // namespace tess::claims::decryptor
