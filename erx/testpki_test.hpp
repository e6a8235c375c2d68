/*
 * Makes keys, certificates and signed event tokens in memory with OpenSSL. A key comes first, from
 * PEM text or freshly generated; issue() then binds it to a name, a validity period and
 * extensions, signed by an issuer that must already exist. chainOf() turns such certificates into
 * the header value that signJWS() embeds beside the payload it signs. Keys and certificates travel
 * as shared pointers that free the OpenSSL object, while encoded forms are plain strings the
 * caller owns.
 */
#pragma once
// A PKI issued at run time under the committed test root and intermediate, and the compact
// event JWS signed with it, as the platform makes them (shared by the erx tests).

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "erx/tamper.hpp"
#include "pdf/crypt/encoding.hpp"

namespace tess::erx::testing {

using KeyPtr = std::shared_ptr<EVP_PKEY>;

// The BIO reads straight from the buffer of `pem` without copying it. Text that does not parse
// gives a pointer holding null.
inline KeyPtr loadKey(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return KeyPtr(k, &EVP_PKEY_free);
}

inline KeyPtr newKey(const char* curve = "P-256") { return KeyPtr(EVP_EC_gen(curve), &EVP_PKEY_free); }

inline std::string toPEM(X509* c) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, c);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The data pointer refers to memory of the BIO, so it is copied before the BIO is freed.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

inline std::string toDER(X509* c) {
  unsigned char* der = nullptr;
  // Given a null buffer, i2d_X509 allocates one itself, which is why it is released with
  // OPENSSL_free.
  int n = i2d_X509(c, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return out;
}

// Returns void because ASSERT_NE can only leave a void function. X509_add_ext stores a copy, so
// the extension made here is still freed.
inline void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
  ASSERT_NE(ext, nullptr);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// The two times have no default; the others describe an end-entity certificate. A null `eku`
// leaves that extension out.
struct CertSpec {
  std::string cn;
  std::int64_t notBefore, notAfter;  // Unix seconds
  bool ca = false;
  long serial = 2;
  const char* eku = nullptr;
};

// Issues a certificate for `key`; a null issuer makes it self-signed.
inline CertificatePtr issue(const CertSpec& s, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
                     X509_NAME* subject = nullptr) {
  X509* c = X509_new();
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), s.serial);
  if (subject != nullptr) {
    X509_set_subject_name(c, subject);
  } else {
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(s.cn.c_str()), -1, -1, 0);
  }
  // Follows the subject, because a self-signed certificate copies its own subject as issuer.
  X509_set_issuer_name(c, issuer != nullptr ? X509_get_subject_name(issuer) : X509_get_subject_name(c));
  ASN1_TIME_set(X509_getm_notBefore(c), static_cast<time_t>(s.notBefore));
  ASN1_TIME_set(X509_getm_notAfter(c), static_cast<time_t>(s.notAfter));
  // Must precede the extensions: the "hash" key identifier is computed from this public key.
  X509_set_pubkey(c, key);
  X509* iss = issuer != nullptr ? issuer : c;
  addExt(c, iss, NID_basic_constraints, s.ca ? "critical,CA:true" : "critical,CA:false");
  addExt(c, iss, NID_key_usage, s.ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  addExt(c, iss, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) addExt(c, iss, NID_authority_key_identifier, "keyid:always");
  if (s.eku != nullptr) addExt(c, iss, NID_ext_key_usage, s.eku);
  // Signing comes last, since the signature covers all fields and extensions set above.
  X509_sign(c, issuerKey != nullptr ? issuerKey : key, EVP_sha256());
  return CertificatePtr(c, &X509_free);
}

inline std::string b64urlNoPad(std::string_view bytes) {
  std::string s = pdf::crypt::Base64URLEncode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

// A compact JWS over `payload` with an ES256 signature by `key` (whatever `alg` says).
inline std::string signJWS(const std::string& payload, EVP_PKEY* key, const json::Json& x5c, const std::string& alg = "ES256") {
  json::Json header = {{"alg", alg}};
  if (!x5c.is_null()) header["x5c"] = x5c;
  const std::string input = b64urlNoPad(header.dump()) + "." + b64urlNoPad(payload);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key);
  std::size_t len = 0;
  // This call only asks for the maximum size; the second one sets `len` to the real length, which
  // can be shorter.
  EVP_DigestSign(md, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  std::string der(len, '\0');
  EVP_DigestSign(md, reinterpret_cast<unsigned char*>(der.data()), &len,
                 reinterpret_cast<const unsigned char*>(input.data()), input.size());
  EVP_MD_CTX_free(md);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len));
  // JWS wants r and s as two 32-byte halves instead of DER. Padding on the left keeps a short
  // number in place, and the size fits P-256 keys.
  std::string raw(64, '\0');
  BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(raw.data()), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
  ECDSA_SIG_free(sig);
  return input + "." + b64urlNoPad(raw);
}

// The x5c header takes standard Base64 of the DER, unlike the URL-safe form of the token parts.
// The order given is kept, so callers put the signing certificate first.
inline json::Json chainOf(std::initializer_list<X509*> certs) {
  json::Json out = json::Json::array();
  for (X509* c : certs) out.push_back(pdf::crypt::Base64StdEncode(toDER(c)));
  return out;
}

}  // namespace tess::erx::testing
