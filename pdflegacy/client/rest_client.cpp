/*
 * Builds and sends the two requests of the legacy REST client, one for the write lock and one that
 * resolves a link. Both go through one shared header transport, which adds the trace, the user
 * agent and, for platform addresses, the authorization. The lock request follows redirects, while
 * the link request gets them back unfollowed, because the answer it needs is in the redirect
 * itself.
 */
#include "pdflegacy/client/rest_client.hpp"

#include <fmt/format.h>

#include "net/credentials.hpp"
#include "net/url.hpp"
#include "net/url.hpp"
#include "pdflegacy/client/errors.hpp"
#include "servicekit/tracing.hpp"

namespace tess::pdflegacy::client {


namespace tracing = servicekit::tracing::legacy;

std::string LegacyUserAgent(std::string_view version) {
  return fmt::format("tessellarium-wasm/{}", version.empty() ? std::string_view("unknown") : version);
}

namespace {

// The legacy module's build version text; empty in this system.
constexpr std::string_view kModuleVersion = "";

std::shared_ptr<const net::Transport> addHeaderTransport(std::string authHeader, net::CredentialScope scope,
                                                          std::shared_ptr<const net::Transport> next) {
  return net::NewHeaderTransport(
      [authHeader = std::move(authHeader), scope = std::move(scope)](net::Request& req) -> Result<void> {
        tracing::InjectTracingHeaders(req.ctx, req.headers);
        req.headers.Set("User-Agent", LegacyUserAgent(kModuleVersion));
        // An Authorization header already on the request wins. The request's own URL is checked,
        // so a link to a foreign host goes out without the credential.
        if (req.headers.Get("Authorization").empty() && !authHeader.empty() &&
            (scope.Allows(req.url) || net::IsPlatformStorageURL(req.url)))
          req.headers.Set("Authorization", authHeader);
        return {};
      },
      std::move(next));
}

class defaultClient final : public Client {
 public:
  defaultClient(std::string baseURL, net::Client client, net::Client noRedirectClient)
      : baseURL_(std::move(baseURL)), client_(std::move(client)), noRedirectClient_(std::move(noRedirectClient)) {}

  Result<AcquireLockResponse> AcquireDocumentLock(const Context& ctx, const std::string& storageID) const override {
    // An id that cannot stand as one path segment fails here, before anything is sent.
    auto id = net::PathSegment(storageID, "storage id");
    if (!id) return fail(id.error());
    net::Request req;
    req.ctx = ctx;
    req.method = "POST";
    req.url = fmt::format("{}/lock/storage/{}/write", baseURL_, *id);
    auto resp = client_.Do(req);
    if (!resp) return fail(resp.error());
    if (auto e = statusCodeToError(ctx, *resp)) return fail(*e);
    return json::Unmarshal<AcquireLockResponse>(resp->body);
  }

  Result<std::string> TryResolveShortenedURL(const Context& ctx, const std::string& link) const override {
    auto rctx = tracing::UpdateTraceContext(ctx);
    if (!rctx) return fail(rctx.error());
    if (auto u = net::ParseURL(link); !u) return fail(u.error());
    net::Request req;
    req.ctx = *rctx;
    req.url = link;
    auto resp = noRedirectClient_.Do(req);
    if (!resp) return fail(resp.error());
    const std::string location = resp->headers.Get("Location");
    // Without a redirect, a 200 or even a 403 returns the link as given; a 404 or 503 goes on to
    // become an error.
    if (location.empty() && resp->status < 500 && resp->status != 404) return link;
    if (auto e = statusCodeToError(*rctx, *resp)) return fail(*e);
    auto target = net::URL::Parse(location);
    if (!target) return fail(target.error());
    auto query = net::ParseQuery(target->RawQuery);
    auto it = query.values.find("file");
    // "/view?file=X" gives X; a missing or empty "file" gives the link back.
    if (it != query.values.end() && !it->second.empty() && !it->second.front().empty()) return it->second.front();
    return link;
  }

  std::string GetApiBase() const override { return baseURL_; }

 private:
  std::string baseURL_;
  net::Client client_;
  net::Client noRedirectClient_;
};

}  // namespace

ClientPtr NewClient(std::string baseURL, std::string authValue, ClientOptions opts) {
  // The scope takes its copy of the base URL here, before the last line moves the string away.
  auto transport = addHeaderTransport(std::move(authValue), net::CredentialScope({baseURL}), opts.transport);
  net::Client follow(transport, {.timeout = opts.timeout, .followRedirects = true, .maxRedirects = 10});
  net::Client noFollow(transport, {.timeout = opts.timeout, .followRedirects = false, .maxRedirects = 0});
  return std::make_shared<defaultClient>(std::move(baseURL), std::move(follow), std::move(noFollow));
}

}  // namespace tess::pdflegacy::client
