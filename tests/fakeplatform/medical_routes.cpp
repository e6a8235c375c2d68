// The ePrescription and COVID certificate calls of the fake platform.
#include "tests/fakeplatform/medical_routes.hpp"

#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "tests/fakeplatform/test_pki.hpp"

namespace tess::fakeplatform {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

KeyPtr newKey() {
  // Keys are fresh for each object, so a signature verifies only against the PEM text of the same
  // MedicalRoutes.
  KeyPtr k(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!k) throw std::runtime_error("P-256 key generation failed");
  return k;
}

std::string publicPEM(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PUBKEY(bio.get(), key);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  // The bytes belong to the BIO, which is freed on return, so they are copied out here.
  return std::string(data, static_cast<std::size_t>(n));
}

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // Reading each byte as unsigned keeps the shifted value within 0 to 15; byte 0xAF becomes "af".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string unhex(std::string_view text) {
  std::string out;
  // Works in pairs, so a last unpaired digit is ignored: "abc" gives the one byte 0xab. A pair
  // that doesn't begin as a hex number makes std::stoi throw.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  return out;
}

// DER ECDSA over SHA-256 of the message.
std::string signMessage(EVP_PKEY* key, std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t n = 0;
  // With a null output buffer the call signs nothing and only reports the largest possible
  // signature size.
  if (EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    throw std::runtime_error("sign failed");
  std::string sig(n, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    throw std::runtime_error("sign failed");
  // DER integers vary in length, so the real signature can be shorter than the buffer; n now holds
  // its true size.
  sig.resize(n);
  return sig;
}

// r || s (32 bytes each) of an ECDSA signature of the digest itself.
std::string signDigestRaw(EVP_PKEY* key, std::string_view digest) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
  std::size_t n = 0;
  const auto* d = reinterpret_cast<const unsigned char*>(digest.data());
  // No digest is set on the context, so the input is signed as it stands and not hashed a second
  // time.
  if (EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_sign(ctx.get(), nullptr, &n, d, digest.size()) != 1)
    throw std::runtime_error("sign failed");
  std::string der(n, '\0');
  if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &n, d, digest.size()) != 1)
    throw std::runtime_error("sign failed");
  // The parser advances the pointer it is given, so it gets a separate one.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(n)),
                                                            ECDSA_SIG_free);
  std::string raw(64, '\0');
  // The padded form fills in leading zeros, so s starts at offset 32 even when r is short: a
  // 31-byte r gets one zero byte in front.
  BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), reinterpret_cast<unsigned char*>(raw.data()), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
  return raw;
}

}  // namespace

struct MedicalRoutes::Keys {
  KeyPtr issuer = newKey();
  KeyPtr covid = newKey();
  std::shared_ptr<const TestPKI> pki;
};

MedicalRoutes::MedicalRoutes() : k_(std::make_unique<Keys>()) {
  auto pki = TestPKI::Make("ePrescription Event Signer");
  // A failed Make leaves pki null, and the root key route then lists an empty string.
  if (pki) k_->pki = *pki;
}
MedicalRoutes::~MedicalRoutes() = default;

std::string MedicalRoutes::IssuerKeyPEM() const { return publicPEM(k_->issuer.get()); }
std::string MedicalRoutes::CovidKeyPEM() const { return publicPEM(k_->covid.get()); }
std::map<std::string, std::string> MedicalRoutes::SignedHashes() const {
  // Handlers change the map on server threads, so a copy is taken under the lock.
  std::lock_guard lk(mu_);
  return hashes_;
}

