/*
 * Builds a two-level certificate chain in memory with OpenSSL and signs digests with its lower
 * key. Make creates both keys, then the self-signed root, then the signer certificate, which needs
 * the root's name and key. The other methods only read that key set, so one instance can be shared
 * as const. SignDigest never sees the document: it puts the given digest into the signed
 * attributes and signs those.
 */
#include "tests/fakeplatform/test_pki.hpp"

#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <vector>

namespace tess::fakeplatform {

// Owns the four OpenSSL objects. The free functions accept null, so a set left half filled by a
// failed Make is released correctly too.
struct TestPKI::Keys {
  EVP_PKEY* rootKey = nullptr;
  X509* root = nullptr;
  EVP_PKEY* signerKey = nullptr;
  X509* signer = nullptr;
  ~Keys() {
    X509_free(signer);
    EVP_PKEY_free(signerKey);
    X509_free(root);
    EVP_PKEY_free(rootKey);
  }
};

namespace {

bool addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
  if (ext == nullptr) return false;
  // X509_add_ext stores a copy, so the extension is freed here whether or not adding succeeded.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// Without an issuer the certificate is self-signed with its own key. The caller owns the result,
// and null means some step failed.
X509* makeCert(EVP_PKEY* key, const std::string& cn, long serial, X509* issuer, EVP_PKEY* issuerKey, bool ca) {
  X509* cert = X509_new();
  if (cert == nullptr) return nullptr;
  // Version numbers start at zero, so 2 means X.509 v3, which extensions require. Validity starts
  // an hour back to tolerate clock differences.
  bool ok = X509_set_version(cert, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(cert), serial) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600) != nullptr &&
            X509_set_pubkey(cert, key) == 1;
  X509_NAME* name = X509_get_subject_name(cert);
  ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0) == 1;
  // For a self-signed certificate the issuer name is read from the certificate itself, so its
  // subject must already be filled in.
  X509* signer = issuer != nullptr ? issuer : cert;
  ok = ok && X509_set_issuer_name(cert, X509_get_subject_name(signer)) == 1;
  if (ca) {
    ok = ok && addExt(cert, signer, NID_basic_constraints, "critical,CA:TRUE") &&
         addExt(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && addExt(cert, signer, NID_basic_constraints, "critical,CA:FALSE") &&
         addExt(cert, signer, NID_key_usage, "critical,digitalSignature,nonRepudiation");
  }
  // Signing comes last because the signature covers every field and extension set above.
  ok = ok && X509_sign(cert, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0;
  if (!ok) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

std::string pem(X509* cert) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string out(data, std::size_t(n));
  BIO_free(b);
  return out;
}

std::string base64(std::string_view bytes) {
  // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock writes.
  // Five bytes reserve 9 characters, and the resize keeps the 8 that count.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(std::size_t(n));
  return out;
}

// Accepts both letter cases. Empty input gives an empty string, which SignDigest then rejects by
// its length.
Result<std::string> unhex(std::string_view hex) {
  if (hex.size() % 2 != 0) return fail("odd digest length");
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    auto nib = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = nib(hex[i]), lo = nib(hex[i + 1]);
    if (hi < 0 || lo < 0) return fail("digest is not hex");
    // For "a9" the nibbles are 10 and 9, giving byte 169.
    out.push_back(char(hi * 16 + lo));
  }
  return out;
}

}  // namespace

TestPKI::~TestPKI() = default;

Result<std::shared_ptr<const TestPKI>> TestPKI::Make(const std::string& signer) {
  // The private constructor rules out make_shared. The object stays mutable until its keys are
  // filled in, then is handed out as const.
  std::shared_ptr<TestPKI> pki(new TestPKI());
  pki->k_ = std::make_unique<Keys>();
  auto& k = *pki->k_;
  k.rootKey = EVP_EC_gen("P-256");
  k.signerKey = EVP_EC_gen("P-256");
  if (k.rootKey == nullptr || k.signerKey == nullptr) return fail("test PKI: key generation failed");
  k.root = makeCert(k.rootKey, "Tessellarium Test Root", 1, nullptr, nullptr, true);
  if (k.root == nullptr) return fail("test PKI: root certificate failed");
  k.signer = makeCert(k.signerKey, signer, 2, k.root, k.rootKey, false);
  if (k.signer == nullptr) return fail("test PKI: signer certificate failed");
  return std::shared_ptr<const TestPKI>(std::move(pki));
}

std::string TestPKI::RootPEM() const { return pem(k_->root); }
std::string TestPKI::SignerPEM() const { return pem(k_->signer); }

std::string TestPKI::SignerCertB64() const {
  // A null pointer makes i2d_X509 allocate the buffer, which is why OPENSSL_free releases it
  // below.
  unsigned char* der = nullptr;
  int n = i2d_X509(k_->signer, &der);
  std::string out = n > 0 ? base64(std::string_view(reinterpret_cast<char*>(der), std::size_t(n))) : "";
  OPENSSL_free(der);
  return out;
}

Result<std::string> TestPKI::SignDigest(std::string_view digestHex) const {
  auto digest = unhex(digestHex);
  if (!digest) return fail(digest.error());
  const EVP_MD* md = nullptr;
  // Decoded length picks the algorithm: 64 hex digits give 32 bytes and SHA-256, 128 give 64 bytes
  // and SHA-512.
  if (digest->size() == 32) md = EVP_sha256();
  if (digest->size() == 64) md = EVP_sha512();
  if (md == nullptr) return fail("digest is neither SHA-256 nor SHA-512");

  // CMS_PARTIAL leaves the structure unfinished so attributes can still be added;
  // CMS_SignerInfo_sign then has to be called explicitly.
  const int flags = CMS_PARTIAL | CMS_DETACHED | CMS_BINARY;
  CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags);
  CMS_SignerInfo* si =
      cms != nullptr ? CMS_add1_signer(cms, k_->signer, k_->signerKey, md, flags | CMS_NOSMIMECAP | CMS_CADES) : nullptr;
  // There is no content to hash, so content type and digest are set by hand. Both must be in place
  // before CMS_SignerInfo_sign, whose signature covers the attributes. The signer's certificate
  // came in with CMS_add1_signer; only the root is added here.
  bool ok = si != nullptr && CMS_add1_cert(cms, k_->root) == 1 &&
            CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data), -1) == 1 &&
            CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest->data(),
                                        int(digest->size())) == 1 &&
            CMS_SignerInfo_sign(si) == 1 && CMS_set_detached(cms, 1) == 1;
  std::string out;
  if (ok) {
    unsigned char* der = nullptr;
    int n = i2d_CMS_ContentInfo(cms, &der);
    if (n > 0) out.assign(reinterpret_cast<char*>(der), std::size_t(n));
    OPENSSL_free(der);
  }
  CMS_ContentInfo_free(cms);
  // An empty string stands for failure at any step above, since an encoded CMS is never empty.
  if (out.empty()) return fail("test PKI: CMS signing failed");
  return out;
}

}  // namespace tess::fakeplatform
