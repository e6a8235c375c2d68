// qpdf's crypto provider (qpdf_crypto.cpp): each primitive against the published vectors of its
// standard, and against qpdf's GnuTLS provider on random input; encrypted documents read and
// written through it give what they give through GnuTLS, and need no GnuTLS at all.
#include "pdf/reader/qpdf_crypto.hpp"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFCryptoProvider.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>
#include <qpdf/RandomDataProvider.hh>

#include "pdf/reader/testutil_test.hpp"

namespace tess::pdf::reader {
namespace {

using Bytes = std::vector<unsigned char>;

// qpdf's registry functions take a std::string, to which a string_view does not convert
// implicitly, so the name is copied once here.
const std::string kOurs(kQpdfCryptoProvider);
const std::string kGnutls = "gnutls";

// Reads two digits a byte: "0aff" gives 0x0a, 0xff. The bound i + 1 leaves out a last odd digit,
// and an empty string gives no bytes.
Bytes fromHex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((unsigned char)std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::string toHex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    // High half first, so 0xa3 becomes "a3". The bytes are unsigned, which keeps both indexes
    // within 0 to 15.
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
std::string toHex(const Bytes& b) { return toHex(b.data(), b.size()); }
std::string toHex(const std::string& b) { return toHex(reinterpret_cast<const unsigned char*>(b.data()), b.size()); }

// A file of the project's test data (tests/data).
std::string testData(const std::string& file) {
  // The environment variable wins over the directory compiled in; set but empty, it counts as
  // unset.
  const char* env = std::getenv("TESS_VECTORS_DIR");
  return testing::readFile(std::filesystem::path(env && *env ? env : TESS_VECTORS_DIR) / file);
}

nlohmann::json vectors(const std::string& file) { return nlohmann::json::parse(testData(file)); }

// qpdf's default provider for the life of the object.
struct DefaultProvider {
  // The old name is taken in the initialiser list, before the body replaces it; the other way
  // round there would be nothing to go back to.
  explicit DefaultProvider(const std::string& name) : before(QPDFCryptoProvider::getDefaultProvider()) {
    QPDFCryptoProvider::setDefaultProvider(name);
  }
  // Runs also when a failed ASSERT returns from the test early, so the next test finds the default
  // it expects.
  ~DefaultProvider() { QPDFCryptoProvider::setDefaultProvider(before); }
  std::string before;
};

// piece must be above 0 or the loop would not advance. An empty message makes no update call at
// all, which checks the digest of a freshly initialised state.
std::string md5(const std::string& provider, const std::string& message, size_t piece) {
  auto c = QPDFCryptoProvider::getImpl(provider);
  c->MD5_init();
  for (size_t at = 0; at < message.size(); at += piece) {
    // The last piece may be shorter: 10 bytes in pieces of 7 go in as 7 and 3.
    c->MD5_update(reinterpret_cast<const unsigned char*>(message.data()) + at, std::min(piece, message.size() - at));
  }
  c->MD5_finalize();
  c->MD5_finalize();  // qpdf finalizes again when it asks a second time
  QPDFCryptoImpl::MD5_Digest d;
  c->MD5_digest(d);
  return toHex(d, sizeof d);
}

std::string sha2(const std::string& provider, int bits, const std::string& message, size_t piece) {
  auto c = QPDFCryptoProvider::getImpl(provider);
  c->SHA2_init(bits);
  for (size_t at = 0; at < message.size(); at += piece) {
    c->SHA2_update(reinterpret_cast<const unsigned char*>(message.data()) + at, std::min(piece, message.size() - at));
  }
  c->SHA2_finalize();
  // The second call must change nothing: finishing a hash pads and processes its state, so doing
  // that again would replace the digest with another one.
  c->SHA2_finalize();
  // The digest comes back as raw bytes, bits / 8 of them, so SHA-384 gives 48 bytes and 96 hex
  // digits.
  return toHex(c->SHA2_digest());
}

// RC4 of `in` in calls of `piece` bytes; in place when asked.
Bytes rc4(const std::string& provider, const Bytes& key, int keyLen, Bytes in, size_t piece, bool inPlace) {
  // keyLen is passed apart from key so that a caller can give -1; the provider then measures the
  // key up to its first zero byte, which key must contain. `in` is a copy, so working in place
  // leaves the caller's data alone.
  auto c = QPDFCryptoProvider::getImpl(provider);
  c->RC4_init(key.data(), keyLen);
  Bytes out(in.size());
  for (size_t at = 0; at < in.size(); at += piece) {
    const size_t n = std::min(piece, in.size() - at);
    if (inPlace) {
      // The cipher's state carries on from call to call, so the pieces together must give the same
      // bytes as a single call.
      c->RC4_process(in.data() + at, n, nullptr);
    } else {
      c->RC4_process(in.data() + at, n, out.data() + at);
    }
  }
  c->RC4_finalize();
  return inPlace ? in : out;
}

// AES over whole blocks, one block a call, as qpdf's AES pipeline calls it.
Bytes aes(const std::string& provider, bool encrypt, const Bytes& key, bool cbc, Bytes iv, Bytes in) {
  auto c = QPDFCryptoProvider::getImpl(provider);
  // ECB cases pass an empty iv; this makes it 16 zero bytes, so that the provider gets a full
  // block to point at in either mode. The copy lives until the last block is done.
  iv.resize(QPDFCryptoImpl::rijndael_buf_size);
  c->rijndael_init(encrypt, key.data(), key.size(), cbc, iv.data());
  Bytes out(in.size());
  // The size of `in` must be a multiple of 16, since each call reads and writes a full block
  // whatever is left.
  for (size_t at = 0; at < in.size(); at += QPDFCryptoImpl::rijndael_buf_size) {
    c->rijndael_process(in.data() + at, out.data() + at);
  }
  c->rijndael_finalize();
  return out;
}

TEST(QpdfCrypto, IsQpdfsDefaultProvider) {
  // The test registers nothing itself: the provider has to be in place from static initialisation,
  // before main.
  EXPECT_EQ(QPDFCryptoProvider::getDefaultProvider(), kOurs);
  EXPECT_TRUE(QPDFCryptoProvider::getRegisteredImpls().contains(kOurs));
}

// Each table is checked through GnuTLS as well: a slip in copying a vector fails both.
TEST(QpdfCrypto, PublishedVectors) {
  const auto md5s = vectors("rfc1321/md5.json"), sha2s = vectors("nist/sha2.json"), rc4s = vectors("rfc6229/rc4.json");
  for (const std::string& provider : {kOurs, kGnutls}) {
    SCOPED_TRACE(provider);
    for (const auto& v : md5s["cases"]) {
      const std::string m = v["message"];
      // 1 and 7 leave part blocks waiting between calls, 64 is exactly one MD5 block, and size + 1
      // gives the message in one call while staying above 0 for the empty message.
      for (size_t piece : {size_t(1), size_t(7), size_t(64), m.size() + 1}) {
        EXPECT_EQ(md5(provider, m, piece), v["md5"]) << "MD5 of \"" << m << "\" in pieces of " << piece;
      }
    }
    for (const auto& v : sha2s["cases"]) {
      std::string m = v["message"];
      // Long messages are stored as a unit and a count: "ab" with repeat 3 stands for "ababab".
      if (v.contains("repeat")) {
        const std::string unit = m;
        m.clear();
        for (int i = 0; i < v["repeat"].get<int>(); ++i) m += unit;
      }
      // 128 bytes are one block of SHA-384 and SHA-512 and two of SHA-256; 3 never lines up with
      // either block size until many calls have passed.
      for (size_t piece : {size_t(3), size_t(128), m.size() + 1}) {
        EXPECT_EQ(sha2(provider, v["bits"], m, piece), v["digest"]) << "SHA-" << v["bits"] << " of " << m.size() << " bytes";
      }
    }
    for (const auto& v : rc4s["cases"]) {
      const Bytes key = fromHex(v["key"].get<std::string>());
      const size_t offset = v["offset"];
      // For GnuTLS both entries are false, so it is never handed the null output that means in
      // place.
      for (bool inPlace : {false, provider == kOurs}) {
        for (size_t piece : {size_t(1), size_t(5), size_t(4096)}) {
          // RC4 XORs its keystream into the input, so zeros come out as the keystream itself. With
          // offset 16 the call covers 32 bytes and the last 16 are compared.
          Bytes ks = rc4(provider, key, int(key.size()), Bytes(offset + 16, 0), piece, inPlace);
          EXPECT_EQ(toHex(ks.data() + offset, 16), v["keystream"])
              << "RC4 key " << v["key"] << " at " << offset << ", pieces of " << piece << (inPlace ? ", in place" : "");
        }
      }
    }
    const auto a = vectors("nist/aes.json");
    const Bytes plain = fromHex(a["plaintext"].get<std::string>());
    for (const auto& v : a["cases"]) {
      SCOPED_TRACE(v["name"].get<std::string>());
      const Bytes key = fromHex(v["key"].get<std::string>());
      // A case without an "iv" is an ECB case.
      const bool cbc = v.contains("iv");
      const Bytes iv = cbc ? fromHex(v["iv"].get<std::string>()) : Bytes{};
      const Bytes cipher = fromHex(v["ciphertext"].get<std::string>());
      EXPECT_EQ(toHex(aes(provider, true, key, cbc, iv, plain)), toHex(cipher));
      // Decrypts the published ciphertext, not the output of the line before, so an error made
      // alike in both directions cannot cancel out.
      EXPECT_EQ(toHex(aes(provider, false, key, cbc, iv, cipher)), toHex(plain));
    }
  }
}

TEST(QpdfCrypto, SameAsGnutlsOnRandomInput) {
  // The seed is fixed and the values are taken with %, not with a standard distribution (whose
  // results differ between libraries), so a failing round comes out the same on every run.
  std::mt19937 rng(29);
  auto bytes = [&](size_t n, bool noZero = false) {
    Bytes b(n);
    for (auto& c : b) c = (unsigned char)(noZero ? 1 + rng() % 255 : rng() % 256);
    return b;
  };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // 0 to 69999 bytes in pieces of 1 to 9000: the empty message and pieces longer than the
    // message both can occur.
    const size_t len = rng() % 70000;
    const size_t piece = 1 + rng() % 9000;
    const Bytes data = bytes(len);
    const std::string text(data.begin(), data.end());
    EXPECT_EQ(md5(kOurs, text, piece), md5(kGnutls, text, piece));
    for (int bits : {256, 384, 512}) EXPECT_EQ(sha2(kOurs, bits, text, piece), sha2(kGnutls, bits, text, piece));
    // The key lengths of PDF's RC4 (5 to 16 bytes) and shorter (GnuTLS takes no longer ones); -1
    // reads the key up to its zero.
    Bytes key = bytes(1 + rng() % 16, /*noZero*/ true);
    EXPECT_EQ(rc4(kOurs, key, int(key.size()), data, piece, false), rc4(kGnutls, key, int(key.size()), data, piece, false));
    // The terminator that -1 relies on: a 5-byte key is now 6 bytes long and is still measured as
    // 5. A zero inside the key would cut it short, hence noZero above.
    key.push_back(0);
    // In place against ours out of place: qpdf's GnuTLS provider writes to a null output.
    EXPECT_EQ(rc4(kOurs, key, -1, data, piece, true), rc4(kGnutls, key, -1, data, piece, false));
    // 1 to 600 whole blocks (16 to 9600 bytes), as aes() takes no part block.
    const Bytes blocks = bytes(16 * (1 + rng() % 600));
    for (size_t keyLen : {16u, 32u}) {
      const Bytes k = bytes(keyLen), iv = bytes(16);
      for (bool cbc : {true, false}) {
        for (bool enc : {true, false}) {
          // Without CBC qpdf's block is zeros: GnuTLS, which has no ECB, takes it as its first IV.
          const Bytes start = cbc ? iv : Bytes(16, 0);
          EXPECT_EQ(aes(kOurs, enc, k, cbc, start, blocks), aes(kGnutls, enc, k, cbc, start, blocks))
              << keyLen << (cbc ? " CBC" : " ECB") << (enc ? " encrypt" : " decrypt");
        }
      }
    }
  }
}

// Two draws of 64 random bytes are equal, or all zero, with a chance of about 1 in 2^512, so a
// failure here means that the buffer was not filled or was filled the same way twice.
TEST(QpdfCrypto, RandomData) {
  auto c = QPDFCryptoProvider::getImpl(kOurs);
  unsigned char a[64] = {}, b[64] = {}, zero[64] = {};
  c->provideRandomData(a, sizeof a);
  c->provideRandomData(b, sizeof b);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  EXPECT_NE(std::memcmp(a, zero, sizeof a), 0);
  // A length of zero must return without an error and without writing.
  c->provideRandomData(a, 0);
}

struct EncryptedInput {
  std::string name;
  // A function rather than the bytes, so a document is made or read only when its case runs, and a
  // failure there falls under that case.
  std::function<std::string()> bytes;
  const char* password;
};

std::vector<EncryptedInput> encryptedInputs() {
  // The inner lambda keeps only the pointer f. That is enough because the names are string
  // literals, which outlive the returned vector.
  auto made = [](const char* f) { return [f] { return testing::pdf(f); }; };
  auto corpus = [](const char* f) { return [f] { return testData(std::string("qpdf/") + f); }; };
  return {
      {"RC4-128, owner password only", made("rc4.pdf"), ""},
      {"AES-128, owner password only", made("aes128.pdf"), ""},
      {"AES-256, owner password only", made("aes256.pdf"), ""},
      {"AES-256, user password", made("aes256-user.pdf"), "user"},
      {"RC4-40 (R2)", corpus("qpdf_qtest_qpdf_enc-R2,V1,O=master.pdf"), ""},
      {"RC4-128 (R3)", corpus("qpdf_qtest_qpdf_enc-R3,V2,O=master.pdf"), ""},
      {"AES-256 (R6)", corpus("qpdf_qtest_qpdf_enc-XI-R6,V5,O=master.pdf"), ""},
      {"AES-256 (R6), user password", corpus("qpdf_qtest_qpdf_enc-XI-R6,V5,U=wwwww,O=wwwww.pdf"), "wwwww"},
      {"RC4-128 (R3) opened with the owner password", corpus("qpdf_qtest_qpdf_enc-R3,V2,O=master.pdf"), "master"},
      {"AES-256 (R6) opened with the owner password", corpus("qpdf_qtest_qpdf_enc-XI-R6,V5,O=master.pdf"), "master"},
      {"AES-128 crypt filter, metadata in clear (R4)", corpus("qpdf_qtest_qpdf_V4-clearmeta.pdf"), ""},
      {"RC4-128 with images", corpus("qpdf_qtest_qpdf_encrypted-with-images.pdf"), ""},
      {"RC4 with a damaged key length", corpus("qpdf_qtest_qpdf_bad-encryption-length.pdf"), ""},
  };
}

// Every object and every stream's data as qpdf decrypts them.
std::string decrypted(const std::string& bytes, const char* password) {
  QPDF q;
  q.setSuppressWarnings(true);
  // qpdf reads from this memory as objects are resolved and keeps no copy, so `bytes` must outlive
  // q; it belongs to the caller and does.
  q.processMemoryFile("input", bytes.data(), bytes.size(), password);
  std::string out;
  for (QPDFObjectHandle o : q.getAllObjects()) {
    out += o.unparseResolved();
    if (o.isStream()) {
      // Raw here means decrypted but not yet unfiltered. That is the part the provider does, and
      // it also works for streams whose filter qpdf cannot decode.
      auto data = o.getRawStreamData();
      out.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
  }
  return out;
}

TEST(QpdfCryptoDocuments, ReadTheSameAsThroughGnutls) {
  for (const auto& in : encryptedInputs()) {
    SCOPED_TRACE(in.name);
    const std::string bytes = in.bytes();
    ASSERT_FALSE(bytes.empty());
    std::string ours, theirs;
    {
      // Each provider gets a scope of its own, so the first is put back before the second is set.
      // The whole read must happen inside it, as qpdf asks for the default each time it needs a
      // primitive.
      DefaultProvider p(kOurs);
      ASSERT_NO_THROW(ours = decrypted(bytes, in.password));
    }
    {
      DefaultProvider p(kGnutls);
      ASSERT_NO_THROW(theirs = decrypted(bytes, in.password));
    }
    EXPECT_EQ(ours, theirs);
    // Equal results could also be equally empty; a page object must appear in clear text as well.
    EXPECT_NE(ours.find("/Type /Page"), std::string::npos);
  }
  // A wrong password is refused (the password checks hash and encrypt with each primitive).
  for (const char* f : {"aes256-user.pdf"}) {
    const std::string bytes = testing::pdf(f);
    EXPECT_THROW(decrypted(bytes, "wrong"), QPDFExc);
  }
}

// Random data from a counter, for writes that must come out the same twice.
class CountingRandom final : public RandomDataProvider {
 public:
  void provideRandomData(unsigned char* data, size_t len) override {
    // Gives 11, 48, 85 and so on. The counter runs on across calls, so two writes agree only if
    // they ask for the same amounts in the same order; a new object starts again from 0.
    for (size_t i = 0; i < len; ++i) data[i] = (unsigned char)(next_++ * 37 + 11);
  }

 private:
  unsigned next_ = 0;
};

std::string writeEncrypted(const std::string& bytes, int revision) {
  CountingRandom random;
  // qpdf keeps this pointer for the whole process. `reset` is declared after `random` and so
  // destroyed before it, which takes the pointer back while the object still exists, also when the
  // write throws.
  QUtil::setRandomDataProvider(&random);
  struct Reset {
    ~Reset() { QUtil::setRandomDataProvider(nullptr); }
  } reset;
  QPDF q;
  q.processMemoryFile("input", bytes.data(), bytes.size());
  QPDFWriter w(q);
  w.setOutputMemory();
  // The document ID normally depends on the time, and it enters the key of revisions 3 and 4;
  // without a fixed one no two outputs would match.
  w.setStaticID(true);
  w.setStaticAesIV(true);
  if (revision == 3) {
    // Revision 3 is RC4. The empty user password lets the result be opened without one.
    w.setR3EncryptionParametersInsecure("", "owner", true, true, false, false, false, false, qpdf_r3p_full);
  } else if (revision == 4) {
    // The last two arguments encrypt the metadata and choose AES over RC4.
    w.setR4EncryptionParametersInsecure("", "owner", true, true, false, false, false, false, qpdf_r3p_full, true, true);
  } else {
    // The only revision written with a user password, which the reader of the result must then
    // supply.
    w.setR6EncryptionParameters("user", "owner", true, true, false, false, false, false, qpdf_r3p_full, true);
  }
  w.write();
  auto buffer = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

TEST(QpdfCryptoDocuments, WriteTheSameBytesAsThroughGnutls) {
  const std::string input = testing::pdf("gs.pdf");
  const auto dir = testing::pdfDir();
  for (int revision : {3, 4, 6}) {
    SCOPED_TRACE(revision);
    std::string ours, theirs;
    {
      DefaultProvider p(kOurs);
      ASSERT_NO_THROW(ours = writeEncrypted(input, revision));
    }
    {
      DefaultProvider p(kGnutls);
      ASSERT_NO_THROW(theirs = writeEncrypted(input, revision));
    }
    // Every salt, key and IV is fixed by now, so the files must agree byte for byte, not just in
    // what they decrypt to.
    EXPECT_EQ(ours, theirs);
    const auto file = dir / ("written-r" + std::to_string(revision) + ".pdf");
    testing::writeFile(file, ours);
    // Starts as a failure, so a command that never sets it cannot pass as a success.
    int status = -1;
    const std::string password = revision == 6 ? "user" : "";
    // The qpdf command reads the file in a process of its own. Its stderr is merged in so that a
    // failure shows the reason.
    std::string out = testing::run("qpdf --check --password=" + password + " '" + file.string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("No syntax or stream encoding errors"), std::string::npos) << out;
  }
}

// Run on its own (ctest runs each test in a process of its own): GnuTLS loaded by another test
// before this one would hide whether these reads and writes load it.
TEST(QpdfCryptoDocuments, NeedNoGnutls) {
  // RTLD_NOLOAD gives a handle only if the library is already in the process and never loads it.
  // The handle counts as a reference, so it is given back.
  if (void* h = dlopen("libgnutls.so.30", RTLD_LAZY | RTLD_NOLOAD)) {
    dlclose(h);
    GTEST_SKIP() << "GnuTLS was loaded before this test";
  }
  // No DefaultProvider here: the reads and writes use the default set at start-up, as the program
  // does.
  for (const auto& in : encryptedInputs()) ASSERT_NO_THROW((void)decrypted(in.bytes(), in.password)) << in.name;
  for (int revision : {3, 4, 6}) ASSERT_NO_THROW((void)writeEncrypted(testing::pdf("gs.pdf"), revision));
  void* h = dlopen("libgnutls.so.30", RTLD_LAZY | RTLD_NOLOAD);
  // EXPECT, not ASSERT, so the handle is still closed after a failure.
  EXPECT_EQ(h, nullptr) << "reading and writing encrypted documents loaded GnuTLS";
  if (h != nullptr) dlclose(h);
}

}  // namespace
}  // namespace tess::pdf::reader
