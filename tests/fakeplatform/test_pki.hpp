#pragma once
// A test certification authority and a remote signer for tests: a P-256 root made in process
// (no files, no openssl program), a signer certificate issued by it, and detached CMS
// signatures made from a digest alone — the way the platform answers a sign request, so the
// signed PDFs can be checked with pdfsig.

#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tess::fakeplatform {

class TestPKI {
 public:
  // A root "CN=Tessellarium Test Root" and a signer "CN=<signer>", valid for 30 days from now.
  static Result<std::shared_ptr<const TestPKI>> Make(const std::string& signer = "Alice Signer");
  ~TestPKI();
  TestPKI(const TestPKI&) = delete;
  TestPKI& operator=(const TestPKI&) = delete;

  std::string RootPEM() const;
  std::string SignerPEM() const;
  // The signer's certificate as DER in standard base64 (a DSS "signing certificate").
  std::string SignerCertB64() const;

  // A detached CMS (DER) whose signed attributes hold the content type and the message digest
  // `digestHex` (lowercase hex of a SHA-256 or SHA-512 digest; its length decides which), with
  // the signer's and the root's certificates.
  Result<std::string> SignDigest(std::string_view digestHex) const;

 private:
  TestPKI() = default;
  struct Keys;
  std::unique_ptr<Keys> k_;
};

}  // namespace tess::fakeplatform
