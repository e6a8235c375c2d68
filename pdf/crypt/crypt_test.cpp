/*
 * Checks the document cipher, the password wrappings and the key generators against recorded
 * vectors, public vectors and round trips. Scripted random bytes stand in for the nonce, salt, key
 * or scalar where an exact result is expected, and a failing source shows that errors are passed
 * on. The cipher tests compare whole-buffer, piecewise and stream encryption with one another,
 * then damage files byte by byte to see which error comes out. Wrapping tests run the same
 * operations alone and through DecryptFile. One test replaces the default logger and has to put it
 * back before it ends.
 */
#include "pdf/crypt/crypt.hpp"

#include <argon2.h>
#include <secp256k1.h>
#include <sodium.h>

#include <array>

#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "pdf/crypt/encoding.hpp"
#include "pdf/crypt/test_vectors.hpp"
#include "servicekit/log.hpp"

namespace tess::pdf::crypt {
namespace {

using testing::projectVectors;
using testing::publicVectors;
using testing::str;
using testing::unhex;

// Turns text into the byte script that ScriptedRandom takes. Characters above 0x7f keep their bit
// pattern: a char of -1 becomes 255.
std::vector<std::uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// A random source that always fails.
class FailingRandom final : public Random {
 public:
  // Leaves the buffer untouched and reports a fixed text, which the tests look for unchanged or
  // behind a prefix such as "failed to generate salt: ".
  Result<void> Fill(std::span<std::uint8_t>) const override { return fail("entropy gone"); }
};

// 32 bytes that start at 0x10 and rise by 7, up to 0xe9. No two are equal and none is zero, so a
// dropped, swapped or zero-filled byte changes the key.
const std::string kKeyHex = "10171e252c333a41484f565d646b727980878e959ca3aab1b8bfc6cdd4dbe2e9";

// ---- the encrypted document file ----

// A sealed file read to its end in pieces of `piece` bytes.
std::string readAllOf(SealedFile& file, size_t piece) {
  // The buffer sets how much one Read may deliver, so `piece` must be at least 1. Only the n bytes
  // reported are appended, because a read may fill less than the buffer.
  std::string out, buf(piece, '\0');
  while (const size_t n = file.Read(buf)) out.append(buf, 0, n);
  // size() is asked after the last Read, so it has to be the length of the whole file and not what
  // remains.
  EXPECT_EQ(out.size(), file.size());
  return out;
}

TEST(FileCipher, MatchesIndependentSecretBox) {
  const auto v = projectVectors("crypt.json");
  ASSERT_FALSE(v["encryptedFiles"].empty());
  for (const auto& c : v["encryptedFiles"]) {
    SCOPED_TRACE(str(c["name"]));
    const std::string plain = unhex(c["plaintextHex"]);
    const std::string file = unhex(c["fileHex"]);
    // The recorded nonce is fed in as the random bytes, which makes the encryption repeatable and
    // lets the file be compared digit by digit.
    ScriptedRandom nonce(bytesOf(unhex(c["nonceHex"])));
    auto enc = EncryptFile(plain, str(c["keyHex"]), nonce);
    ASSERT_TRUE(enc) << enc.error().text();
    EXPECT_EQ(HexEncode(*enc), str(c["fileHex"]));
    EXPECT_EQ(enc->size(), plain.size() + kFileOverhead);
    // Single bytes split every field. Pieces of 40 stop one byte before the ciphertext, which
    // starts at 41, so the second read begins with the last authenticator byte. Pieces of 4096 can
    // span header and content at once.
    for (size_t piece : {size_t{1}, size_t{40}, size_t{4096}}) {
      // The first script was used up by EncryptFile, so each sealed file needs a new one to get
      // the same nonce.
      ScriptedRandom again(bytesOf(unhex(c["nonceHex"])));
      auto sealed = SealFile(plain, str(c["keyHex"]), again);
      ASSERT_TRUE(sealed) << sealed.error().text();
      EXPECT_EQ(HexEncode(readAllOf(**sealed, piece)), str(c["fileHex"])) << "made as read, in pieces of " << piece;
    }
    auto dec = DecryptFile(file, str(c["keyHex"]), "", "");
    ASSERT_TRUE(dec) << dec.error().text();
    EXPECT_EQ(*dec, plain);
  }
}

// Large enough for the threaded cipher: checked against the independent encoder's SHA-256.
TEST(FileCipher, LargeFilesMatchIndependentSecretBox) {
  const auto v = projectVectors("crypt.json");
  ASSERT_FALSE(v["largeFiles"].empty());
  for (const auto& c : v["largeFiles"]) {
    const size_t size = c["size"].get<size_t>();
    const unsigned start = c["start"].get<unsigned>(), step = c["step"].get<unsigned>();
    std::string plain(size, '\0');
    // Rebuilds the plaintext from two numbers so that the vector file need not hold megabytes.
    // With start 3 and step 7, for example, the bytes run 3, 10, 17 and wrap at 256.
    for (size_t i = 0; i < size; ++i) plain[i] = static_cast<char>((start + i * step) & 0xff);
    ScriptedRandom nonce(bytesOf(unhex(c["nonceHex"])));
    auto file = EncryptFile(plain, str(c["keyHex"]), nonce);
    ASSERT_TRUE(file);
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    // The digest covers the whole file, with method byte, nonce and authenticator, not just the
    // ciphertext.
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(file->data()), file->size());
    EXPECT_EQ(HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())),
              str(c["fileSha256"]));
    {
      // Made as it is read, in pieces of an upload's size, it is the same file.
      ScriptedRandom again(bytesOf(unhex(c["nonceHex"])));
      auto sealed = SealFile(plain, str(c["keyHex"]), again);
      ASSERT_TRUE(sealed);
      // 65539 is 3 more than a multiple of the cipher's 64-byte block, so successive reads start
      // at shifting places within a block. Comparing inside EXPECT_TRUE keeps a failure from
      // printing megabytes.
      EXPECT_TRUE(readAllOf(**sealed, 65536 + 3) == *file);
    }
    EXPECT_EQ(DecryptFile(*file, str(c["keyHex"]), "", "").value(), plain);
    // The comparison without plaintext: only these very bytes, and only from an authentic file.
    EXPECT_TRUE(DecryptsTo(*file, str(c["keyHex"]), "", "", plain));
    // One byte shorter than the real plaintext, so the lengths already differ.
    EXPECT_FALSE(DecryptsTo(*file, str(c["keyHex"]), "", "", std::string_view(plain).substr(1)));
    std::string otherKey = str(c["keyHex"]);
    // Only the last hex digit changes, and always to a different one. The key stays valid hex of
    // full length, so the failure comes from authentication and not from decoding.
    otherKey.back() = otherKey.back() == '0' ? '1' : '0';
    EXPECT_FALSE(DecryptsTo(*file, otherKey, "", "", plain)) << "another key";
    // The secret box spends the first 32 keystream bytes on the Poly1305 key, so the first 64-byte
    // block covers only plaintext bytes 0 to 31. Offsets 31 and 32 lie on either side of that
    // boundary; the others are the two ends and the middle.
    for (size_t at : {size_t{0}, size_t{31}, size_t{32}, plain.size() / 2, plain.size() - 1}) {
      std::string other = plain;
      other[at] = static_cast<char>(other[at] ^ 0x01);
      EXPECT_FALSE(DecryptsTo(*file, str(c["keyHex"]), "", "", other)) << at;
    }
    // Offset 0 is the method byte, 30 lies in the authenticator (25 to 40) and 41 is the first
    // ciphertext byte. The last two are the middle and end of the ciphertext.
    for (size_t at : {size_t{0}, size_t{30}, size_t{41}, file->size() / 2, file->size() - 1}) {
      std::string bad = *file;
      bad[at] = static_cast<char>(bad[at] ^ 0x10);
      EXPECT_FALSE(DecryptsTo(bad, str(c["keyHex"]), "", "", plain)) << at;
      // A changed method byte is refused as an unsupported method, not as a decryption error, so
      // the check below does not apply to it.
      if (at == 0) continue;
      auto r = DecryptFile(bad, str(c["keyHex"]), "", "");
      ASSERT_FALSE(r) << at;
      EXPECT_TRUE(Is(r.error(), ErrDecryption)) << at;
    }
  }
}

