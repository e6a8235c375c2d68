/*
 * Splits a compact JWS into its decoded parts and checks its ECDSA signature with a key that the
 * caller supplies. Parsing also keeps the first two parts as they were written, since the
 * signature covers those characters and not the decoded bytes. Verification derives the algorithm
 * from the key and only compares the header's "alg" with it, so the token has no say in how it is
 * checked. The header's certificates are returned as DER bytes and are not parsed here.
 */
#include "erx/jws.hpp"

#include <memory>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include "pdf/crypt/encoding.hpp"

namespace tess::erx {

namespace {

// OPENSSL_free is a macro and cannot be passed as a function pointer, so this wraps it as a
// unique_ptr deleter.
struct OsslFree {
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
};

// The compact form leaves the padding out, so it is put back before decoding: "QUJDRA" has 6
// characters and becomes "QUJDRA==". An empty part stays empty.
Result<std::string> b64url(std::string_view part) {
  std::string s(part);
  while (s.size() % 4 != 0) s.push_back('=');
  return pdf::crypt::Base64URLDecode(s);
}

}  // namespace

Result<CompactJWS> ParseCompactJWS(std::string_view text) {
  auto d1 = text.find('.');
  // Without a first dot, d2 takes over npos; searching from npos + 1 would wrap round to position
  // 0.
  auto d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  if (d2 == std::string_view::npos || text.find('.', d2 + 1) != std::string_view::npos)
    return fail("compact JWS format must have three parts");
  CompactJWS jws;
  auto header = b64url(text.substr(0, d1));
  if (!header) return fail(errorf("invalid protected header encoding: {}", header.error()));
  auto payload = b64url(text.substr(d1 + 1, d2 - d1 - 1));
  if (!payload) return fail(errorf("invalid payload encoding: {}", payload.error()));
  auto sig = b64url(text.substr(d2 + 1));
  if (!sig) return fail(errorf("invalid signature encoding: {}", sig.error()));
  auto h = json::ParseText(*header);
  if (!h || !h->is_object()) return fail("protected header is not a JSON object");
  auto alg = h->find("alg");
  if (alg == h->end() || !alg->is_string()) return fail("protected header has no algorithm");
  // `alg` points into *h, so it must not be used after this move.
  jws.Header = std::move(*h);
  jws.Payload = std::move(*payload);
  jws.Signature = std::move(*sig);
  // Everything before the second dot: "aa.bb.cc" gives "aa.bb". Encoding the decoded parts again
  // could give other characters, for example when the token was padded.
  jws.SigningInput = std::string(text.substr(0, d2));
  return jws;
}

Result<std::vector<std::string>> CertificateChain(const CompactJWS& jws) {
  auto it = jws.Header.find("x5c");
  std::vector<std::string> out;
  // A missing or null "x5c" is an empty list and not an error, so callers have to look at the
  // size.
  if (it == jws.Header.end() || it->is_null()) return out;
  if (!it->is_array()) return fail("could not base64-decode certificate: x5c is not a list");
  for (const auto& e : *it) {
    if (!e.is_string()) return fail("could not base64-decode certificate: x5c entry is not a text");
    // These entries use the standard base64 alphabet, unlike the token's parts, so b64url does not
    // fit here.
    auto der = pdf::crypt::Base64StdDecode(e.get_ref<const std::string&>());
    if (!der) return fail(errorf("could not base64-decode certificate: {}", der.error()));
    out.push_back(std::move(*der));
  }
  return out;
}

Result<std::string> AlgorithmForKey(EVP_PKEY* key) {
  // The null check lets VerifyJWS be called with an empty key: it gets an error back before any
  // OpenSSL call uses the pointer.
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return fail("the signing key is not an ECDSA key");
  char curve[64] = {};
  std::size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve, &len) != 1)
    return fail("the signing key has no named curve");
  // An unknown curve name gives NID_undef, which matches neither curve and ends in the error
  // below.
  const int nid = OBJ_sn2nid(curve);
  if (nid == NID_X9_62_prime256v1) return std::string("ES256");
  if (nid == NID_secp384r1) return std::string("ES384");
  return fail(fmt::format("unsupported signing key curve {}", curve));
}

Result<void> VerifyJWS(const CompactJWS& jws, EVP_PKEY* key) {
  auto expected = AlgorithmForKey(key);
  if (!expected) return fail(expected.error());
  const std::string alg = jws.Header.value("alg", "");
  if (alg != *expected)
    return fail(fmt::format("signature algorithm \"{}\" does not match the {} key of the certificate", alg, *expected));
  // r and s each fill the width of the curve's field, leading zeros included: 2 * 32 = 64 bytes
  // for ES256, 2 * 48 = 96 for ES384. The length check must stay ahead of the BN_bin2bn calls,
  // which read exactly that many bytes.
  const std::size_t half = *expected == "ES256" ? 32 : 48;
  if (jws.Signature.size() != 2 * half) return fail("signature has the wrong length for its algorithm");

  // r || s to the DER form that OpenSSL verifies.
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), &ECDSA_SIG_free);
  auto* bytes = reinterpret_cast<const unsigned char*>(jws.Signature.data());
  BIGNUM* r = BN_bin2bn(bytes, static_cast<int>(half), nullptr);
  BIGNUM* s = BN_bin2bn(bytes + half, static_cast<int>(half), nullptr);
  // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds. On this path they still
  // belong to this function, and BN_free accepts null.
  if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return fail("cannot read the signature");
  }
  // A null pointer makes i2d_ECDSA_SIG allocate the buffer itself, hence the owner below.
  unsigned char* der = nullptr;
  const int derLen = i2d_ECDSA_SIG(sig.get(), &der);
  if (derLen <= 0) return fail("cannot read the signature");
  std::unique_ptr<unsigned char, OsslFree> derOwner(der);

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  const EVP_MD* digest = half == 32 ? EVP_sha256() : EVP_sha384();
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, digest, nullptr, key) != 1) return fail("cannot verify signature");
  // The result is 1 only for a match; a mismatch gives 0 and other errors may be negative, so it
  // must not be tested as a truth value.
  const int ok = EVP_DigestVerify(md.get(), der, static_cast<std::size_t>(derLen),
                                  reinterpret_cast<const unsigned char*>(jws.SigningInput.data()),
                                  jws.SigningInput.size());
  if (ok != 1) return fail("the signature does not verify with the certificate's key");
  return {};
}

}  // namespace tess::erx
