#pragma once
// The PDF of a COVID vaccination certificate: the person, one block per dose and the
// certificate's QR code on A4 pages, with texts from a built-in English table and the display
// texts of the EU value sets. The file opens without a password and may be printed, copied
// from and read by accessibility tools, nothing else (RC4, 128-bit key, an owner password
// nobody keeps).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/result.hpp"

namespace tess::covidcert::pdf {

// "certificate type not supported": only vaccination certificates have a layout.
extern const Err ErrCertificateTypeNotSupported;

using CertificateType = std::string;
inline const CertificateType kVaccination = "vaccination";

// The creator written into the document information: the issuing organisation's name and
// web address (a setting of the deployment).
inline constexpr std::string_view kDefaultCreator = "Tessellarium (https://tessellarium.example)";

struct Options {
  std::string creator = std::string(kDefaultCreator);
  const Clock* clock = &RealClock();      // the creation date
  const Random* random = &SecureRandom();  // the owner password
};

class Certificate {
 public:
  virtual ~Certificate() = default;
  virtual Result<std::string> Generate() const = 0;
};

// A vaccination certificate when the data has a member "v", else ErrCertificateTypeNotSupported.
// Everything the layout reads from the data is checked here, so a certificate that was built
// generates unless drawing or writing fails.
Result<std::unique_ptr<Certificate>> NewCertificate(const nlohmann::json& data, std::string qrPNG, Options opts = {});
Result<std::unique_ptr<Certificate>> NewVaccinationCertificate(const nlohmann::json& data, std::string qrPNG,
                                                               Options opts = {});

// The checks of NewCertificate on the data alone (no QR code, nothing drawn), so a PDF that
// cannot be made is refused before the certificate is signed.
Result<void> CheckCertificate(const nlohmann::json& data);

// The built-in translation table: {"en": {key: text}}.
std::string_view TranslationJSON();

}  // namespace tess::covidcert::pdf