TEST(FileCipher, PublicNaClVector) {
  const auto v = publicVectors("libsodium/secretbox-nacl.json");
  ASSERT_TRUE(v.is_object());
  for (const char* k : {"key", "nonce", "box", "plaintext"}) ASSERT_TRUE(v.contains(k)) << k;
  // The public box already has the authenticator in front of the ciphertext, so a zero method byte
  // and the nonce before it make a complete document file.
  std::string file(1, '\0');
  file += unhex(v["nonce"]);
  file += unhex(v["box"]);
  auto dec = DecryptFile(file, str(v["key"]), "", "");
  ASSERT_TRUE(dec) << dec.error().text();
  EXPECT_EQ(*dec, unhex(v["plaintext"]));
  ScriptedRandom nonce(bytesOf(unhex(v["nonce"])));
  EXPECT_EQ(EncryptFile(unhex(v["plaintext"]), str(v["key"]), nonce).value(), file);
}

TEST(FileCipher, RoundTripsWithFreshNonces) {
  // Zero gives a file of just the 41 overhead bytes. 63, 64 and 65 surround the cipher's block
  // size, and 100000 runs over many blocks.
  for (size_t n : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{100000}}) {
    std::string plain(n, '\0');
    for (size_t i = 0; i < n; ++i) plain[i] = static_cast<char>(i * 31 + 7);
    auto a = EncryptFile(plain, kKeyHex);
    auto b = EncryptFile(plain, kKeyHex);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), n + 41);
    // Key and plaintext are the same, so only the nonce can make the files differ. This holds for
    // the empty plaintext too, where nonce and authenticator are all that follows the method byte.
    EXPECT_NE(*a, *b) << "same nonce twice";
    EXPECT_EQ(DecryptFile(*a, kKeyHex, "", "").value(), plain);
    EXPECT_EQ(DecryptFile(*b, kKeyHex, "", "").value(), plain);
  }
}

