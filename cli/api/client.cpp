/*
 * Builds the HTTP clients for the platform API and implements the Client interface on top of them.
 * NewClient turns login parameters into settings and a set of HTTP clients with and without
 * credentials; defaultClient answers the simple calls itself through Send and forwards most others
 * to functions in detail. Login doesn't change the client it is called on: it returns a token
 * value, and WithAuthToken builds a new client around it, in the order LoginAndCreateClient shows.
 * Errors travel as Result values, and the first one ends the call.
 */
#include "cli/api/client.hpp"

#include <fmt/format.h>

#include "cli/api/client_impl.hpp"
#include "cli/api/erx.hpp"
#include "cli/api/files.hpp"
#include "cli/api/signature_requests.hpp"
#include "cli/api/signing_processes.hpp"
#include "net/credentials.hpp"
#include "net/url.hpp"
#include "platform/transport/support.hpp"
#include "platform/transport/transport.hpp"
#include "pdf/authentication/keycloak.hpp"

namespace tess::cli::api {

using namespace platform::transport;

const Err ErrNotImplemented = Err::marker("not implemented");

// Brand and version fall back separately: ("acme", "1.2") gives "acme-cli/1.2", and ("acme", "")
// gives "acme-cli/unknown".
std::string UserAgentFor(std::string_view brand, std::string_view version) {
  return fmt::format("{}-cli/{}", brand.empty() ? std::string_view("tessellarium") : brand,
                     version.empty() ? std::string_view("unknown") : version);
}

std::string DefaultUserAgent() { return UserAgentFor(config::GetBrandName(), config::GetVersion()); }

// The map is built on the first call and lives until the program ends, so the returned reference
// stays valid. A key that isn't in it has no alias.
const std::map<std::string, std::string>& SortKeyAliases() {
  static const std::map<std::string, std::string> aliases = {{"name", "process_name"}};
  return aliases;
}

namespace detail {

// Two transports feed three clients: the one with credentials serves a client that follows
// redirects and one that doesn't, and the one without credentials serves a client that follows
// them. The credential scope is made from the given URLs, both for the transport and for the
// returned struct.
PlatformHTTP NewPlatformHTTP(const std::vector<std::string>& platformURLs, const std::string& identityServerURL,
                             const std::string& authValue, std::chrono::nanoseconds timeout) {
  // A "user|password" value is sent only as the bearer token of its password grant, with the
  // identity provider's client id and realm of the configuration.
  const auto& cfg = config::Process().Current;
  auto keycloak = pdf::authentication::NewKeycloakClient(identityServerURL, authValue, cfg.KeycloakClientID,
                                                         cfg.KeycloakRealm);
  platform::transport::TransportOptions withAuth{
      .scope = net::CredentialScope(platformURLs),
      .exchange = [keycloak](const Context& ctx, std::string_view user, std::string_view password) {
        // The capture by value keeps the identity client at hand when the transport calls back
        // after this function has returned.
        return keycloak->JWTAccessToken(ctx, user, password);
      },
      .next = nullptr};
  auto authTransport = platform::transport::NewTessellariumTransport(DefaultUserAgent(), authValue, withAuth);
  // Built with an empty auth value and no options, for requests that must not carry the user's
  // credential, such as the token exchange.
  auto plainTransport = platform::transport::NewTessellariumTransport(DefaultUserAgent(), "");
  net::ClientOptions follow{.timeout = timeout, .followRedirects = true, .maxRedirects = 10};
  net::ClientOptions noFollow{.timeout = timeout, .followRedirects = false, .maxRedirects = 0};
  // The order has to match the members of PlatformHTTP. The three clients have the same type, so a
  // swap would still compile but send credentials, or follow redirects, where the caller doesn't
  // expect it.
  return PlatformHTTP{net::Client(authTransport, follow), net::Client(authTransport, noFollow),
                      net::Client(plainTransport, follow), net::CredentialScope(platformURLs)};
}

std::string EncodeBody(const json::Json& j, bool trailingNewline) {
  return json::Write(j, {.indent = -1, .escapeHtml = true, .newline = trailingNewline});
}

// Sends one request with the context as given, so the caller refreshes the trace context first.
// With mapStatus false, an error status comes back as an ordinary response and the caller must
// look at it; with true, StatusCodeToError decides whether the response becomes an error.
Result<net::Response> Send(const net::Client& client, const Context& ctx, std::string method, std::string url,
                            const std::optional<std::string>& body, bool mapStatus) {
  // Parsed only to refuse a malformed URL before a request is made; the original text is what gets
  // sent.
  if (auto u = net::ParseURL(url); !u) return fail(u.error());
  net::Request req;
  req.ctx = ctx;
  req.method = std::move(method);
  req.url = std::move(url);
  // No body and an empty body differ: std::nullopt leaves out the Content-Type header, while an
  // empty string still sets it.
  if (body) {
    req.body = *body;
    req.headers.Set("Content-Type", "application/json");
  }
  auto resp = client.Do(req);
  if (!resp) return fail(resp.error());
  if (mapStatus) {
    if (auto e = StatusCodeToError(ctx, *resp, req.url)) return fail(*e);
  }
  return resp;
}

// Unlike Send, this refreshes the trace context itself, so callers pass their own context; it also
// maps the status in every case and takes extra headers.
Result<net::Response> Call(const net::Client& client, const Context& ctx, std::string method, std::string url,
                            const std::optional<std::string>& body, const net::Headers& extra) {
  auto rctx = UpdateTraceContext(ctx);
  if (!rctx) return fail(rctx.error());
  if (auto u = net::ParseURL(url); !u) return fail(u.error());
  net::Request req;
  req.ctx = *rctx;
  req.method = std::move(method);
  req.url = std::move(url);
  if (body) {
    req.body = *body;
    req.headers.Set("Content-Type", "application/json");
  }
  // Set after the JSON Content-Type, so the caller's headers have the last word.
  for (const auto& [k, v] : extra.All()) req.headers.Set(k, v);
  auto resp = client.Do(req);
  if (!resp) return fail(resp.error());
  if (auto e = StatusCodeToError(*rctx, *resp, req.url)) return fail(*e);
  return resp;
}

}  // namespace detail

namespace {

using detail::EncodeBody;
using detail::Send;

// The parameters of a token exchange after "token-exchange".
struct tokenExchangeParams {
  std::string tokenType, tenant, issuer, clientID, clientSecret;
};

// AccessToken stays empty by default, and handleTokenExchange treats an empty one as missing.
struct tokenExchangeResponse {
  std::string AccessToken;
  static constexpr auto jsonFields() { return std::tuple{json::field("access_token", &tokenExchangeResponse::AccessToken)}; }
};

// Empty parts are kept, and the result has at least one element: "" gives {""}, and "a;;b" gives
// {"a", "", "b"}. Login relies on this when it reads the first part without a size check.
std::vector<std::string> splitAll(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto pos = s.find(sep, start);
    out.emplace_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) return out;
    start = pos + 1;
  }
}

