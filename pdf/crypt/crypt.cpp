/*
 * Seals and opens document files, and creates, wraps and unwraps the keys they need. A sealed file
 * is a method byte, a nonce, an authenticator and then the ciphertext; EncryptFileTo writes it
 * into one buffer, while SealFile hands it out piece by piece. Opening runs the other way: fileKey
 * turns key text and an optional password into raw bytes, fitKey brings them to the fixed size,
 * and the box is opened with the nonce from the header. Raw key copies are wiped once they have
 * been fitted. Randomness comes in through the Random argument, whose failures stop the operation.
 */
#include "pdf/crypt/crypt.hpp"

#include <array>
#include <cstring>

#include <argon2.h>
#include <secp256k1.h>
#include <sodium.h>

#include "base/shared_library.hpp"
#include "pdf/crypt/buffer.hpp"
#include "pdf/crypt/encoding.hpp"
#include "pdf/crypt/secretbox.hpp"
#include "servicekit/log.hpp"

namespace tess::pdf::crypt {

const Err ErrMethodNotSupported = Err::marker("file encryption method not supported");
// Stands for an empty resolved key, a box too short for its authenticator and a failed opening
// alike, so a caller cannot tell these apart.
const Err ErrDecryption = Err::marker("file decryption error");
const Err ErrPasswordAlgorithmUnknown = Err::marker("password encryption algorithm unknown");
// Returned when generating keys, whereas the "unknown" marker above is returned when resolving a
// key for decryption.
const Err ErrPasswordAlgorithmNotSupported = Err::marker("password encryption algorithm not supported");
const Err ErrEmptyKey = Err::marker("encryption key is empty");
const Err ErrFileTooShort = Err::marker("encrypted file is too short");

namespace {

// Tied to the 32 bytes DeriveArgon2Key produces: the XOR loops index the derived key by the
// wrapped key's length, so raising this alone would make them read past its end.
constexpr size_t kMaxWrappedKey = 32;

// A key buffer that is wiped when it goes out of scope.
struct FileKey {
  std::array<std::uint8_t, kKeySize> bytes{};
  ~FileKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

// The decoded key fitted to 32 bytes: its first 32 bytes, zero-filled when shorter.
FileKey fitKey(std::string_view key) {
  // A 16-byte key is followed by 16 zero bytes, and a 40-byte key loses its last 8. An empty key
  // would come out as all zeros, which is why callers reject it before coming here.
  FileKey k;
  std::memcpy(k.bytes.data(), key.data(), std::min(key.size(), kKeySize));
  return k;
}

// Reads from the current position to the end, reserving what a seekable stream says is left.
Result<std::string> readAll(std::istream& in) {
  std::string data;
  if (!in) return fail("reading document stream failed");
  if (const auto start = in.tellg(); start != std::streampos(-1)) {
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    // Seeking to the end may have failed or left state bits set; they are cleared so that the
    // return to the start position is judged on its own.
    in.clear();
    in.seekg(start);
    if (!in) return fail("reading document stream failed");
    if (end != std::streampos(-1) && end > start) data.reserve(static_cast<size_t>(end - start));
  }
  std::string chunk(size_t{1} << 20, '\0');
  // The last read normally comes up short and sets both eof and fail, which ends the loop after
  // its gcount bytes are appended. A stream of 2.5 MiB gives 1, 1 and 0.5 MiB. Hence only bad(),
  // not fail(), counts as an error below.
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    data.append(chunk.data(), static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return fail("reading document stream failed");
  return data;
}

const std::uint8_t* u8(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// Resolves the file key of DecryptFile's step 2.
Result<std::string> fileKey(std::string_view keyText, std::string_view password, std::string_view algorithm) {
  // Without a password the key text is plain hex and the algorithm is not looked at, even if it
  // names something unknown.
  if (password.empty()) return HexDecode(keyText);
  if (algorithm == PasswordEncryptionXORBase58) {
    // XORBase58 returns hex, so its result needs a second decoding to become raw key bytes.
    auto unwrapped = XORBase58(keyText, password);
    if (!unwrapped) return fail(unwrapped.error());
    return HexDecode(*unwrapped);
  }
  if (algorithm == PasswordEncryptionXORArgon) {
    // The key text here is the hex form of the whole "salt:encryptedKey" string, not of the key
    // alone. EncryptXORArgon2 returns that string without this outer hex layer, so its caller has
    // to add it.
    auto wrapped = HexDecode(keyText);
    if (!wrapped) return fail(wrapped.error());
    return DecryptXORArgon2(*wrapped, password);
  }
  return fail(ErrPasswordAlgorithmUnknown);
}

}  // namespace

Result<void> EncryptFileTo(std::span<std::uint8_t> out, std::string_view content, std::string_view keyHex,
                           const Random& random) {
  // The size must match exactly, since the offsets below assume that the ciphertext fills
  // everything after the overhead. Empty content is valid and gives a file of kFileOverhead bytes.
  if (out.size() != content.size() + kFileOverhead) return fail("encrypted file buffer has the wrong size");
  auto raw = HexDecode(keyHex);
  if (!raw) return fail(raw.error());
  if (raw->empty()) return fail(ErrEmptyKey);
  const FileKey key = fitKey(*raw);
  sodium_memzero(raw->data(), raw->size());
  out[0] = kMethodSecretBox;
  // The nonce is drawn straight into its place in the output and must be there before Seal, which
  // reads it from out.data() + 1. On failure the buffer is left partly written and must not be
  // used.
  if (auto r = random.Fill(out.subspan(1, kNonceSize)); !r) return fail(r.error());
  secretbox::Seal(out.data() + kHeaderSize, out.data() + kFileOverhead, u8(content), content.size(), out.data() + 1,
                  key.bytes.data());
  return {};
}

Result<std::string> EncryptFile(std::string_view content, std::string_view keyHex, const Random& random) {
  // The fill callback can only report true or false, so the actual error is carried out through
  // this variable; otherwise a failure would look like an empty string.
  Result<void> res;
  // No zero-filling of the output: every byte is written by EncryptFileTo.
  std::string out = uninitialized(content.size() + kFileOverhead, [&](char* p, size_t n) {
    res = EncryptFileTo(std::span(reinterpret_cast<std::uint8_t*>(p), n), content, keyHex, random);
    return res.has_value();
  });
  if (!res) return fail(res.error());
  return out;
}

namespace {

// Produces the layout of EncryptFileTo in pieces, without building the sealed file in memory. The
// seal is given a pointer into the caller's content and this class keeps no copy, so the content
// should stay valid and unchanged while the file is read.
class streamedFile final : public SealedFile {
 public:
  streamedFile(std::string_view content, const FileKey& key, const std::array<std::uint8_t, kHeaderSize>& header)
      : header_(header),
        seal_(u8(content), content.size(), header_.data() + 1, key.bytes.data()),
        size_(content.size() + kFileOverhead) {}
  std::size_t size() const override { return size_; }
  std::size_t Read(std::span<char> out) override {
    std::size_t done = 0;
    // The method byte and nonce, then the authenticator, then the ciphertext.
    auto take = [&](std::span<const std::uint8_t> part, std::size_t partAt) {
      if (read_ >= partAt + part.size() || done == out.size()) return;
      const std::size_t from = read_ - partAt, k = std::min(part.size() - from, out.size() - done);
      std::memcpy(out.data() + done, part.data() + from, k);
      done += k;
      read_ += k;
    };
    take(header_, 0);
    take(seal_.mac(), kHeaderSize);
    // Ciphertext may follow only once the header and authenticator have gone out completely. If
    // they have not, `out` is already full.
    if (read_ >= kFileOverhead) {
      const std::size_t k = seal_.Read(reinterpret_cast<std::uint8_t*>(out.data()) + done, out.size() - done);
      done += k;
      read_ += k;
    }
    return done;
  }

 private:
  // Must stay declared before seal_: members are initialized in declaration order, and seal_ is
  // constructed from the nonce inside header_.
  std::array<std::uint8_t, kHeaderSize> header_;
  secretbox::StreamedSeal seal_;
  std::size_t size_;
  std::size_t read_ = 0;
};

// Offers bytes already in memory through the same reading interface. read_ never passes the file's
// size, so reads after the end return 0.
class wholeFile final : public SealedFile {
 public:
  explicit wholeFile(std::string file) : file_(std::move(file)) {}
  std::size_t size() const override { return file_.size(); }
  std::size_t Read(std::span<char> out) override {
    const std::size_t k = std::min(out.size(), file_.size() - read_);
    std::memcpy(out.data(), file_.data() + read_, k);
    read_ += k;
    return k;
  }

 private:
  std::string file_;
  std::size_t read_ = 0;
};

}  // namespace

// Decodes the key and draws the nonce up front, so a bad key or failed randomness is reported
// here, before any byte is handed out; Read itself has no way to return an error.
Result<std::unique_ptr<SealedFile>> SealFile(std::string_view content, std::string_view keyHex, const Random& random) {
  auto raw = HexDecode(keyHex);
  if (!raw) return fail(raw.error());
  if (raw->empty()) return fail(ErrEmptyKey);
  const FileKey key = fitKey(*raw);
  sodium_memzero(raw->data(), raw->size());
  std::array<std::uint8_t, kHeaderSize> header{};
  header[0] = kMethodSecretBox;
  if (auto r = random.Fill(std::span(header).subspan(1, kNonceSize)); !r) return fail(r.error());
  return std::unique_ptr<SealedFile>(std::make_unique<streamedFile>(content, key, header));
}

// The bytes are served exactly as given: nothing is encrypted here, nor is their format checked.
std::unique_ptr<SealedFile> SealedBytes(std::string file) { return std::make_unique<wholeFile>(std::move(file)); }

// The stream is read to its end before sealing starts, so the content and the sealed file are both
// in memory for a while.
Result<std::string> EncryptFile(std::istream& in, std::string_view keyHex, const Random& random) {
  auto content = readAll(in);
  if (!content) return fail(content.error());
  return EncryptFile(*content, keyHex, random);
}

Result<std::string> DecryptFile(std::string_view file, std::string_view keyText, std::string_view password,
                                std::string_view algorithm) {
  // The key is resolved before the file is looked at, so when both are bad the key's error is the
  // one returned.
  auto raw = fileKey(keyText, password, algorithm);
  if (!raw) return fail(raw.error());
  // An empty key (e.g. an invalid "xor-b58" password) would be the all-zero key: it opens
  // nothing.
  if (raw->empty()) return fail(ErrDecryption);
  const FileKey key = fitKey(*raw);
  sodium_memzero(raw->data(), raw->size());
  if (file.size() < kHeaderSize) return fail(ErrFileTooShort);
  if (static_cast<std::uint8_t>(file[0]) != kMethodSecretBox) return fail(ErrMethodNotSupported);
  const std::string_view box = file.substr(kHeaderSize);
  // Keeps the subtraction below from wrapping around. A box of exactly kMacSize bytes is allowed
  // and stands for an empty document.
  if (box.size() < kMacSize) return fail(ErrDecryption);
  // An empty string can be a valid plaintext as well as the result of a failed opening, so success
  // is tracked separately.
  bool ok = false;
  std::string plain = uninitialized(box.size() - kMacSize, [&](char* p, size_t n) {
    ok = secretbox::Open(reinterpret_cast<std::uint8_t*>(p), u8(box), u8(box) + kMacSize, n, u8(file) + 1,
                         key.bytes.data());
    return ok;
  });
  if (!ok) return fail(ErrDecryption);
  return plain;
}

bool DecryptsTo(std::string_view file, std::string_view keyText, std::string_view password,
                std::string_view algorithm, std::string_view expected) {
  // Comparing lengths first settles most mismatches without resolving the key, which for the
  // Argon2 scheme means a costly derivation. It also ensures that file[0] and the offsets below
  // exist.
  if (file.size() < kFileOverhead || file.size() - kFileOverhead != expected.size()) return false;
  if (static_cast<std::uint8_t>(file[0]) != kMethodSecretBox) return false;
  auto raw = fileKey(keyText, password, algorithm);
  // Key errors become false like a difference in content, so false means "not confirmed equal" and
  // does not say why.
  if (!raw || raw->empty()) return false;
  const FileKey key = fitKey(*raw);
  sodium_memzero(raw->data(), raw->size());
  return secretbox::OpensTo(u8(expected), u8(file) + kHeaderSize, u8(file) + kFileOverhead, expected.size(),
                            u8(file) + 1, key.bytes.data());
}

Result<std::string> DecryptFile(std::istream& in, std::string_view keyText, std::string_view password,
                                std::string_view algorithm) {
  auto file = readAll(in);
  if (!file) return fail(file.error());
  return DecryptFile(*file, keyText, password, algorithm);
}

Result<std::string> XORBase58(std::string_view keyHex, std::string_view password) {
  auto key = HexDecode(keyHex);
  if (!key) return fail(key.error());
  // Wrapping an empty key would hand out the pad itself as the protected key and make the
  // all-zero key the unwrapped one.
  if (key->empty()) return fail(ErrEmptyKey);
  std::string pad = Base58Decode(password);
  // The result takes the pad's length, not the key's. Key bytes 01 02 with pad bytes a0 b0 give a1
  // b2, and applying the same password to that gives 01 02 again, so one function both wraps and
  // unwraps. A pad that decodes to nothing gives an empty result, which DecryptFile and DecryptsTo
  // refuse.
  std::string out(pad.size(), '\0');
  for (size_t i = 0; i < std::min(pad.size(), key->size()); ++i) out[i] = static_cast<char>((*key)[i] ^ pad[i]);
  std::string hex = HexEncode(out);
  sodium_memzero(key->data(), key->size());
  sodium_memzero(pad.data(), pad.size());
  sodium_memzero(out.data(), out.size());
  return hex;
}

namespace {

// libargon2, opened on the first key derivation. (It cannot be linked statically beside
// libsodium.a, which carries its own one-lane Argon2 under the same global names.)
struct Argon2Lib {
  // The pointer types are taken from argon2.h, but the symbols are looked up by name at run time,
  // so each name bound in loadArgon2 has to match its field.
  decltype(&::argon2id_hash_raw) id_hash_raw;
  decltype(&::argon2_error_message) error_message;
};

Result<Argon2Lib> loadArgon2() {
  return LoadTable<Argon2Lib>("libargon2.so.1", "libargon2", [](SharedLibrary& so, Argon2Lib& l) {
    so.Bind(l.id_hash_raw, "argon2id_hash_raw");
    so.Bind(l.error_message, "argon2_error_message");
  });
}

}  // namespace

Result<std::string> DeriveArgon2Key(std::string_view password, std::string_view salt) {
  // Initialized once, even with concurrent first calls. A failed load is kept too: later calls
  // return the same error without trying again.
  static const Result<Argon2Lib> argon2 = loadArgon2();
  if (!argon2) return fail(argon2.error());
  std::string out(32, '\0');
  // One pass over 6144 KiB (6 MiB) with 4 lanes. These costs are not stored with the wrapped key,
  // so changing any of them, or the output length, would make existing wrapped keys unwrap to
  // different bytes.
  const int rc = argon2->id_hash_raw(1, 6144, 4, password.data(), password.size(), salt.data(), salt.size(),
                                     out.data(), out.size());
  if (rc != ARGON2_OK) return fail(errorf("argon2id: {}", argon2->error_message(rc)));
  return out;
}

Result<std::string> EncryptXORArgon2(std::string_view key, std::string_view password, const Random& random) {
  std::array<std::uint8_t, kArgonSaltSize> salt{};
  if (auto r = random.Fill(salt); !r) return fail(errorf("failed to generate salt: {}", r.error()));
  if (key.empty()) return fail(ErrEmptyKey);
  if (key.size() > kMaxWrappedKey)
    return fail(errorf("key length ({} bytes) exceeds maximum supported length ({} bytes)", key.size(), kMaxWrappedKey));
  const std::string_view saltText(reinterpret_cast<const char*>(salt.data()), salt.size());
  auto derived = DeriveArgon2Key(password, saltText);
  if (!derived) return fail(derived.error());
  std::string x(key.size(), '\0');
  // Only as many derived bytes are used as the key has: a 16-byte key takes the first 16 and
  // becomes 32 hex digits after the colon.
  for (size_t i = 0; i < key.size(); ++i) x[i] = static_cast<char>(key[i] ^ (*derived)[i]);
  // A colon occurs neither in the base64url alphabet nor in hex, so DecryptXORArgon2 can split at
  // the first one.
  std::string text = Base64URLEncode(saltText) + ":" + HexEncode(x);
  sodium_memzero(derived->data(), derived->size());
  sodium_memzero(x.data(), x.size());
  return text;
}

Result<std::string> DecryptXORArgon2(std::string_view text, std::string_view password) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return fail("invalid encrypted data format: expected 'salt:encryptedKey'");
  auto salt = Base64URLDecode(text.substr(0, colon));
  if (!salt) return fail(errorf("failed to decode salt: {}", salt.error()));
  if (salt->size() != kArgonSaltSize)
    return fail(errorf("invalid salt length: expected {} bytes, got {} bytes", kArgonSaltSize, salt->size()));
  auto derived = DeriveArgon2Key(password, *salt);
  if (!derived) return fail(derived.error());
  auto enc = HexDecode(text.substr(colon + 1));
  if (!enc) return fail(errorf("failed to decode encrypted key: {}", enc.error()));
  // Checked before the XOR loop, which would otherwise index beyond the 32 derived bytes.
  if (enc->size() > kMaxWrappedKey)
    return fail(errorf("encrypted key length ({} bytes) exceeds maximum supported length ({} bytes)", enc->size(),
                       kMaxWrappedKey));
  // There is no integrity check: a wrong password also returns success, with different key bytes,
  // and is noticed only when the file fails to open.
  for (size_t i = 0; i < enc->size(); ++i) (*enc)[i] = static_cast<char>((*enc)[i] ^ (*derived)[i]);
  sodium_memzero(derived->data(), derived->size());
  return enc;
}

std::string DigitalArchiveEncryptionKeys::EncryptionKeyHex() const { return HexEncode(EncryptionKey); }

Result<DigitalArchiveEncryptionKeys> GenerateDigitalArchiveEncryptionKeys(std::string_view algorithm,
                                                                           const Random& random) {
  std::string key(kKeySize, '\0');
  if (auto r = random.Fill(std::span(reinterpret_cast<std::uint8_t*>(key.data()), key.size())); !r)
    return fail(r.error());
  if (algorithm.empty()) return DigitalArchiveEncryptionKeys{.EncryptionKey = std::move(key)};
  // Only the Base58 scheme can be generated here; the Argon2 scheme, which DecryptFile does
  // accept, is refused.
  if (algorithm != PasswordEncryptionXORBase58) return fail(ErrPasswordAlgorithmNotSupported);
  std::string pad(kKeySize, '\0');
  if (auto r = random.Fill(std::span(reinterpret_cast<std::uint8_t*>(pad.data()), pad.size())); !r)
    return fail(r.error());
  std::string x(kKeySize, '\0');
  // The pad is as long as the key, so no byte stays uncovered. A key byte 5a with pad byte 0f
  // gives 55, and 55 with 0f gives 5a back; this is how XORBase58 recovers the key from the hex of
  // XORKey and the Password.
  for (size_t i = 0; i < kKeySize; ++i) x[i] = static_cast<char>(key[i] ^ pad[i]);
  // Moves the key out, so the XOR above has to be finished by now.
  DigitalArchiveEncryptionKeys keys{.EncryptionKey = std::move(key), .Password = Base58Encode(pad), .XORKey = std::move(x)};
  sodium_memzero(pad.data(), pad.size());
  return keys;
}

namespace {
const secp256k1_context* secpContext() {
  // Created on first use, shared by later calls and kept for the life of the process.
  static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  return ctx;
}
}  // namespace

Result<ClaimEncryptionKeys> GenerateClaimEncryptionKeys(const Random& random) {
  std::array<std::uint8_t, 32> seckey{};
  // A random 32-byte string is a valid scalar except with probability about 2^-128.
  do {
    if (auto r = random.Fill(seckey); !r) return fail(r.error());
  } while (secp256k1_ec_seckey_verify(secpContext(), seckey.data()) != 1);
  secp256k1_pubkey pub;
  if (secp256k1_ec_pubkey_create(secpContext(), &pub, seckey.data()) != 1) return fail("secp256k1: key generation failed");
  // An uncompressed point is a 04 byte followed by two 32-byte coordinates: 65 bytes, or 130 hex
  // digits.
  std::array<std::uint8_t, 65> point{};
  size_t len = point.size();
  secp256k1_ec_pubkey_serialize(secpContext(), point.data(), &len, &pub, SECP256K1_EC_UNCOMPRESSED);
  // The scalar's shortest big-endian form, then padded back to 64 digits.
  size_t skip = 0;
  while (skip < seckey.size() && seckey[skip] == 0) ++skip;
  // The verified scalar is not zero, so at least one byte is left after skipping. If its first
  // byte is 00, the remaining 31 bytes give 62 digits and the padding restores the two zeros.
  ClaimEncryptionKeys keys{
      .PublicKey = HexEncodeToSize(std::string_view(reinterpret_cast<const char*>(point.data()), len), 130),
      .PrivateKey = HexEncodeToSize(
          std::string_view(reinterpret_cast<const char*>(seckey.data()) + skip, seckey.size() - skip), 64)};
  sodium_memzero(seckey.data(), seckey.size());
  return keys;
}

std::string HexEncodeToSize(std::string_view bytes, size_t size) {
  // Empty input stays empty instead of turning into a row of zeros that could pass for a value.
  // Otherwise `size` is a minimum: bytes 12 34 with size 6 give "001234", and longer hex is not
  // cut.
  if (bytes.empty()) return "";
  std::string hex = HexEncode(bytes);
  if (hex.size() < size) hex.insert(0, size - hex.size(), '0');
  return hex;
}

std::string FixClaimEncryptionKeyLength(std::string_view privateKeyHex) {
  std::string out(privateKeyHex);
  // Leading zeros leave the number unchanged, so a 62-digit key gains "00" in front and is the
  // same key. Empty and longer strings pass through as they are, and the digits are not checked.
  if (!out.empty() && out.size() < 64) out.insert(0, 64 - out.size(), '0');
  return out;
}

std::string RandomString(size_t length, std::span<const std::string_view> alphabet, const Random& random) {
  std::string chars;
  for (std::string_view piece : alphabet) chars += piece;
  // An alphabet with no characters falls back to the default, which also keeps the modulo below
  // from dividing by zero.
  if (chars.empty()) chars = kDefaultAlphabet;
  std::string out(length, '\0');
  if (auto r = random.Fill(std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size())); !r) {
    servicekit::log::Error(Context(), "Can't generate random string");
    // Failure is reported only as an empty string, so a caller that asked for a nonzero length
    // must check for it.
    return "";
  }
  // Each random byte is replaced in place by the character it selects: with 10 characters, byte
  // 203 picks index 3.
  for (char& c : out) c = chars[static_cast<std::uint8_t>(c) % chars.size()];
  return out;
}

std::string RandomString(size_t length, std::initializer_list<std::string_view> alphabet, const Random& random) {
  // The span only refers to the list's elements, which stay alive until this call returns.
  return RandomString(length, std::span(alphabet.begin(), alphabet.size()), random);
}

}  // namespace tess::pdf::crypt