TEST(FileCipher, StreamsAreReadFromTheirPosition) {
  std::istringstream in("skip|document");
  // Skips the five characters of "skip|". Reading from the start of the stream would bring them
  // into the decrypted text.
  in.seekg(5);
  auto enc = EncryptFile(in, kKeyHex);
  ASSERT_TRUE(enc);
  std::istringstream encIn("xx" + *enc);
  // Past the two filler bytes. Without the seek, 'x' would be taken for the method byte.
  encIn.seekg(2);
  EXPECT_EQ(DecryptFile(encIn, kKeyHex, "", "").value(), "document");
}

// A stream that cannot seek and hands out a few bytes at a time.
class TrickleBuf final : public std::streambuf {
 public:
  // No get area is set here, so the first read goes straight to underflow. Seeking fails because
  // the std::streambuf defaults, which report failure, are not overridden.
  explicit TrickleBuf(std::string data) : data_(std::move(data)) {}

 protected:
  // Called when the current piece is used up. It exposes the next one of at most 7 bytes: 10 bytes
  // of data come as 7, then 3, then end of file.
  int_type underflow() override {
    if (pos_ >= data_.size()) return traits_type::eof();
    const size_t n = std::min<size_t>(7, data_.size() - pos_);
    // The get area points into data_ itself, so data_ must not change while the stream is being
    // read.
    setg(data_.data() + pos_, data_.data() + pos_, data_.data() + pos_ + n);
    pos_ += n;
    // to_int_type keeps a 0xff data byte distinct from eof; returning the plain char could end the
    // stream early.
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string data_;
  // Start of the next piece, which is also the number of bytes already exposed.
  size_t pos_ = 0;
};

TEST(FileCipher, UnseekableStreams) {
  // 3 MiB is no multiple of 7, so the last piece holds only 5 bytes. The pattern repeats every 251
  // bytes, a prime, so a lost or doubled piece would shift everything after it.
  std::string plain(3 << 20, '\0');
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i % 251);
  TrickleBuf buf(plain);
  std::istream in(&buf);
  auto enc = EncryptFile(in, kKeyHex);
  ASSERT_TRUE(enc);
  TrickleBuf encBuf(*enc);
  std::istream encIn(&encBuf);
  EXPECT_EQ(DecryptFile(encIn, kKeyHex, "", "").value(), plain);
}