// The lower-case form is returned because it becomes the end of a token type URN: "JWT" gives
// "jwt". The error quotes the text as it was written.
Result<std::string> tokenTypeFromString(std::string_view s) {
  std::string lower(s);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "jwt" || lower == "access_token") return lower;
  return fail(fmt::format("invalid token type: {}", s));
}

// The calls are const and leave the settings alone; a different target or token means a new
// object, so a client can be shared without its holders seeing each other's changes.
class defaultClient final : public Client, public std::enable_shared_from_this<defaultClient> {
 public:
  // destinationURL is empty in a client from NewClient and is filled by UsingAuthMethod. The
  // tenant, issuer and client values serve as defaults for a token exchange.
  struct Settings {
    std::string baseURL, zuvBaseURL, destinationURL;
    std::chrono::nanoseconds timeout{0};
    std::string tenant, defaultTokenIssuer, clientID, clientSecret, keycloakURL;
  };

  defaultClient(Settings s, detail::PlatformHTTP http) : s_(std::move(s)), http_(std::move(http)) {}

  // ---- the calls of this client ----

  Result<api::Config> Config(const Context& ctx) const override {
    auto r = getJSON<api::Config>(ctx, s_.baseURL + "/config");
    if (!r) return fail(r.error());
    return r;
  }

