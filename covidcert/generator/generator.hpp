#pragma once
// Issuing EU digital COVID certificates: the certificate data is checked against the EU DGC
// schema and wrapped as a CWT; the platform signs the SHA-256 of its COSE Sig_structure (through
// a signer the caller supplies); the signed COSE_Sign1 message is compressed with zlib into the
// raw certificate, whose "HC1:" Base45 text goes into a QR code, and for vaccinations into a PDF.

#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "covidcert/pdf/certificate.hpp"

namespace tess::covidcert::generator {

// The issuer claim of every certificate.
inline constexpr std::string_view kIssuer = "CH";
// The QR code's side in pixels when no size is given.
inline constexpr int kDefaultQRSize = 600;
// The largest QR code side accepted (100 megapixels).
inline constexpr int kMaxQRSize = 10000;

// The result of GenerateCBOR.
struct CBORResult {
  std::string payload;          // the encoded CWT claims
  std::string protectedHeader;  // the encoded protected header the hash covers
  std::string hash;             // "0x" and the SHA-256 of the Sig_structure in lowercase hex
};

// How strictly GenerateRawCert takes the signature.
enum class SignatureCheck {
  ES256,      // exactly 64 bytes (r and s of P-256)
  TestValue,  // the built-in test signature of the platform client's test mode, taken as it is
};

class PDFGenerator {
 public:
  virtual ~PDFGenerator() = default;
  // Parses and removes "exp" from `data` (the caller's object changes), checks the data
  // against the schema and encodes the CWT claims with the issue time of the generator's clock.
  virtual Result<CBORResult> GenerateCBOR(nlohmann::json& data) const = 0;
  // The certificate PDF of `data` (without "exp") with the QR code PNG.
  virtual Result<std::string> GeneratePDF(const nlohmann::json& data, std::string_view qrPNG) const = 0;
  // The PNG of the QR code of "HC1:" and the Base45 of the raw certificate: level Q, square,
  // `size` pixels (600 when none is given).
  virtual Result<std::string> GenerateQRCode(std::string_view rawCert, std::optional<int> size = {}) const = 0;
  // The zlib-compressed COSE_Sign1 message from the platform's hex signature and key id.
  virtual Result<std::string> GenerateRawCert(std::string_view payload, std::string_view protectedHeader,
                                              std::string_view signatureHex, std::string_view kidHex,
                                              SignatureCheck check = SignatureCheck::ES256) const = 0;
};

struct GeneratorOptions {
  const Clock* clock = &RealClock();
  pdf::Options pdf;
};

std::unique_ptr<PDFGenerator> NewPDFGenerator(GeneratorOptions opts = {});

// ---- issuing through the platform ----

// What the platform signs.
struct SignRequest {
  std::string Hash, CertificateType, CertificateID;
};
// The platform's answer: the signature and key id as hex; TestValue marks the built-in test
// signature of the client's test mode (not an ES256 signature).
struct CovidSignature {
  std::string Signature, Kid;
  bool TestValue = false;
};
using Signer = std::function<Result<CovidSignature>(const Context&, const SignRequest&)>;

// Output formats.
inline constexpr std::string_view kFormatCWT = "cwt";
inline constexpr std::string_view kFormatQRCode = "qrcode";
inline constexpr std::string_view kFormatPDF = "pdf";

// Issues a certificate from the JSON data read from `input`: the raw certificate ("cwt"), its
// QR code PNG ("qrcode", `qrSize` pixels, 0 for 600) or its PDF ("pdf"). Everything that can
// be checked is checked before `sign` is called.
Result<std::string> IssueCertificate(const Context& ctx, const PDFGenerator& gen, const Signer& sign,
                                     std::istream& input, std::string_view format, int qrSize);

// "covid_vaccine", "covid_recovered" or "covid_test" for the one group of "v", "r", "t".
Result<std::string> extractCertificateType(const nlohmann::json& data);
// The certificate identifier "ci" that every entry of the group shares.
Result<std::string> extractCertificateID(const nlohmann::json& data);

}  // namespace tess::covidcert::generator