TEST(FileCipher, KeysAreFittedTo32Bytes) {
  const std::string plain = "fitted";
  // 62 digits are 31 bytes. The missing byte counts as zero, so the same key with "00" written out
  // must open the file.
  auto enc = EncryptFile(plain, kKeyHex.substr(0, 62));
  ASSERT_TRUE(enc);
  EXPECT_EQ(DecryptFile(*enc, kKeyHex.substr(0, 62) + "00", "", "").value(), plain);
  // Here the key has 33 bytes, and the extra 0xee must have no influence.
  enc = EncryptFile(plain, kKeyHex + "ee");
  ASSERT_TRUE(enc);
  EXPECT_EQ(DecryptFile(*enc, kKeyHex, "", "").value(), plain);
}

TEST(FileCipher, AnyTamperedByteFailsToDecrypt) {
  const std::string plain = "%PDF-1.7 tamper test";
  const std::string file = EncryptFile(plain, kKeyHex).value();
  for (size_t i = 0; i < file.size(); ++i) {
    std::string bad = file;
    // One flipped bit per byte. Offsets 1 to 24 hold the nonce, which is not itself part of the
    // authenticated data, but another nonce yields another Poly1305 key and so a mismatch.
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    auto r = DecryptFile(bad, kKeyHex, "", "");
    ASSERT_FALSE(r) << "byte " << i;
    EXPECT_TRUE(Is(r.error(), i == 0 ? ErrMethodNotSupported : ErrDecryption)) << i << ": " << r.error().text();
  }
  // Truncated or extended files do not authenticate either.
  for (size_t len : {file.size() - 1, size_t{41}, size_t{40}, size_t{26}, size_t{25}}) {
    // 41 bytes have lost the whole ciphertext, 40 also an authenticator byte, and 25 are method
    // and nonce alone. All count as failed decryption; "too short" begins at 24 bytes, as the
    // Failures test shows.
    auto r = DecryptFile(file.substr(0, len), kKeyHex, "", "");
    ASSERT_FALSE(r) << len;
    EXPECT_TRUE(Is(r.error(), ErrDecryption)) << len;
  }
  EXPECT_TRUE(Is(DecryptFile(file + "x", kKeyHex, "", "").error(), ErrDecryption));
}

TEST(FileCipher, Failures) {
  const std::string file = EncryptFile("doc", kKeyHex).value();
  std::string other = kKeyHex;
  // The first digit was '1', so the first key byte becomes 0x20 instead of 0x10.
  other[0] = '2';
  struct Case {
    std::string name, file, key, password, algorithm, err;
  };
  std::string method1 = file;
  method1[0] = 1;
  for (const Case& c : std::vector<Case>{
           {"other key", file, other, "", "", "file decryption error"},
           {"method 1", method1, kKeyHex, "", "", "file encryption method not supported"},
           {"empty input", "", kKeyHex, "", "", "encrypted file is too short"},
           {"24 bytes", file.substr(0, 24), kKeyHex, "", "", "encrypted file is too short"},
           {"bad hex key", file, "xyz", "", "", "encoding/hex: invalid byte at position 0"},
           {"password, no algorithm", file, kKeyHex, "pw", "", "password encryption algorithm unknown"},
           {"password, unknown algorithm", file, kKeyHex, "pw", "rot13", "password encryption algorithm unknown"},
           // An empty key is never taken as the all-zero key.
           {"empty key", file, "", "", "", "file decryption error"},
           {"invalid b58 password", file, kKeyHex, "0OIl", "xor-b58", "file decryption error"},
           {"argon text not hex", file, "zz", "pw", "xor-argon", "encoding/hex: invalid byte at position 0"},
       }) {
    // The invalid base58 password reaches its error indirectly: XORBase58 returns "" for it, and
    // the empty key is then refused. For "xor-argon" the key text "zz" already fails at hex
    // decoding, before any key is derived.
    auto r = DecryptFile(c.file, c.key, c.password, c.algorithm);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.err) << c.name;
  }
  // With an empty password the algorithm is not looked at.
  EXPECT_EQ(DecryptFile(file, kKeyHex, "", "rot13").value(), "doc");
}

