// The COVID certificate operation of the document service: the generator does the certificate
// work; the platform client signs.
#include <cstdlib>
#include <string_view>
#include <utility>

#include "cli/service/service.hpp"

namespace tess::cli::service {

namespace gen = tess::covidcert::generator;

Result<std::string> Service::SignCovid(const Context& ctx, std::istream& input, std::string_view outputFormat,
                                       int qrSize, const std::string& apiKey) const {
  if (!pdfGenerator) return fail(NotImplemented(ctx));
  auto client = apiClient;
  gen::Signer sign = [client, apiKey](const Context& c, const gen::SignRequest& req) -> Result<gen::CovidSignature> {
    auto sig = client->SignCovid(c, apiKey, req.Hash, req.CertificateType, req.CertificateID);
    if (!sig) return fail(sig.error());
    // The client's test mode answers a built-in value that is no ES256 signature.
    const char* mock = std::getenv("MOCK_COVID_CERTIFICATE");
    const bool testValue = mock != nullptr && std::string_view(mock) == "true";
    return gen::CovidSignature{std::move(sig->Signature), std::move(sig->Kid), testValue};
  };
  return gen::IssueCertificate(ctx, *pdfGenerator, sign, input, outputFormat, qrSize);
}

}  // namespace tess::cli::service