  // Goes through Send without status mapping, so that the error can quote the server's own status
  // and body.
  Result<std::vector<HealthStatus>> Health(const Context& ctx) const override {
    auto rctx = UpdateTraceContext(ctx);
    if (!rctx) return fail(rctx.error());
    auto resp = Send(http_.client, *rctx, "GET", s_.baseURL + "/health", std::nullopt, false);
    if (!resp) return fail(resp.error());
    // Statuses below 400 go on to JSON decoding, so a reply that isn't JSON fails there.
    if (resp->status >= 400)
      return fail(fmt::format("error response from the server status: {} body: {}", resp->status, resp->body));
    std::vector<HealthStatus> out;
    auto j = json::ParseText(resp->body);
    if (!j) return fail(j.error());
    if (auto r = json::FromJson(*j, out); !r) return fail(r.error());
    return out;
  }

  Result<std::string> Ping(const Context& ctx) const override {
    auto rctx = UpdateTraceContext(ctx);
    if (!rctx) return fail(rctx.error());
    auto resp = Send(http_.client, *rctx, "GET", s_.baseURL + "/ping", std::nullopt, true);
    if (!resp) return fail(resp.error());
    // The body is returned as received, without decoding.
    return std::move(resp->body);
  }

  // Makes two requests, one for the user and one for the identities; if either fails, the whole
  // call fails and no half-filled user is returned.
  Result<api::User> User(const Context& ctx) const override {
    auto rctx = UpdateTraceContext(ctx);
    if (!rctx) return fail(rctx.error());
    auto user = getJSONWith<api::User>(*rctx, s_.baseURL + "/user");
    if (!user) return fail(user.error());
    // Receives the refreshed context and refreshes it once more inside getJSON, so the second
    // request continues the same trace.
    auto ids = GetIdentities(*rctx);
    if (!ids) return fail(ids.error());
    user->Identities = std::move(*ids);
    return user;
  }

  Result<std::vector<Identity>> GetIdentities(const Context& ctx) const override {
    return getJSON<std::vector<Identity>>(ctx, s_.baseURL + "/user/identity");
  }

  // Builds its request by hand because it sets a Content-Type without having a body and injects
  // the tracing headers itself, neither of which Send does. The method is left at the default of
  // net::Request.
  Result<EntitySettings> GetSetting(const Context& ctx) const override {
    auto rctx = UpdateTraceContext(ctx);
    if (!rctx) return fail(rctx.error());
    net::Request req;
    req.ctx = *rctx;
    req.url = s_.baseURL + "/setting";
    req.headers.Set("Content-Type", "application/json");
    InjectTracingHeaders(req);
    auto resp = http_.client.Do(req);
    if (!resp) return fail(resp.error());
    if (auto e = StatusCodeToError(*rctx, *resp, req.url)) return fail(*e);
    return json::Unmarshal<EntitySettings>(resp->body);
  }

  // Turns the auth parameters and an Authorization value into the value for a new client. The
  // header is checked first, so a malformed one is reported whatever the parameters say. Empty
  // parameters give an empty type and end in the "invalid token type" error.
  Result<std::string> Login(const Context& ctx, const std::string& authParams,
                            const std::string& authValue) const override {
    auto parts = splitAll(authValue, ' ');
    // Exactly one space is allowed and "Bearer" is case-sensitive: "Bearer abc" passes, while
    // "bearer abc" and "Bearer abc " (three and two parts differ from what is wanted) fail.
    if (parts.size() != 2 || parts[0] != "Bearer") return fail("invalid auth header");
    const std::string& token = parts[1];
    auto params = splitAll(authParams, ';');
    // Logs the type alone, since the remaining parameters may contain a client secret.
    Log(Level::Info, Context::Background(), "Logging in", {{"token_type", params[0]}});
    if (params[0] == "api-key") {
      // The parameters must have two parts: "api-key" alone is malformed. The token is returned
      // without the "Bearer " prefix, whereas the exchange below returns its token with it.
      if (params.size() != 2) return fail("malformed api-key token");
      return token;
    }
    if (params[0] == "token-exchange") {
      // The type is cut off, so the exchange sees only its key=value elements; with none, the list
      // is empty and the defaults apply.
      return handleTokenExchange(ctx, std::vector<std::string>(params.begin() + 1, params.end()), token);
    }
    return fail(fmt::format("invalid token type: {}", params[0]));
  }

