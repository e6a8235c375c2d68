// The service record, its inputs, the forwarders and the construction.
#include "cli/service/service.hpp"

#include <cmath>
#include <utility>

#include "claims/chain.hpp"
#include "claims/claim_verifier.hpp"
#include "claims/fetcher/cache/in_memory.hpp"
#include "claims/fetcher/http.hpp"
#include "cli/api/oneshot/client.hpp"
#include "pdf/api/client.hpp"
#include "pdflegacy/api/client.hpp"
#include "platform/errors/errors.hpp"
#include "platform/transport/transport.hpp"
#include "servicekit/log.hpp"

namespace tess::cli::service {

namespace log = tess::servicekit::log;
namespace errors = tess::platform::errors;

// Only builds the error value; the calling operation has to return it.
Err NotImplemented(const Context& ctx) { return errors::NewError(ctx, CodeNotImplemented, MessageNotImplemented); }

std::string FileIDFromLink(std::string_view link) {
  if (link.empty()) return "";
  // The fragment must go before any separator is looked for, because base64 key text may itself
  // contain "/". When there is no "#", find returns npos and substr keeps the whole link.
  std::string_view s = link.substr(0, link.find('#'));
  auto isSep = [](char c) { return c == '/' || c == '\\'; };
  while (!s.empty() && isSep(s.back())) s.remove_suffix(1);
  // For example "#k" gives "." and "//#k" gives "/". An empty link was answered with "" above, so
  // these two results mean that a link was given but named no file.
  if (s.empty()) {
    // Nothing before "#", or nothing but separators: the path's own element.
    return link.substr(0, link.find('#')).empty() ? "." : "/";
  }
  // A link without a separator is returned whole. The result is copied into a string because s
  // only views the caller's text.
  std::size_t last = s.find_last_of("/\\");
  return std::string(last == std::string_view::npos ? s : s.substr(last + 1));
}

// An explicit ID wins over the URL. An id derived from the URL is stored in ID, so changing URL
// after the first call has no effect. With neither set the result is empty; Document is not looked
// at.
std::string FileReference::GetID() {
  if (!ID.empty()) return ID;
  if (!URL.empty()) ID = FileIDFromLink(URL);
  return ID;
}

// Compares with a default-made value, so a position whose fields were explicitly set to their
// defaults also counts as empty.
bool SignaturePosition::IsEmpty() const { return *this == SignaturePosition{}; }

std::string SignaturePosition::String() const {
  // An empty string is returned both for an empty position and for one that cannot be written as
  // JSON. Callers can't tell the two apart from the result; only the second leaves a log entry.
  if (IsEmpty()) return "";
  // JSON has no form for NaN or infinity, so the three coordinates are checked before anything is
  // built. One bad value rejects the whole position.
  for (double v : {Llx, Lly, Height}) {
    if (!std::isfinite(v)) {
      log::Error(Context::Background(), "Marshalling signature position",
                 log::String("signature_position",
                             fmt::format("page={} llx={} lly={} height={} rotate={} positioning={} placeholder={} "
                                         "legalWeight={} jurisdiction={}",
                                         PageNo, Llx, Lly, Height, Rotate, Positioning, Placeholder, LegalWeight,
                                         Jurisdiction)),
                 log::ErrorAttr(Err::text("json: unsupported value: non-finite number")));
      return "";
    }
  }
  json::Json j = json::ToJson(*this);
  // Whole coordinates print as integers (100, not 100.0): the shortest form that reads back.
  for (auto& [key, value] : j.items()) {
    // Values that are already integers, texts and the like are left alone. The loop changes the
    // values in place through the reference and visits the top level only.
    if (value.is_number_float()) {
      double d = value.get<double>();
      // The limit is 2 to the power of 53. Below it a whole double is an exact integer that fits
      // std::int64_t, so the cast loses nothing: 20.0 becomes 20, while 10.5 fails the trunc test
      // and stays as it is.
      if (std::trunc(d) == d && std::fabs(d) < 9007199254740992.0) value = static_cast<std::int64_t>(d);
    }
  }
  return json::Marshal(j);
}

Result<tess::pdf::client::ArchiveDocument> Service::FetchDocument(const Context& ctx, std::string_view link,
                                                                  std::string_view password) const {
  // Errors pass through unchanged. archiveService must be set, as NewCmdService does from its
  // argument.
  return archiveService->FetchDocument(ctx, link, password);
}

Result<tess::pdf::client::SignatureRequestURI> Service::ResolveSignatureRequestURL(const Context& ctx,
                                                                                   std::string_view link,
                                                                                   std::string_view password) const {
  // This goes through the current document client, not the legacy tslmClient held beside it.
  return tslmV2Client->ResolveSignatureRequestURL(ctx, link, password);
}

Service NewCmdService(api::ClientPtr apiClient, std::shared_ptr<const tess::pdf::authentication::Client> keycloak,
                      std::shared_ptr<const api::oneshot::Client> oneshot,
                      tess::pdflegacy::client::TslmClientPtr tslmClient,
                      tess::pdf::client::TslmClientPtr tslmV2Client, archive::ServicePtr archiveService,
                      archive::download::ClientPtr httpClient, std::shared_ptr<const cli::pdf::Processor> processor,
                      std::shared_ptr<const Verifier> verifier, std::shared_ptr<const VerificationFetcher> apiFetcher,
                      std::shared_ptr<const PDFGenerator> pdfGenerator, std::string ePrescriptionStorage,
                      std::shared_ptr<const ShortLinkResolver> shortLinkResolver, std::string signedERxBaseURL) {
  // Members that are not assigned below, such as clock and random, keep the defaults of the
  // Service type and can be replaced by the caller afterwards.
  Service s;
  s.apiClient = std::move(apiClient);
  s.keycloakClient = std::move(keycloak);
  s.oneshotClient = std::move(oneshot);
  s.tslmClient = std::move(tslmClient);
  s.tslmV2Client = std::move(tslmV2Client);
  s.archiveService = std::move(archiveService);
  s.httpClient = std::move(httpClient);
  s.pdfProcessor = std::move(processor);
  s.verifier = std::move(verifier);
  s.apiFetcher = std::move(apiFetcher);
  s.pdfGenerator = std::move(pdfGenerator);
  s.ePrescriptionStorage = std::move(ePrescriptionStorage);
  // The pointer is copied out so that the lambda does not refer to s, a local that is gone once
  // the service has been returned. The generator stays bound to this random source: assigning
  // service.random later does not change it, and the source must outlive the service.
  const Random* random = s.random;
  s.keysGeneratorFunction = [random](std::string_view algorithm) {
    return tess::pdf::crypt::GenerateDigitalArchiveEncryptionKeys(algorithm, *random);
  };
  s.shortLinkResolver = std::move(shortLinkResolver);
  s.signedERxBaseURL = std::move(signedERxBaseURL);
  return s;
}

// Builds the parts in order of dependency: the token client feeds steps 4 and 6, the two clients
// feed step 7, and the fetchers feed the verifiers. The first step that fails ends the call with
// its own error, so a caller gets a complete service or none.
Result<Service> NewService(const Context& ctx, const config::Config& cfg, const config::LoginParams& login) {
  // 1. The PDF processor.
  auto processor = cli::pdf::NewProcessor();
  if (!processor) return fail(processor.error());

  // 2. The platform API client, logged in when auth parameters are given.
  auto apiClient = api::LoginAndCreateClient(ctx, login);
  if (!apiClient) return fail(apiClient.error());

  // 3. The identity-provider token client.
  auto keycloak = tess::pdf::authentication::NewKeycloakClient(login.IdentityServerURL, login.AuthValue,
                                                               cfg.KeycloakClientID, cfg.KeycloakRealm);

  // 4. The one-shot client.
  net::Client oneshotHTTP(tess::platform::transport::NewTessellariumTransport(api::DefaultUserAgent(), login.AuthValue),
                          net::ClientOptions{.timeout = login.Timeout});
  // The one-shot client has its own HTTP client, which carries the login's authorization value and
  // timeout. It shares the token client with the document client below.
  auto oneshot = api::oneshot::NewClient(cfg.OneshotApiURL, std::move(oneshotHTTP), keycloak);

  // 5. The legacy document client (only its write lock is used).
  auto legacyREST = tess::pdflegacy::client::NewClient(login.ApiURL, login.AuthValue);
  auto tslmClient = tess::pdflegacy::client::NewTslmClient(legacyREST);

  // 6. The current document client.
  auto docREST = tess::pdf::api::NewClient(keycloak, login.ApiURL, login.AuthValue);
  auto tslmV2Client = tess::pdf::client::NewTslmClient(docREST);

  // 7. The archive link service.
  auto archiveService = archive::NewService(*apiClient, tslmV2Client);

  // 8. The verification-API fetcher, with the configured authorization value.
  auto fetched = tess::claims::timestamp::api::NewFetcher(login.ApiURL, login.AuthValue);
  if (!fetched) return fail(fetched.error());
  // Copied rather than moved, because step 12 needs *fetched again under its own type. Both
  // pointers share one fetcher.
  std::shared_ptr<const VerificationFetcher> apiFetcher = *fetched;

  // 9. The claim download (3-second client) behind an in-memory cache of 100 claims.
  auto claimHTTP =
      tess::claims::fetcher::NewFetcher(tess::claims::fetcher::NewClaimDownloadClient(), login.ApiURL + "/claim");
  if (!claimHTTP) return fail(claimHTTP.error());
  auto claimCache = tess::claims::fetcher::cache::NewInMemoryCacheFetcher(
      *claimHTTP, tess::claims::fetcher::cache::kDefaultClaimCacheSize);
  if (!claimCache) return fail(claimCache.error());

  // 10. The claim verifier over the verification record and the claim download.
  auto claimVerifier = tess::claims::NewClaimVerifier({apiFetcher}, {apiFetcher, *claimCache}, apiFetcher, cfg.RootCAKey);

  // 11. The COVID certificate generator over the system clock.
  std::shared_ptr<const PDFGenerator> pdfGenerator = tess::covidcert::generator::NewPDFGenerator();

  // 12. The chain: the claims first, then the record's legacy answer.
  std::shared_ptr<const Verifier> verifier = tess::claims::NewChainVerifier(
      {claimVerifier, tess::claims::timestamp::api::NewLegacyApiVerifier(*fetched)});

  // 13. Plain downloads.
  auto httpClient = archive::download::NewClient();

  // 14. The short-link resolver (redirects not followed).
  std::shared_ptr<const ShortLinkResolver> shortLinkResolver = NewDefaultShortLinkResolver();

  // The two strings from the configuration have the same type, so swapping them would still
  // compile; their order must follow the parameter list of NewCmdService.
  return NewCmdService(*apiClient, keycloak, oneshot, tslmClient, tslmV2Client, archiveService, httpClient,
                       *processor, verifier, apiFetcher, pdfGenerator, cfg.EPrescriptionStorage, shortLinkResolver,
                       cfg.SignedERxBaseURL);
}

}  // namespace tess::cli::service
