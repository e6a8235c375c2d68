// TLS through libcurl beside the program's own OpenSSL. The program links libcrypto statically
// (cmake/ThirdParty.cmake); libcurl, opened at run time, brings the shared libssl and libcrypto
// (cpp-httplib, the server here, uses those too). Each copy must keep to its own functions and
// state: the program's static copy is never what the shared libraries bind to.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "net/curl_lib.hpp"

namespace tess::net {
namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

std::string textOf(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// A self-signed P-256 certificate for 127.0.0.1, made with the program's copy of OpenSSL.
struct SelfSigned {
  std::string certPEM;
  std::string keyPEM;
};

SelfSigned makeSelfSigned() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                                                          &EVP_PKEY_free);
  EXPECT_NE(key, nullptr);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  X509_set_version(cert.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, {NID_basic_constraints, "critical,CA:TRUE"},
                            {NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    EXPECT_NE(ext, nullptr);
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  EXPECT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);

  SelfSigned out;
  BioPtr certBio(BIO_new(BIO_s_mem()), &BIO_free);
  EXPECT_EQ(PEM_write_bio_X509(certBio.get(), cert.get()), 1);
  out.certPEM = textOf(certBio.get());
  BioPtr keyBio(BIO_new(BIO_s_mem()), &BIO_free);
  EXPECT_EQ(PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
  out.keyPEM = textOf(keyBio.get());
  return out;
}

std::string sha256Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), md, &len, EVP_get_digestbyname("SHA256"), nullptr), 1);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += kHex[md[i] >> 4];
    hex += kHex[md[i] & 15];
  }
  return hex;
}

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

Fetched fetch(const curl::Lib& c, const std::string& url, const std::string& caPEM) {
  Fetched f;
  CURL* h = c.easy_init();
  curl_blob ca{const_cast<char*>(caPEM.data()), caPEM.size(), CURL_BLOB_COPY};
  c.easy_setopt(h, CURLOPT_URL, url.c_str());
  c.easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
  c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(h, CURLOPT_TIMEOUT_MS, 20000L);
  c.easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  c.easy_setopt(h, CURLOPT_WRITEDATA, &f.body);
  f.code = c.easy_perform(h);
  c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &f.status);
  c.easy_cleanup(h);
  return f;
}

TEST(TlsBesideTheProgramsOpenSSL, EachCopyKeepsToItsOwnCodeAndState) {
  const SelfSigned server = makeSelfSigned();
  const SelfSigned stranger = makeSelfSigned();
  auto dir = std::filesystem::temp_directory_path() / ("tess-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "cert.pem") << server.certPEM;
  std::ofstream(dir / "key.pem") << server.keyPEM;

  httplib::SSLServer srv((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
  ASSERT_TRUE(srv.is_valid());
  srv.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("abc", "text/plain"); });
  const int port = srv.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread t([&] { srv.listen_after_bind(); });

  const curl::Lib* c = curl::Load();
  ASSERT_NE(c, nullptr) << curl::LoadError();
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
  Fetched ok = fetch(*c, url, server.certPEM);
  // The server's certificate checked against another trust anchor: the shared copy verifies.
  Fetched refused = fetch(*c, url, stranger.certPEM);
  srv.stop();
  t.join();
  std::filesystem::remove_all(dir);

  EXPECT_EQ(ok.code, CURLE_OK) << c->easy_strerror(ok.code);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "abc");
  EXPECT_EQ(refused.code, CURLE_PEER_FAILED_VERIFICATION) << c->easy_strerror(refused.code);

  // The failed handshake left its errors in the shared copy's queue, not in the program's.
  EXPECT_EQ(ERR_peek_error(), 0UL);
  // The program's copy still works, name lookups included (FIPS 180-2, SHA-256 of "abc").
  EXPECT_EQ(sha256Hex(ok.body), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // The shared libcrypto is loaded and its functions are its own; a lookup by name never finds
  // the program's copy.
  void* shared = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(shared, nullptr);
  for (const char* name : {"OPENSSL_init_crypto", "EVP_Digest", "ERR_peek_error", "X509_free"}) {
    void* theirs = ::dlsym(shared, name);
    ASSERT_NE(theirs, nullptr) << name;
    EXPECT_EQ(::dlsym(RTLD_DEFAULT, name), theirs) << name;
  }
  EXPECT_NE(::dlsym(shared, "EVP_Digest"), reinterpret_cast<void*>(&EVP_Digest));
  ::dlclose(shared);
}

}  // namespace
}  // namespace tess::net
