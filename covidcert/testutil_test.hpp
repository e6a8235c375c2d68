/*
 * Helpers that read test files, convert between bytes and hex, and sign digests. Paths start at
 * the source directory compiled in as TESS_SOURCE_DIR, so the tests don't depend on the working
 * directory.
 */
#pragma once
// Shared by the COVID certificate tests: the public test cases under tests/data, hex, and raw
// P-256 signatures.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

namespace tess::covidcert::testutil {

inline std::filesystem::path dataDir() { return std::filesystem::path(TESS_SOURCE_DIR) / "tests" / "data"; }

// A file that can't be opened gives an empty string; readJSON then throws a parse error.
inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline nlohmann::json readJSON(const std::filesystem::path& p) { return nlohmann::json::parse(readFile(p)); }

// Takes two digits at a time: "0aff" gives the bytes 10 and 255. An odd last digit is dropped.
inline std::string unhex(std::string_view h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += char(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

inline std::string hex(std::string_view b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  // Unsigned, because a negative char would give an index outside the digit table.
  for (unsigned char c : b) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// The ECDSA signature of `digest` with `key` as r || s, 32 bytes each; "" when signing fails.
inline std::string signRaw(EVP_PKEY* key, std::string_view digest) {
  EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new(key, nullptr);
  // Enough for P-256, whose DER signature takes at most 72 bytes.
  unsigned char der[80];
  std::size_t derLen = sizeof der;
  const bool ok = pc != nullptr && EVP_PKEY_sign_init(pc) == 1 &&
                  EVP_PKEY_sign(pc, der, &derLen, reinterpret_cast<const unsigned char*>(digest.data()),
                                digest.size()) == 1;
  EVP_PKEY_CTX_free(pc);
  if (!ok) return "";
  // d2i_ECDSA_SIG advances the pointer it is given, hence the copy.
  const unsigned char* dp = der;
  ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &dp, long(derLen));
  if (es == nullptr) return "";
  std::string raw(64, '\0');
  // Pads with leading zeros, so a short r or s still fills its 32 bytes.
  BN_bn2binpad(ECDSA_SIG_get0_r(es), reinterpret_cast<unsigned char*>(raw.data()), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(es), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
  ECDSA_SIG_free(es);
  return raw;
}

// The public test cases (tests/data/dcc) that carry all of the given members.
inline std::vector<std::pair<std::string, nlohmann::json>> cases(std::initializer_list<const char*> members) {
  std::vector<std::pair<std::string, nlohmann::json>> out;
  for (const auto& e : std::filesystem::directory_iterator(dataDir() / "dcc")) {
    if (e.path().extension() != ".json") continue;
    auto j = readJSON(e.path());
    bool all = true;
    for (const char* m : members) all = all && j.contains(m);
    if (all) out.emplace_back(e.path().stem().string(), std::move(j));
  }
  // Directory order is unspecified; sorting by name keeps runs comparable.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace tess::covidcert::testutil
