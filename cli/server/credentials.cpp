// Per-request credentials, the per-request document service and the shared error answers.
#include "cli/service/service.hpp"

#include <cctype>

#include "claims/chain.hpp"
#include "claims/claim_verifier.hpp"
#include "claims/fetcher/cache/in_memory.hpp"
#include "claims/fetcher/http.hpp"
#include "cli/api/config_check.hpp"
#include "cli/server/server.hpp"
#include "pdf/client/tslm_client.hpp"
#include "pdflegacy/client/tslm_client.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/log.hpp"
#include "servicekit/tracing.hpp"

namespace tess::cli::server {

namespace log = servicekit::log;
namespace errors = platform::errors;

namespace {

std::string authorizationOf(const Exchange& ex) { return ex.Header("Authorization"); }

// An empty auth yields the client built at start-up and shared through State. Any other value
// builds a new client on each call, so getCmdService, which gets here directly and through the
// oneshot and V3 getters, makes three of them for a request with its own authorization.
std::shared_ptr<const tess::pdf::authentication::Client> keycloakFor(const State& s, const std::string& auth) {
  if (auth.empty()) return s.keycloakClient;
  return tess::pdf::authentication::NewKeycloakClient(s.in.cfg.KeycloakURL, auth, s.in.cfg.KeycloakClientID,
                                                      s.in.cfg.KeycloakRealm);
}

// The verification-API fetcher and the verifier chain over it. The fetcher reads verification
// records with the request's own authorization; only a request without one (which the guard
// allows from this machine alone) uses the start-up value. The claim validator trusts the root
// CA key of the configuration the platform gave for this request.
struct Verification {
  std::shared_ptr<const service::VerificationFetcher> fetcher;
  std::shared_ptr<const service::Verifier> verifier;
};

// Two configurations meet here: the URLs come from the start-up s.in.cfg, while the root CA key
// comes from cfg, which getCmdService fetched for this request. Swapping them would check claims
// against the wrong key. The first step that fails ends the chain with its error.
Result<Verification> verificationFor(const State& s, const config::Config& cfg, const std::string& requestAuth) {
  auto fetched =
      tess::claims::timestamp::api::NewFetcher(s.in.cfg.ApiURL, requestAuth.empty() ? s.in.login.AuthValue : requestAuth);
  if (!fetched) return fail(fetched.error());
  // This one fetcher is handed to the claim verifier and the caller, and *fetched also feeds the
  // legacy verifier, so all of them read with the same authorization.
  std::shared_ptr<const service::VerificationFetcher> fetcher = *fetched;
  auto claimHTTP =
      tess::claims::fetcher::NewFetcher(tess::claims::fetcher::NewClaimDownloadClient(), s.in.cfg.ApiURL + "/claim");
  if (!claimHTTP) return fail(claimHTTP.error());
  // The cache wraps the claim download and is created anew for each call, so one request's cache
  // fetcher is not handed to another request.
  auto claimCache = tess::claims::fetcher::cache::NewInMemoryCacheFetcher(
      *claimHTTP, tess::claims::fetcher::cache::kDefaultClaimCacheSize);
  if (!claimCache) return fail(claimCache.error());
  auto claimVerifier = tess::claims::NewClaimVerifier({fetcher}, {fetcher, *claimCache}, fetcher, cfg.RootCAKey);
  std::shared_ptr<const service::Verifier> verifier =
      tess::claims::NewChainVerifier({claimVerifier, tess::claims::timestamp::api::NewLegacyApiVerifier(*fetched)});
  return Verification{fetcher, verifier};
}

}  // namespace

// Without an Authorization header the shared client is returned and Authorization-Params is not
// even read. With both headers, Login turns them into a new authorization value, which replaces
// the header's value for this client only; the other getters here use the header as sent.
Result<api::ClientPtr> getApiClient(const State& s, Exchange& ex) {
  std::string auth = authorizationOf(ex);
  if (auth.empty()) return s.apiClient;
  std::string authParams = ex.Header("Authorization-Params");
  if (!authParams.empty()) {
    auto logged = s.apiClient->Login(ex.Ctx(), authParams, auth);
    if (!logged) {
      log::Error(ex.Ctx(), "Failed to login", log::ErrorAttr(logged.error()));
      return fail(logged.error());
    }
    auth = *logged;
  }
  // The start-up login parameters are copied so that setting AuthValue leaves the shared State
  // unchanged for other requests, while the remaining settings carry over.
  config::LoginParams p = s.in.login;
  p.AuthValue = auth;
  return api::NewClient(p);
}

std::shared_ptr<const api::oneshot::Client> getOneshotApiClient(const State& s, Exchange& ex) {
  std::string auth = authorizationOf(ex);
  if (auth.empty()) return s.oneshotClient;
  return api::oneshot::NewClient(s.in.cfg.OneshotApiURL, *s.serverHttpClient, keycloakFor(s, auth));
}

tess::pdflegacy::client::ClientPtr getPdfApiClient(const State& s, Exchange& ex) {
  std::string auth = authorizationOf(ex);
  if (auth.empty()) return s.legacyClient;
  return tess::pdflegacy::client::NewClient(s.in.cfg.ApiURL, auth);
}

tess::pdf::api::ClientPtr getPdfApiV3Client(const State& s, Exchange& ex) {
  std::string auth = authorizationOf(ex);
  if (auth.empty()) return s.documentClient;
  return tess::pdf::api::NewClient(keycloakFor(s, auth), s.in.cfg.ApiURL, auth);
}

// The order matters: the API client comes first because the configuration is fetched through it,
// and that configuration then supplies the root CA key, the prescription storage and the signed
// base URL. A failed login, configuration fetch or verifier set-up returns its error before any
// service is built.
Result<service::Service> getCmdService(const State& s, Exchange& ex) {
  const Context& ctx = ex.Ctx();
  auto apiClient = getApiClient(s, ex);
  if (!apiClient) return fail(apiClient.error());
  auto oneshot = getOneshotApiClient(s, ex);
  auto cfg = api::GetApiConfigWithClient(ctx, **apiClient);
  if (!cfg) return fail(cfg.error());
  auto tslmClient = tess::pdflegacy::client::NewTslmClient(getPdfApiClient(s, ex));
  // The identity provider acts for the request's own credentials, like every other client of it.
  auto keycloak = keycloakFor(s, authorizationOf(ex));
  auto tslmV2Client = tess::pdf::client::NewTslmClient(getPdfApiV3Client(s, ex));
  auto archiveService = archive::NewService(*apiClient, tslmV2Client, *s.random);
  auto verification = verificationFor(s, *cfg, authorizationOf(ex));
  if (!verification) return fail(verification.error());
  service::Service svc = service::NewCmdService(
      *apiClient, keycloak, oneshot, tslmClient, tslmV2Client, archiveService, s.fileDownloadClient, s.pdfProcessor,
      verification->verifier, verification->fetcher, tess::covidcert::generator::NewPDFGenerator(),
      cfg->EPrescriptionStorage, service::NewDefaultShortLinkResolver(),
      cfg->SignedERxBaseURL);
  return svc;
}

// Only 401 keeps its own status, so that a client can tell rejected credentials from other
// failures. An error whose status is 403 or 500, for example, is answered with 400.
void handleCmdInitError(Exchange& ex, const Err& err) {
  log::Error(ex.Ctx(), "Unable to init getCmdService", log::ErrorAttr(err));
  ex.Text(errors::GetStatusCodeFromError(err) == 401 ? 401 : 400, err.text());
}

namespace {

// The cast keeps std::isxdigit defined for bytes above 0x7F, which may be negative as plain char.
// 64 digits stand for 32 bytes.
bool isHex64(std::string_view v) {
  return v.size() == 64 && std::all_of(v.begin(), v.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

// A key given in the query is returned exactly as sent, letter case included; an empty value leads
// to a generated key. The HTTPError for a malformed key is what answerKeyError turns into a 400,
// while a generation failure without an HTTPError becomes a 500.
Result<std::string> getOrCreateEncryptionKey(const State& s, Exchange& ex) {
  std::string given = ex.Query("encryption-key");
  if (!given.empty()) {
    if (!isHex64(given)) return fail(NewHTTPError(400, "encryption-key must be 64 hexadecimal digits"));
    return given;
  }
  auto keys = tess::pdf::crypt::GenerateDigitalArchiveEncryptionKeys("", *s.random);
  if (!keys) return fail(keys.error());
  return keys->EncryptionKeyHex();
}

void answerKeyError(Exchange& ex, const Err& err) {
  if (const HTTPError* he = Top<HTTPError>(err)) {
    ex.Text(he->Status, he->Message);
    return;
  }
  ex.Text(500, err.text());
}

// The caller's status is used in both branches. An error that already carries a platform record is
// sent as that record; another one is wrapped with the unknown-error code, a general message, the
// request's trace context and the original error as its cause.
void errorResponse(Exchange& ex, int status, const Err& err) {
  if (auto e = errors::GetError(err)) {
    ex.Record(status, e->ToJson());
    return;
  }
  errors::Error rec;
  rec.Code = std::string(errors::CodeUnknownError);
  rec.Message = "Something went wrong";
  rec.Trace = servicekit::tracing::GetTraceContext(ex.Ctx());
  rec.CauseErr = err;
  ex.Record(status, rec.ToJson());
}

// A code must be both in the caller's list and in the table to get its own status. With codes
// {"file_not_found"}, that error gives 404 but "forbidden" gives 500, although the table knows it.
int statusForErrorCode(const Err& err, std::initializer_list<std::string_view> codes) {
  static const std::pair<std::string_view, int> table[] = {
      {"forbidden", 403},        {"unauthorized", 401},     {"file_not_found", 404},
      {"signer_not_found", 404}, {"unprocessed_file", 400}, {"missing_parameter", 400},
      {"prescription_already_exists", 409}};
  std::string code = errors::GetErrorCode(err);
  if (code.empty() || std::find(codes.begin(), codes.end(), code) == codes.end()) return 500;
  for (const auto& [c, status] : table) {
    if (c == code) return status;
  }
  return 500;
}

}  // namespace tess::cli::server