  std::shared_ptr<const Client> UsingAuthMethod(ERxAuthTarget target) const override {
    // Works on a copy, so this client keeps its own destination. The HTTP clients are copied along
    // with their credentials, and only the address changes: a target of 0 selects baseURL, and
    // other values select zuvBaseURL.
    Settings s = s_;
    s.destinationURL = target != 0 ? s_.zuvBaseURL : s_.baseURL;
    return std::make_shared<defaultClient>(std::move(s), http_);
  }

  std::shared_ptr<const Client> WithAuthToken(const std::string& authValue) const override {
    // The credential is built into the transports, so a new token needs a new set of them, which
    // is why this goes through NewClient. A destination chosen with UsingAuthMethod isn't carried
    // over and has to be chosen again.
    return NewClient(config::LoginParams{.ApiURL = s_.baseURL,
                                         .ZUVApiURL = s_.zuvBaseURL,
                                         .IdentityServerURL = s_.keycloakURL,
                                         .AuthValue = authValue,
                                         .Tenant = s_.tenant,
                                         .Issuer = s_.defaultTokenIssuer,
                                         .ClientID = s_.clientID,
                                         .ClientSecret = s_.clientSecret,
                                         .Timeout = s_.timeout});
  }

  // ---- calls built later ----

  Result<void> AddFiles(const Context& ctx, const std::string& id,
                        const std::vector<NewSignatureRequestFile>& files) const override {
    // The forwarding calls add only what the client knows: its HTTP clients and either the main
    // base URL or, for calls with several possible hosts, the set from erxBases().
    return detail::AddFiles(http_, s_.baseURL, ctx, id, files);
  }
  // Takes the version before the id, while LockERx, RevokeERx and DispenseERx take the id first.
  // All are strings, so the compiler won't notice a mix-up.
  Result<void> CancelERx(const Context& ctx, const std::string& version, const std::string& id,
                         const std::string& eventID, bool mainAPI) const override {
    return detail::CancelERx(http_, erxBases(), ctx, version, id, eventID, mainAPI);
  }
  Result<void> CancelSigningProcess(const Context& ctx, const std::string& id, const std::string& note) const override {
    return detail::CancelSigningProcess(http_, s_.baseURL, ctx, id, note);
  }
  Result<StatusForSigningResponses> CheckQES(const Context& ctx, const CheckQESRequest& req) const override {
    return detail::CheckQES(http_, s_.baseURL, ctx, req);
  }
  Result<api::Claim> Claim(const Context& ctx, const std::string& claimID) const override {
    return detail::GetClaim(http_, s_.baseURL, ctx, claimID);
  }
  Result<std::vector<api::ClaimMetadata>> ClaimMetadata(const Context& ctx) const override {
    return detail::GetClaimMetadata(http_, s_.baseURL, ctx);
  }
  Result<void> CreateFile(const Context& ctx, const std::vector<CreateFileParams>& params) const override {
    return detail::CreateFile(http_, s_.baseURL, ctx, params);
  }
  Result<SignatureRequest> CreateSignatureRequestReturningToken(const Context& ctx, const SignatureRequest& req,
                                                                const std::optional<EncryptionParams>& enc,
                                                                bool digitalTwin, bool individual) const override {
    // The four variants share one function and differ in its last two arguments: the process id,
    // empty for none, and whether an email is sent. This one passes "" and false.
    return detail::CreateSignatureRequest(http_, s_.baseURL, ctx, req, enc, digitalTwin, individual, "", false);
  }
  Result<SignatureRequest> CreateSignatureRequestReturningTokenWithProcess(
      const Context& ctx, const SignatureRequest& req, const std::optional<EncryptionParams>& enc, bool digitalTwin,
      bool individual, const std::string& processID) const override {
    return detail::CreateSignatureRequest(http_, s_.baseURL, ctx, req, enc, digitalTwin, individual, processID, false);
  }
  Result<SignatureRequest> CreateSignatureRequestSendingEmail(const Context& ctx, const SignatureRequest& req,
                                                              const std::optional<EncryptionParams>& enc,
                                                              bool digitalTwin, bool individual) const override {
    // The variant with an email and without a process: "" and true.
    return detail::CreateSignatureRequest(http_, s_.baseURL, ctx, req, enc, digitalTwin, individual, "", true);
  }
  Result<SignatureRequest> CreateSignatureRequestSendingEmailWithProcess(
      const Context& ctx, const SignatureRequest& req, const std::optional<EncryptionParams>& enc, bool digitalTwin,
      bool individual, const std::string& processID) const override {
    return detail::CreateSignatureRequest(http_, s_.baseURL, ctx, req, enc, digitalTwin, individual, processID, true);
  }
  Result<SigningProcessResponse> CreateSigningProcess(const Context& ctx,
                                                      const CreateSigningProcessRequest& req) const override {
    return detail::CreateSigningProcess(http_, s_.baseURL, ctx, req);
  }
  Result<void> DeleteAllSignatureRequests(const Context& ctx, const std::string& fileID,
                                          const std::string& note) const override {
    return detail::DeleteAllSignatureRequests(http_, s_.baseURL, ctx, fileID, note);
  }
  Result<void> DeleteFileAccess(const Context& ctx, const std::string& fileID) const override {
    return detail::DeleteFileAccess(http_, s_.baseURL, ctx, fileID);
  }
  Result<void> DeleteSignatureRequests(const Context& ctx, const std::string& fileID, const std::string& signerUID,
                                       const std::string& note) const override {
    return detail::DeleteSignatureRequests(http_, s_.baseURL, ctx, fileID, signerUID, note);
  }
  // The unnamed string is part of the interface but has no effect here. The id comes before the
  // version, as the helper expects.
  Result<void> DispenseERx(const Context& ctx, const std::string&, const std::string& id, const std::string& version,
                           const std::optional<std::vector<Dispense>>& dispenses, bool force) const override {
    return detail::DispenseERx(http_, erxBases(), ctx, id, version, dispenses, force);
  }
  Result<ByteStreamPtr> DownloadEvidence(const Context& ctx, const std::string& identityID) const override {
    return detail::DownloadEvidence(http_, s_.baseURL, ctx, identityID);
  }
  Result<std::string> DownloadEvidencesBySignatureRequestURL(const Context&,
                                                             const DownloadEvidenceRequest&) const override {
    return fail("not implemented yet");
  }
  Result<void> EditSignatureRequest(const Context& ctx, const std::string& id, const IdentityData& data) const override {
    return detail::EditSignatureRequest(http_, s_.baseURL, ctx, id, data);
  }
  Result<FetchedDocument> FetchDocument(const Context& ctx, const std::string& documentURL) const override {
    // The URL is passed on as given, with no base URL in front.
    return detail::FetchDocument(http_, ctx, documentURL);
  }
  Result<std::vector<PublicKey>> FetchERxKeys(const Context& ctx, const std::string&) const override {
    return detail::FetchERxKeys(http_, erxBases(), ctx);
  }
  Result<std::vector<std::string>> FetchERxRootSigningCertificate(const Context& ctx) const override {
    return detail::FetchERxRootSigningCertificate(http_, erxBases(), ctx);
  }
  Result<PrescriptionDetail> FetchPrescriptionDetail(const Context& ctx, const std::string& id) const override {
    return detail::FetchPrescriptionDetail(http_, erxBases(), ctx, id);
  }
  Result<pdf::model::File> File(const Context& ctx, const std::string& fileID) const override {
    return detail::File(http_, s_.baseURL, ctx, fileID);
  }
  Result<std::vector<Comment>> GetComments(const Context& ctx, const std::string& id) const override {
    return detail::GetComments(http_, s_.baseURL, ctx, id);
  }
  Result<std::vector<Identity>> GetFileIdentities(const Context& ctx, const std::string& fileID) const override {
    return detail::GetFileIdentities(http_, s_.baseURL, ctx, fileID);
  }
  Result<Identity> GetIdentity(const Context& ctx, const std::string& id) const override {
    return detail::GetIdentity(http_, s_.baseURL, ctx, id);
  }
  Result<std::vector<Comment>> GetSRComments(const Context& ctx, const std::string& id) const override {
    return detail::GetSRComments(http_, s_.baseURL, ctx, id);
  }
  Result<SignatureRequestResponse> GetSignatureRequest(const Context& ctx, const std::string& id) const override {
    return detail::GetSignatureRequest(http_, s_.baseURL, ctx, id);
  }
  Result<SigningProcessResponse> GetSigningProcess(const Context& ctx, const std::string& id) const override {
    return detail::GetSigningProcess(http_, s_.baseURL, ctx, id);
  }
  Result<std::vector<SignatureRequestResponse>> ListSignatureRequests(const Context& ctx,
                                                                      const std::string& fileID) const override {
    return detail::ListSignatureRequests(http_, s_.baseURL, ctx, fileID);
  }
  Result<SigningProcessListResponse> ListSigningProcesses(const Context& ctx,
                                                          const ListSigningProcessParams& params) const override {
    return detail::ListSigningProcesses(http_, s_.baseURL, ctx, params);
  }
  Result<void> LockERx(const Context& ctx, const std::string& id, const std::string& version,
                       const std::string& reason) const override {
    // Locking and unlocking are one operation with a flag: false here, true in UnlockERx.
    return detail::LockERx(http_, erxBases(), ctx, id, version, reason, false);
  }
  Result<pdf::model::RegisterResponse> Register(const Context& ctx, const RegisterRequest& req) const override {
    return detail::Register(http_, s_.baseURL, ctx, req);
  }
  Result<void> Revoke(const Context& ctx, const pdf::model::File& file) const override {
    return detail::Revoke(http_, s_.baseURL, ctx, file);
  }
  Result<void> RevokeERx(const Context& ctx, const std::string&, const std::string& id, const std::string& version,
                         bool mainAPI) const override {
    return detail::RevokeERx(http_, erxBases(), ctx, id, version, mainAPI);
  }
  Result<void> SendReminder(const Context& ctx, const std::string& id, const std::string& message) const override {
    return detail::SendReminder(http_, s_.baseURL, ctx, id, message);
  }
  Result<bool> ShortenerExists(const Context& ctx, const std::string& archiveID) const override {
    return detail::ShortenerExists(http_, s_.baseURL, ctx, archiveID);
  }
  Result<CovidSignature> SignCovid(const Context& ctx, const std::string& apiKey, const std::string& hash,
                                   const std::string& certType, const std::string& certID) const override {
    return detail::SignCovid(http_, erxBases(), ctx, apiKey, hash, certType, certID);
  }
  Result<PrescriptionSignature> SignERx(const Context& ctx, const std::string&, const std::string& hash,
                                        const std::string& id) const override {
    return detail::SignERx(http_, erxBases(), ctx, hash, id);
  }
  Result<pdf::model::SolicitationResponse> Solicitation(const Context& ctx, const std::string& requestID) const override {
    return detail::Solicitation(http_, s_.baseURL, ctx, requestID);
  }
  Result<std::string> TryResolveShortenedURL(const Context& ctx, const std::string& url) const override {
    // Like FetchDocument, this works on the caller's URL and not on a path below baseURL.
    return detail::TryResolveShortenedURL(http_, ctx, url);
  }
  Result<void> UnlockERx(const Context& ctx, const std::string& id, const std::string& version,
                         const std::string& reason) const override {
    return detail::LockERx(http_, erxBases(), ctx, id, version, reason, true);
  }
  Result<Identity> VerifyIdentity(const Context& ctx, const Identity& identity) const override {
    return detail::VerifyIdentity(http_, s_.baseURL, ctx, identity);
  }

