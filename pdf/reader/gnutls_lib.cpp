// The GnuTLS functions that libqpdf.a's GnuTLS crypto provider (QPDFCrypto_gnutls) calls, defined
// here as forwarders that open libgnutls on the first call. qpdf is linked statically, and without
// these the program would name libgnutls, and with it p11-kit, nettle, hogweed, gmp, tasn1, idn2
// and unistring, as libraries to load at start even for commands that never write a PDF. The
// program's default provider is qpdf_crypto.cpp's, so only a caller that asks qpdf for the
// "gnutls" provider by name (the tests comparing the two) comes here.
//
// The declarations come from GnuTLS's own headers, so a signature that differs fails to compile.
// These definitions are not exported: a shared library that needs GnuTLS itself (libcurl's
// LDAP stack) binds to the real one.
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <string>

#include "base/shared_library.hpp"

namespace tess::pdf::reader {
namespace {

struct GnutlsLib {
  decltype(&::gnutls_cipher_init) cipher_init;
  decltype(&::gnutls_cipher_encrypt2) cipher_encrypt2;
  decltype(&::gnutls_cipher_decrypt2) cipher_decrypt2;
  decltype(&::gnutls_cipher_deinit) cipher_deinit;
  decltype(&::gnutls_cipher_get_key_size) cipher_get_key_size;
  decltype(&::gnutls_hash_init) hash_init;
  decltype(&::gnutls_hash) hash;
  decltype(&::gnutls_hash_deinit) hash_deinit;
  decltype(&::gnutls_rnd) rnd;
  decltype(&::gnutls_strerror) strerror;
};

Result<GnutlsLib> load() {
  return LoadTable<GnutlsLib>("libgnutls.so.30", "libgnutls", [](SharedLibrary& so, GnutlsLib& l) {
    so.Bind(l.cipher_init, "gnutls_cipher_init");
    so.Bind(l.cipher_encrypt2, "gnutls_cipher_encrypt2");
    so.Bind(l.cipher_decrypt2, "gnutls_cipher_decrypt2");
    so.Bind(l.cipher_deinit, "gnutls_cipher_deinit");
    so.Bind(l.cipher_get_key_size, "gnutls_cipher_get_key_size");
    so.Bind(l.hash_init, "gnutls_hash_init");
    so.Bind(l.hash, "gnutls_hash");
    so.Bind(l.hash_deinit, "gnutls_hash_deinit");
    so.Bind(l.rnd, "gnutls_rnd");
    so.Bind(l.strerror, "gnutls_strerror");
  });
}

const Result<GnutlsLib>& lib() {
  static const Result<GnutlsLib> l = load();
  return l;
}

// The loaded library; nullptr when it cannot be loaded (the calls then fail, and
// gnutls_strerror tells why).
const GnutlsLib* gnutls() { return lib() ? &*lib() : nullptr; }

}  // namespace
}  // namespace tess::pdf::reader

using tess::pdf::reader::gnutls;

extern "C" {

int gnutls_cipher_init(gnutls_cipher_hd_t* handle, gnutls_cipher_algorithm_t cipher, const gnutls_datum_t* key,
                       const gnutls_datum_t* iv) {
  return gnutls() ? gnutls()->cipher_init(handle, cipher, key, iv) : GNUTLS_E_CRYPTO_INIT_FAILED;
}

int gnutls_cipher_encrypt2(gnutls_cipher_hd_t handle, const void* text, size_t textlen, void* ciphertext,
                           size_t ciphertextlen) {
  return gnutls()->cipher_encrypt2(handle, text, textlen, ciphertext, ciphertextlen);  // after a successful init
}

int gnutls_cipher_decrypt2(gnutls_cipher_hd_t handle, const void* ciphertext, size_t ciphertextlen, void* text,
                           size_t textlen) {
  return gnutls()->cipher_decrypt2(handle, ciphertext, ciphertextlen, text, textlen);  // after a successful init
}

void gnutls_cipher_deinit(gnutls_cipher_hd_t handle) { gnutls()->cipher_deinit(handle); }

size_t gnutls_cipher_get_key_size(gnutls_cipher_algorithm_t algorithm) {
  return gnutls() ? gnutls()->cipher_get_key_size(algorithm) : 0;
}

int gnutls_hash_init(gnutls_hash_hd_t* dig, gnutls_digest_algorithm_t algorithm) {
  return gnutls() ? gnutls()->hash_init(dig, algorithm) : GNUTLS_E_CRYPTO_INIT_FAILED;
}

int gnutls_hash(gnutls_hash_hd_t handle, const void* text, size_t textlen) {
  return gnutls()->hash(handle, text, textlen);  // after a successful init
}

void gnutls_hash_deinit(gnutls_hash_hd_t handle, void* digest) { gnutls()->hash_deinit(handle, digest); }

int gnutls_rnd(gnutls_rnd_level_t level, void* data, size_t len) {
  return gnutls() ? gnutls()->rnd(level, data, len) : GNUTLS_E_CRYPTO_INIT_FAILED;
}

const char* gnutls_strerror(int error) {
  if (gnutls() == nullptr) {
    static const std::string why = tess::pdf::reader::lib().error().text();
    return why.c_str();
  }
  return gnutls()->strerror(error);
}

}  // extern "C"