TEST(FileCipher, EncryptionFailures) {
  EXPECT_TRUE(Is(EncryptFile("doc", "").error(), ErrEmptyKey));
  EXPECT_EQ(EncryptFile("doc", "").error().text(), "encryption key is empty");
  EXPECT_EQ(EncryptFile("doc", "abc").error().text(), "encoding/hex: odd length hex string");
  EXPECT_EQ(EncryptFile("doc", kKeyHex, FailingRandom()).error().text(), "entropy gone");
  // "doc" needs 3 + 41 = 44 bytes, so a buffer of 10 must be refused.
  std::vector<std::uint8_t> out(10);
  EXPECT_FALSE(EncryptFileTo(out, "doc", kKeyHex));
  // Made as read, the same refusals.
  EXPECT_TRUE(Is(SealFile("doc", "").error(), ErrEmptyKey));
  EXPECT_EQ(SealFile("doc", "abc").error().text(), "encoding/hex: odd length hex string");
  // The nonce is drawn when the sealed file is made, so a failing source shows up here and not in
  // a later Read.
  EXPECT_EQ(SealFile("doc", kKeyHex, FailingRandom()).error().text(), "entropy gone");
}

// ---- password wrapping ----

TEST(PasswordFiles, OpenThroughEachWrapping) {
  const auto v = projectVectors("crypt.json");
  // The exact count makes the test fail if a case is dropped from the vector file.
  ASSERT_EQ(v["passwordFiles"].size(), 3u);
  for (const auto& c : v["passwordFiles"]) {
    SCOPED_TRACE(str(c["name"]));
    auto dec = DecryptFile(unhex(c["fileHex"]), str(c["keyText"]), str(c["password"]), str(c["algorithm"]));
    ASSERT_TRUE(dec) << dec.error().text();
    EXPECT_EQ(*dec, unhex(c["plaintextHex"]));
    // Without a password the key text is used directly. Adding "x" there would switch on
    // unwrapping and test something else.
    if (!str(c["password"]).empty()) {
      // 'x' is a valid base58 digit, so the longer password still decodes, only to other bytes.
      // Neither wrapping notices a wrong password; the file's authenticator does.
      auto wrong = DecryptFile(unhex(c["fileHex"]), str(c["keyText"]), str(c["password"]) + "x", str(c["algorithm"]));
      ASSERT_FALSE(wrong);
      EXPECT_TRUE(Is(wrong.error(), ErrDecryption)) << wrong.error().text();
    }
  }
}

TEST(XORBase58, MatchesVectors) {
  const auto v = projectVectors("crypt.json");
  ASSERT_FALSE(v["xorBase58"].empty());
  for (const auto& c : v["xorBase58"]) {
    SCOPED_TRACE(str(c["name"]));
    EXPECT_EQ(XORBase58(str(c["keyHex"]), str(c["password"])).value(), str(c["wrappedHex"]));
  }
  // Unwrapping is the same operation.
  const auto& c = v["xorBase58"][0];
  // Getting every digit of the key back needs a pad as long as the key, since a shorter one cuts
  // off the key's tail.
  EXPECT_EQ(XORBase58(str(c["wrappedHex"]), str(c["password"])).value(), str(c["keyHex"]));
  // A pad of 31 bytes gives 62 digits.
  EXPECT_EQ(XORBase58(kKeyHex, str(v["xorBase58"][2]["password"])).value().size(), 62u);
}

