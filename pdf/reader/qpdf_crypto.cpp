// qpdf's crypto provider on the program's own libcrypto. Without it qpdf (statically linked, built
// with GnuTLS as its only provider) would open libgnutls and its eight dependencies on the first
// MD5 of a document /ID, on the main thread and under the loader's lock, while the configuration
// check beside it is loading libcurl.
//
// MD5, SHA-2 and RC4 use libcrypto's low-level functions: qpdf makes an MD5 and an RC4 key for
// every string and stream of an encrypted document, and these keep their state inline (no
// allocation, no provider look-up) and run OpenSSL's assembly. RC4 sits in libcrypto itself, not
// in a provider (OpenSSL 3's legacy provider holds only its EVP form). AES goes through EVP, the
// only interface that uses the processor's AES instructions.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "pdf/reader/qpdf_crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/rand.h>
#include <openssl/rc4.h>
#include <openssl/sha.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <qpdf/QPDFCryptoImpl.hh>
#include <qpdf/QPDFCryptoProvider.hh>

namespace tess::pdf::reader {
namespace {

class QpdfCrypto final : public QPDFCryptoImpl {
 public:
  QpdfCrypto() = default;
  QpdfCrypto(const QpdfCrypto&) = delete;
  QpdfCrypto& operator=(const QpdfCrypto&) = delete;
  ~QpdfCrypto() override {
    if (rc4Used_) OPENSSL_cleanse(&rc4_, sizeof rc4_);
    EVP_CIPHER_CTX_free(aes_);  // frees and clears the key schedule; accepts nullptr
  }

  void provideRandomData(unsigned char* data, size_t len) override {
    while (len > 0) {
      const int n = int(std::min<size_t>(len, INT_MAX));
      if (RAND_bytes(data, n) != 1) throw std::runtime_error("random number generation failed");
      data += n;
      len -= size_t(n);
    }
  }

  void MD5_init() override {
    ::MD5_Init(&md5_);
    final_ = false;
  }
  void MD5_update(unsigned char const* data, size_t len) override { ::MD5_Update(&md5_, data, len); }
  // qpdf finalizes every time it asks for the digest.
  void MD5_finalize() override {
    if (final_) return;
    ::MD5_Final(digest_, &md5_);
    final_ = true;
  }
  void MD5_digest(MD5_Digest d) override { std::memcpy(d, digest_, sizeof(MD5_Digest)); }

  void SHA2_init(int bits) override {
    switch (bits) {
      case 256:
        ::SHA256_Init(&sha256_);
        break;
      case 384:
        ::SHA384_Init(&sha512_);
        break;
      case 512:
        ::SHA512_Init(&sha512_);
        break;
      default:
        throw std::logic_error("SHA-2 with " + std::to_string(bits) + " bits: only 256, 384 and 512");
    }
    shaBits_ = bits;
    final_ = false;
  }
  void SHA2_update(unsigned char const* data, size_t len) override {
    if (shaBits_ == 256) {
      ::SHA256_Update(&sha256_, data, len);
    } else {
      ::SHA512_Update(&sha512_, data, len);  // SHA-384 too
    }
  }
  void SHA2_finalize() override {
    if (final_) return;
    if (shaBits_ == 256) {
      ::SHA256_Final(digest_, &sha256_);
    } else if (shaBits_ == 384) {
      ::SHA384_Final(digest_, &sha512_);
    } else {
      ::SHA512_Final(digest_, &sha512_);
    }
    final_ = true;
  }
  std::string SHA2_digest() override { return std::string(reinterpret_cast<const char*>(digest_), size_t(shaBits_ / 8)); }

  void RC4_init(unsigned char const* key_data, int key_len) override {
    if (key_len < 0) key_len = int(std::strlen(reinterpret_cast<const char*>(key_data)));
    ::RC4_set_key(&rc4_, key_len, key_data);
    rc4Used_ = true;
  }
  void RC4_process(unsigned char const* in_data, size_t len, unsigned char* out_data) override {
    // A null output means in place (the input is then the caller's writable buffer).
    ::RC4(&rc4_, len, in_data, out_data != nullptr ? out_data : const_cast<unsigned char*>(in_data));
  }
  void RC4_finalize() override {}

  // One 16-byte block a call. In CBC mode the chaining value starts from cbc_block; otherwise
  // every block is enciphered alone (ECB). A key of another length than 24 or 32 bytes gives
  // AES-128 with its first 16 bytes, zeros where it is shorter (a damaged /Length).
  void rijndael_init(bool encrypt, unsigned char const* key_data, size_t key_len, bool cbc_mode,
                     unsigned char* cbc_block) override {
    unsigned char key[32] = {};
    std::memcpy(key, key_data, std::min(key_len, sizeof key));
    const EVP_CIPHER* cipher = key_len == 32   ? (cbc_mode ? EVP_aes_256_cbc() : EVP_aes_256_ecb())
                               : key_len == 24 ? (cbc_mode ? EVP_aes_192_cbc() : EVP_aes_192_ecb())
                                               : (cbc_mode ? EVP_aes_128_cbc() : EVP_aes_128_ecb());
    if (aes_ == nullptr) aes_ = EVP_CIPHER_CTX_new();
    const bool ok = aes_ != nullptr &&
                    EVP_CipherInit_ex2(aes_, cipher, key, cbc_mode ? cbc_block : nullptr, encrypt ? 1 : 0, nullptr) ==
                        1 &&
                    EVP_CIPHER_CTX_set_padding(aes_, 0) == 1;
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) throw std::runtime_error("AES initialisation failed");
  }
  void rijndael_process(unsigned char* in_data, unsigned char* out_data) override {
    int n = 0;
    if (EVP_CipherUpdate(aes_, out_data, &n, in_data, int(rijndael_buf_size)) != 1 || n != int(rijndael_buf_size)) {
      throw std::runtime_error("AES failed");
    }
  }
  void rijndael_finalize() override {}

 private:
  MD5_CTX md5_;
  SHA256_CTX sha256_;
  SHA512_CTX sha512_;
  RC4_KEY rc4_;
  EVP_CIPHER_CTX* aes_ = nullptr;
  unsigned char digest_[SHA512_DIGEST_LENGTH] = {};
  int shaBits_ = 0;
  bool final_ = false;
  bool rc4Used_ = false;
};

}  // namespace
}  // namespace tess::pdf::reader

// qpdf declares registerImpl<T> in its header but defines it only in its own source, for its own
// providers: this specialisation, a member like the others, adds ours to the same registry.
template <>
void QPDFCryptoProvider::registerImpl<tess::pdf::reader::QpdfCrypto>(std::string const& name) {
  getInstance().m->providers[name] = [] { return std::make_shared<tess::pdf::reader::QpdfCrypto>(); };
}

namespace {

bool registerProvider() {
  try {
    const std::string name(tess::pdf::reader::kQpdfCryptoProvider);
    QPDFCryptoProvider::registerImpl<tess::pdf::reader::QpdfCrypto>(name);
    QPDFCryptoProvider::setDefaultProvider(name);
    return true;
  } catch (const std::exception&) {
    // qpdf's registry could not be set up (QPDF_CRYPTO_PROVIDER names an unknown provider): qpdf
    // then fails on its first use of crypto, as it would without this provider, and the commands
    // that need no PDF still run.
    return false;
  }
}

}  // namespace

// Registered before main, so before any use of qpdf. The program's link requests this symbol
// (pdf/reader/CMakeLists.txt), which brings this file in from the module's archive.
extern "C" const bool tess_qpdf_crypto_registered;
const bool tess_qpdf_crypto_registered = registerProvider();