  // The reference is valid only while this client exists.
  const Settings& settings() const { return s_; }

 private:
  // Built anew for each call from three strings in the order main, zuv, destination; a swap would
  // compile and send requests to the wrong host. The destination is empty unless UsingAuthMethod
  // made this client.
  detail::ERxBases erxBases() const { return {s_.baseURL, s_.zuvBaseURL, s_.destinationURL}; }

  // GET with a refreshed trace context, decoded as T.
  template <typename T>
  Result<T> getJSON(const Context& ctx, std::string url) const {
    // This is the one refresh for the request, and getJSONWith adds none. A caller that has
    // already refreshed its context calls getJSONWith directly, as User does.
    auto rctx = UpdateTraceContext(ctx);
    if (!rctx) return fail(rctx.error());
    return getJSONWith<T>(*rctx, std::move(url));
  }
  // GET with the given (already refreshed) context.
  template <typename T>
  Result<T> getJSONWith(const Context& rctx, std::string url) const {
    // Statuses are mapped before decoding, so an error reply isn't parsed as a T.
    auto resp = Send(http_.client, rctx, "GET", std::move(url), std::nullopt, true);
    if (!resp) return fail(resp.error());
    return json::Unmarshal<T>(resp->body);
  }

  // Exchanges the caller's token for an access token at the identity server. The elements override
  // the client's settings, and whatever is still empty falls back to the tenant. With "type=JWT"
  // and "tenant=acme" and no settings, the token type is "jwt" and both issuer and client id are
  // "acme".
  Result<std::string> handleTokenExchange(const Context& ctx, const std::vector<std::string>& elems,
                                          const std::string& token) const {
    std::map<std::string, std::string> kv;
    for (const auto& e : elems) {
      auto parts = splitAll(e, '=');
      // Exactly one "=" is allowed, so a value that contains one is refused: "client_secret=ab="
      // splits into three parts.
      if (parts.size() != 2) return fail("invalid token-exchange");
      // A repeated key keeps its last value, and a key that isn't read below is ignored.
      kv[parts[0]] = parts[1];
    }
    tokenExchangeParams p;
    if (auto it = kv.find("type"); it != kv.end()) {
      auto t = tokenTypeFromString(it->second);
      if (!t) return fail(t.error());
      p.tokenType = *t;
    } else {
      p.tokenType = "jwt";
    }
    // The fallback applies only when the key is absent. "provider=" counts as present and gives an
    // empty value, which then falls back to the tenant and not to the configured issuer.
    auto pick = [&](const char* key, const std::string& fallback) {
      auto it = kv.find(key);
      return it != kv.end() ? it->second : fallback;
    };
    // Must be settled first, because the fields after it fall back to it.
    p.tenant = pick("tenant", s_.tenant);
    p.issuer = pick("provider", s_.defaultTokenIssuer);
    if (p.issuer.empty()) p.issuer = p.tenant;
    p.clientID = pick("client_id", s_.clientID);
    if (p.clientID.empty()) p.clientID = p.tenant;
    p.clientSecret = pick("client_secret", s_.clientSecret);
    if (p.clientSecret.empty()) p.clientSecret = p.tenant;

    // The subject token is the caller's token without its "Bearer " prefix, which Login has
    // removed. The token type completes the URN, so "jwt" ends it in "token-type:jwt".
    std::map<std::string, std::string> form = {
        {"client_id", p.clientID},
        {"client_secret", p.clientSecret},
        {"grant_type", "urn:ietf:params:oauth:grant-type:token-exchange"},
        {"requested_token_type", "urn:ietf:params:oauth:token-type:access_token"},
        {"scope", "openid email profile"},
        {"subject_issuer", p.issuer},
        {"subject_token", token},
        {"subject_token_type", "urn:ietf:params:oauth:token-type:" + p.tokenType},
    };
    net::Request req;
    req.ctx = ctx;  // the trace context is not refreshed for the token exchange
    req.method = "POST";
    // The tenant also serves as the realm in the path, so it decides which realm handles the
    // exchange.
    req.url = fmt::format("{}/realms/{}/protocol/openid-connect/token", s_.keycloakURL, p.tenant);
    if (auto u = net::ParseURL(req.url); !u) return fail(u.error());
    req.body = net::EncodeQuery(form);
    req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    req.headers.Set("Accept", "application/json");
    // The secret and the token are replaced in a copy, so the form that was already encoded into
    // the body stays intact. The check avoids copying and encoding when debug logging is off.
    if (LogEnabled(Level::Debug)) {
      auto redacted = form;
      redacted["client_secret"] = "[redacted]";
      redacted["subject_token"] = "[redacted]";
      Log(Level::Debug, ctx, "Sending token-exchange request", {{"body", net::EncodeQuery(redacted)}});
    }
    // Sent without the configured credential; the form carries what the identity server needs.
    auto resp = http_.noAuthClient.Do(req);
    if (!resp) return fail(resp.error());
    // Only 200 counts as success, so other 2xx statuses end in the error below.
    if (resp->status == 200) {
      auto r = json::Unmarshal<tokenExchangeResponse>(resp->body);
      if (!r) return fail(r.error());
      // A 200 reply without a usable token must fail here; otherwise the result would be a bare
      // "Bearer " that fails only on a later request.
      if (r->AccessToken.empty()) return fail("missing access_token in response");
      Log(Level::Info, ctx, "Successfully exchanged token");
      // The prefix is added back, so the result can be used directly as the auth value of a new
      // client.
      return "Bearer " + r->AccessToken;
    }
    // The body goes to the log only; the returned error carries just the status.
    Log(Level::Error, ctx, "Unexpected status code", {{"status", resp->status}, {"body", resp->body}});
    return fail(fmt::format("unexpected status code: {}", resp->status));
  }