TEST(XORBase58, EdgeCases) {
  // These four characters are absent from the base58 alphabet. "3yQ0" shows that one bad digit at
  // the end voids the whole password, with an empty result and no error.
  for (const char* bad : {"0", "O", "I", "l", "3yQ0"}) EXPECT_EQ(XORBase58(kKeyHex, bad).value(), "") << bad;
  EXPECT_EQ(XORBase58(kKeyHex, "").value(), "");
  // "2" is a valid password, so the error can only come from the odd number of key digits.
  EXPECT_EQ(XORBase58("abc", "2").error().text(), "encoding/hex: odd length hex string");
  // Wrapping nothing would make the pad the wrapped key and the all-zero key the real one.
  EXPECT_TRUE(Is(XORBase58("", "3yQ").error(), ErrEmptyKey));
}

TEST(XORArgon2, MatchesVectors) {
  const auto v = projectVectors("crypt.json");
  ASSERT_FALSE(v["xorArgon"].empty());
  for (const auto& c : v["xorArgon"]) {
    SCOPED_TRACE(str(c["name"]));
    const std::string salt = unhex(c["saltHex"]);
    // The derived key is checked by itself first, which tells a fault in the derivation from one
    // in the salt or text format.
    EXPECT_EQ(HexEncode(DeriveArgon2Key(str(c["password"]), salt).value()), str(c["derivedHex"]));
    // The salt is the only random input to the wrapping, so scripting it fixes the whole text.
    ScriptedRandom random(bytesOf(salt));
    EXPECT_EQ(EncryptXORArgon2(unhex(c["keyHex"]), str(c["password"]), random).value(), str(c["wrapped"]));
    EXPECT_EQ(DecryptXORArgon2(str(c["wrapped"]), str(c["password"])).value(), unhex(c["keyHex"]));
    // Another password gives other bytes and no error.
    auto other = DecryptXORArgon2(str(c["wrapped"]), str(c["password"]) + "!");
    ASSERT_TRUE(other);
    EXPECT_NE(*other, unhex(c["keyHex"]));
    // The length comes from the encrypted key in the text, so it is the same whatever the
    // password.
    EXPECT_EQ(other->size(), unhex(c["keyHex"]).size());
  }
}

TEST(XORArgon2, RoundTripAndForm) {
  const std::string key = unhex(json::Json(kKeyHex));
  auto text = EncryptXORArgon2(key, "secret");
  ASSERT_TRUE(text);
  // 16 salt bytes take 24 base64 characters, then come the colon and 64 hex digits for 32 key
  // bytes.
  ASSERT_EQ(text->size(), 24 + 1 + 64);
  // 16 is 5 * 3 + 1, so the last base64 group carries one byte and ends in "==" at offsets 22 and
  // 23. The colon follows at 24.
  EXPECT_EQ(text->substr(22, 3), "==:");
  EXPECT_EQ(DecryptXORArgon2(*text, "secret").value(), key);
  EXPECT_NE(*text, EncryptXORArgon2(key, "secret").value()) << "salt reused";
}

TEST(XORArgon2, Failures) {
  // Decodes to 16 zero bytes, so the cases built on it pass the salt checks and fail at the key.
  const std::string salt = "AAAAAAAAAAAAAAAAAAAAAA==";
  struct Case {
    std::string text, err;
  };
  // Each text fails at one step. "AAAA" decodes to 3 bytes, "AA" lacks its padding, and '+'
  // belongs to standard base64 but not to the URL-safe form. 66 digits make 33 key bytes, one more
  // than the derived pad can cover.
  for (const Case& c : std::vector<Case>{
           {"no-colon", "invalid encrypted data format: expected 'salt:encryptedKey'"},
           {"AAAA:00", "invalid salt length: expected 16 bytes, got 3 bytes"},
           {"AA:00", "failed to decode salt: illegal base64 data at input byte 0"},
           {"AAAAAAAAAAAAAAAAAAAAAA+=:00", "failed to decode salt: illegal base64 data at input byte 22"},
           {salt + ":0g", "failed to decode encrypted key: encoding/hex: invalid byte at position 1"},
           {salt + ":" + std::string(66, '0'),
            "encrypted key length (33 bytes) exceeds maximum supported length (32 bytes)"},
       }) {
    auto r = DecryptXORArgon2(c.text, "pw");
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.err);
  }
  EXPECT_EQ(EncryptXORArgon2(std::string(33, 'k'), "pw").error().text(),
            "key length (33 bytes) exceeds maximum supported length (32 bytes)");
  EXPECT_TRUE(Is(EncryptXORArgon2("", "pw").error(), ErrEmptyKey));
  // A one-byte key is within the limits, so the failure must come from drawing the salt.
  auto noSalt = EncryptXORArgon2("k", "pw", FailingRandom());
  ASSERT_FALSE(noSalt);
  EXPECT_EQ(noSalt.error().text(), "failed to generate salt: entropy gone");
  // Stops the test before a null cause is dereferenced below. The original error has to stay
  // reachable under the added prefix.
  ASSERT_NE(noSalt.error().cause(), nullptr);
  EXPECT_EQ(noSalt.error().cause()->text(), "entropy gone");
}