void MedicalRoutes::Install(FakePlatform& platform) {
  // Both prefixes share one state: an id signed under "/zuv" is a duplicate without it too. The
  // handlers capture this, so the object must outlive the server.
  for (const std::string prefix : {"", "/zuv"}) {
    platform.On("POST", prefix + "/eprescription/sign/([^/]+)", [this](const Recorded& r, const std::smatch& m) {
      const std::string id = m[1];
      auto body = r.BodyJSON();
      if (!body || !body->contains("hash")) return Answer::JSON({{"message", "bad request"}}, 400);
      const std::string hash = (*body)["hash"];
      std::lock_guard lk(mu_);
      // A malformed body was turned away above and doesn't use up the id. A repeated id gets 409
      // and the first hash stays recorded.
      if (!signed_.insert(id).second) return Answer::JSON({{"message", "prescription exists"}}, 409);
      hashes_[id] = hash;
      // The signed message is the plain concatenation, with the hash as the text received: hash
      // "ab", signer "X" and timestamp 5 give "abX5". A verifier must rebuild exactly these bytes.
      const std::string sig = signMessage(k_->issuer.get(), hash + signer + std::to_string(timestamp));
      return Answer::JSON({{"signature", hex(sig)}, {"signer", signer}, {"timestamp", timestamp}});
    });
    // Before the fixed GET routes, which win over it.
    platform.On("GET", prefix + "/eprescription/([^/]+)", [this](const Recorded&, const std::smatch& m) {
      std::lock_guard lk(mu_);
      auto it = details.find(m[1]);
      if (it != details.end()) return Answer::JSON(it->second);
      return Answer::JSON({{"events", Json::array()}, {"data", Json::object()}, {"last_event_hash", ""}, {"version", ""}});
    });
    platform.On("GET", prefix + "/eprescription/keys", [this](const Recorded&, const std::smatch&) {
      // The inner double braces make an object inside the array; with one level fewer it would
      // become a nested array of two strings.
      return Answer::JSON(Json::array({{{"key", IssuerKeyPEM()}}}));
    });
    platform.On("GET", prefix + "/eprescription/\\.well-known/event-signing-root-keys\\.json",
                [this](const Recorded&, const std::smatch&) {
                  return Answer::JSON({{"data", Json::array({k_->pki ? k_->pki->RootPEM() : std::string()})}});
                });
    // Builds one handler per operation name. The name is captured by value because the handler
    // outlives this call, and failing is looked up on each request, so an entry added later still
    // takes effect: "revoke" mapped to 503 makes revocations answer 503.
    auto operation = [this](std::string name) {
      return [this, name](const Recorded&, const std::smatch&) {
        std::lock_guard lk(mu_);
        if (auto it = failing.find(name); it != failing.end())
          return Answer::JSON({{"message", name + " refused"}}, it->second);
        return Answer::Status(200);
      };
    };
    platform.On("POST", prefix + "/eprescription/revoke/([^/]+)", operation("revoke"));
    platform.On("POST", prefix + "/eprescription/cancel/([^/]+)/event/([^/]+)", operation("cancel"));
    platform.On("POST", prefix + "/eprescription/dispense/([^/]+)", operation("dispense"));
    platform.On("POST", prefix + "/eprescription/lock/([^/]+)", operation("lock"));
    platform.On("POST", prefix + "/eprescription/unlock/([^/]+)", operation("unlock"));
  }
  platform.On("GET", "/erx/bucket/eprescription/document/([^/]+)", [this](const Recorded&, const std::smatch& m) {
    std::lock_guard lk(mu_);
    // Checked before the lookup, so a set status refuses existing and missing documents alike.
    if (storageStatus) return Answer::JSON({{"message", "storage refused"}}, *storageStatus);
    auto it = logs.find(m[1]);
    if (it == logs.end()) return Answer::JSON({{"message", "not found"}}, 404);
    Answer a = Answer::Text(it->second.body, 200, "application/octet-stream");
    a.headers.emplace_back("Tslm-Version", it->second.version);
    return a;
  });
  platform.On("POST", "/covid/sign", [this](const Recorded& r, const std::smatch&) {
    auto body = r.BodyJSON();
    if (!body || !body->contains("hash")) return Answer::JSON({{"message", "bad request"}}, 400);
    std::string hash = (*body)["hash"];
    // The prefix must go before decoding, since "0x" would itself be read as a pair and put a zero
    // byte in front of the digest.
    if (hash.rfind("0x", 0) == 0) hash.erase(0, 2);
    std::string raw = signDigestRaw(k_->covid.get(), unhex(hash));
    std::lock_guard lk(mu_);
    // Yields a signature of the wrong length on request: 63 drops the last byte of s, 65 appends a
    // zero byte, and unset leaves the normal 64.
    if (covidSignatureBytes) raw.resize(*covidSignatureBytes, '\0');
    return Answer::JSON({{"signature_value", hex(raw)}, {"algorithm", "ES256"}, {"kid", covidKid}});
  });
}

}  // namespace tess::fakeplatform