  Settings s_;
  detail::PlatformHTTP http_;
};

}  // namespace

// Makes no login and no check of the parameters; a malformed URL shows up as an error of the first
// call that uses it.
ClientPtr NewClient(const config::LoginParams& p) {
  platform::transport::OverWriteUserAgent(DefaultUserAgent());
  // The credential scope covers the three configured hosts, while the identity server's URL is
  // passed a second time as the address for the password grant.
  auto http = detail::NewPlatformHTTP({p.ApiURL, p.ZUVApiURL, p.IdentityServerURL}, p.IdentityServerURL, p.AuthValue,
                                      p.Timeout);
  defaultClient::Settings s{.baseURL = p.ApiURL,
                            .zuvBaseURL = p.ZUVApiURL,
                            .destinationURL = "",
                            .timeout = p.Timeout,
                            .tenant = p.Tenant,
                            .defaultTokenIssuer = p.Issuer,
                            .clientID = p.ClientID,
                            .clientSecret = p.ClientSecret,
                            .keycloakURL = p.IdentityServerURL};
  // Held by a shared pointer because UsingAuthMethod and WithAuthToken also hand out shared
  // clients with lifetimes of their own.
  return std::make_shared<defaultClient>(std::move(s), std::move(http));
}

// Logs in with a first client and returns a second one that carries the resulting value. With
// "api-key" parameters of two parts and the value "Bearer abc", the returned client is built with
// "abc".
Result<ClientPtr> LoginAndCreateClient(const Context& ctx, const config::LoginParams& p) {
  auto c = NewClient(p);
  // Without auth parameters there is nothing to convert, so the client keeps AuthValue exactly as
  // given.
  if (p.AuthParams.empty()) return c;
  auto value = c->Login(ctx, p.AuthParams, p.AuthValue);
  if (!value) {
    Log(Level::Warn, ctx, "failed to login user", {{"error", value.error()}});
    return fail(value.error());
  }
  // The first client is dropped here; its transports still hold the original value, so it can't
  // stand in for the new one.
  return c->WithAuthToken(*value);
}

}  // namespace tess::cli::api