// The RFC 9106 vector needs a secret and associated data, so it goes through argon2_ctx; it
// shows that the library computes Argon2id with several lanes correctly.
TEST(XORArgon2, LibraryMatchesRFC9106) {
  const auto v = publicVectors("argon2/argon2id.json");
  ASSERT_TRUE(v.is_object());
  for (const char* k : {"password", "salt", "secret", "associated_data", "tag", "tag_length", "iterations",
                        "memory_kib", "parallelism", "version"})
    ASSERT_TRUE(v.contains(k)) << k;
  // Not const, because argon2_context takes mutable pointers. The strings must also outlive the
  // argon2_ctx call, which reads through those pointers.
  std::string pwd = unhex(v["password"]), salt = unhex(v["salt"]), secret = unhex(v["secret"]),
              ad = unhex(v["associated_data"]);
  std::string out(v["tag_length"].get<size_t>(), '\0');
  argon2_context ctx{};
  ctx.out = reinterpret_cast<std::uint8_t*>(out.data());
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  ctx.pwd = reinterpret_cast<std::uint8_t*>(pwd.data());
  ctx.pwdlen = static_cast<std::uint32_t>(pwd.size());
  ctx.salt = reinterpret_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.secret = reinterpret_cast<std::uint8_t*>(secret.data());
  ctx.secretlen = static_cast<std::uint32_t>(secret.size());
  ctx.ad = reinterpret_cast<std::uint8_t*>(ad.data());
  ctx.adlen = static_cast<std::uint32_t>(ad.size());
  ctx.t_cost = v["iterations"].get<std::uint32_t>();
  ctx.m_cost = v["memory_kib"].get<std::uint32_t>();
  // The lane count enters the result; the thread count only sets how many lanes are computed at
  // once.
  ctx.lanes = ctx.threads = v["parallelism"].get<std::uint32_t>();
  ctx.version = v["version"].get<std::uint32_t>();
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  ASSERT_EQ(argon2_ctx(&ctx, Argon2_id), ARGON2_OK);
  EXPECT_EQ(HexEncode(out), str(v["tag"]));
}

// ---- key material ----

TEST(KeyMaterial, DigitalArchiveKeys) {
  std::vector<std::uint8_t> script(64);
  // The script is 0 to 63, so the key must be the first 32 bytes drawn and the pad the next 32.
  // Drawing them in the other order would fail the checks below.
  for (size_t i = 0; i < 64; ++i) script[i] = static_cast<std::uint8_t>(i);
  ScriptedRandom random(script);
  auto keys = GenerateDigitalArchiveEncryptionKeys("xor-b58", random);
  ASSERT_TRUE(keys);
  const std::string key(reinterpret_cast<const char*>(script.data()), 32);
  const std::string pad(reinterpret_cast<const char*>(script.data()) + 32, 32);
  EXPECT_EQ(keys->EncryptionKey, key);
  EXPECT_EQ(keys->EncryptionKeyHex(), HexEncode(key));
  EXPECT_EQ(keys->Password, Base58Encode(pad));
  // XORKey holds raw bytes while XORBase58 returns hex, hence the encoding. Each pad byte is the
  // key byte plus 32, so every byte of the wrapped key is 0x20.
  EXPECT_EQ(HexEncode(keys->XORKey), XORBase58(HexEncode(key), keys->Password).value());

  auto plain = GenerateDigitalArchiveEncryptionKeys("");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->EncryptionKey.size(), 32u);
  EXPECT_EQ(plain->EncryptionKeyHex().size(), 64u);
  EXPECT_TRUE(plain->Password.empty() && plain->XORKey.empty());
  EXPECT_EQ(GenerateDigitalArchiveEncryptionKeys("xor-argon").error().text(),
            "password encryption algorithm not supported");
  EXPECT_EQ(GenerateDigitalArchiveEncryptionKeys("", FailingRandom()).error().text(), "entropy gone");
}

TEST(KeyMaterial, ClaimKeysAreFreshValidPairs) {
  auto a = GenerateClaimEncryptionKeys();
  auto b = GenerateClaimEncryptionKeys();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->PrivateKey, b->PrivateKey);
  ASSERT_EQ(a->PrivateKey.size(), 64u);
  ASSERT_EQ(a->PublicKey.size(), 130u);
  // 04 marks an uncompressed point: one prefix byte and two 32-byte coordinates make 65 bytes, or
  // 130 digits.
  EXPECT_EQ(a->PublicKey.substr(0, 2), "04");
  EXPECT_EQ(a->PublicKey, HexEncode(HexDecode(a->PublicKey).value()));  // lowercase

  // A scalar with a leading zero byte keeps its 64 digits.
  std::vector<std::uint8_t> scalar(32, 0);
  // The scalar is big-endian, so a 1 in the last byte is the number 1.
  scalar[31] = 1;
  ScriptedRandom one(scalar);
  auto k = GenerateClaimEncryptionKeys(one);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->PrivateKey, std::string(63, '0') + "1");
  // 1·G is the generator point.
  EXPECT_EQ(k->PublicKey,
            "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
            "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8");
  EXPECT_FALSE(GenerateClaimEncryptionKeys(FailingRandom()));
}

TEST(KeyMaterial, HexPaddingHelpers) {
  EXPECT_EQ(HexEncodeToSize("", 4), "");
  // One byte gives two digits, filled up to four. The three bytes below already need six, and the
  // result is longer than asked instead of being cut.
  EXPECT_EQ(HexEncodeToSize("\x0a", 4), "000a");
  EXPECT_EQ(HexEncodeToSize("\x0a\x0b\x0c", 4), "0a0b0c");
  EXPECT_EQ(FixClaimEncryptionKeyLength(""), "");
  EXPECT_EQ(FixClaimEncryptionKeyLength("ab"), std::string(62, '0') + "ab");
  EXPECT_EQ(FixClaimEncryptionKeyLength(std::string(65, 'f')), std::string(65, 'f'));
}

TEST(KeyMaterial, RandomString) {
  EXPECT_EQ(RandomString(0), "");
  const std::string s = RandomString(64);
  ASSERT_EQ(s.size(), 64u);
  for (char c : s) EXPECT_NE(kDefaultAlphabet.find(c), std::string_view::npos) << c;
  // The alphabet pieces join to "abc", so each byte counts modulo 3: 0, 1, 2 give "abc", 3 and 4
  // give "ab", and 255 = 85 * 3 gives "a".
  ScriptedRandom random({0, 1, 2, 3, 4, 255});
  EXPECT_EQ(RandomString(6, {"ab", "c"}, random), "abcaba");
  auto out = std::make_shared<servicekit::log::StringWriter>();
  // RandomString can only return "" on failure, so the reason is visible in the log alone. The
  // default logger is swapped to capture it.
  servicekit::log::SetDefault(servicekit::log::Logger(servicekit::log::NewTextHandler(out)));
  EXPECT_EQ(RandomString(4, {}, FailingRandom()), "");
  // The default logger is shared by the whole process, so it is restored before the check;
  // otherwise later tests would log into this buffer.
  servicekit::log::ResetDefault();
  EXPECT_NE(out->Str().find("level=ERROR msg=\"Can't generate random string\""), std::string::npos) << out->Str();
}

}  // namespace
}  // namespace tess::pdf::crypt
