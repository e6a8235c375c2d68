/*
 * Talks to the one-shot service over HTTP in a fixed order: derive a trace context, check and
 * build the request, let the identity provider add its authorization header, send, then judge the
 * status. Only 200 is success; another 2xx status is treated as an error. Creating and reading a
 * process share one send step and one reader for problem replies, while the evidence download
 * opens a stream of its own. The client keeps no state between calls.
 */
#include "cli/api/oneshot/client.hpp"

#include <fmt/format.h>

#include "net/url.hpp"
#include "platform/transport/support.hpp"

namespace tess::cli::api::oneshot {

using namespace platform::transport;

// Serves as an identity to compare with Is(), so a caller can tell missing evidence from other
// failures without matching text.
const Err ErrEvidenceNotFound = Err::marker("evidence not found");

namespace {

class oneshotClient final : public Client {
 public:
  oneshotClient(std::string baseURL, net::Client httpClient,
                std::shared_ptr<const pdf::authentication::Client> idp)
      : baseURL_(std::move(baseURL)), http_(std::move(httpClient)), idp_(std::move(idp)) {}

  Result<CreateProcessResponse> CreateProcess(const Context& ctx, const CreateProcessRequest& req) const override {
    Log(Level::Debug, ctx, "CreateProcess Attempt to CreateProcess for");
    auto rctx = UpdateTraceContext(ctx);
    if (!rctx) return fail(rctx.error());
    std::string body;
    try {
      // An exception from the JSON writer ends here as a failed Result, so callers need no try
      // block of their own.
      body = json::Marshal(json::ToJson(req));
    } catch (const std::exception& e) {
      return fail(fmt::format("unmarshalling createProcessRequest: {}", e.what()));
    }
    net::Request hreq;
    hreq.ctx = *rctx;
    hreq.method = "POST";
    hreq.url = baseURL_ + "/process?name=qes-ident-oneshot-zozoze";
    hreq.body = std::move(body);
    hreq.headers.Set("Content-Type", "application/json");
    // The language is also part of the JSON body; the header is left out when it is empty.
    if (!req.AcceptLanguage.empty()) hreq.headers.Set("Accept-Language", req.AcceptLanguage);
    auto resp = send(*rctx, std::move(hreq), "CreateProcess Attempt to sent http request");
    if (!resp) return fail(resp.error());
    Log(Level::Info, *rctx, "CreateProcess got http response", {{"response_status_code", resp->status}});
    if (resp->status == 200) {
      if (resp->body.empty()) return fail("empty response when CreateProcess");
      return json::Unmarshal<CreateProcessResponse>(resp->body);
    }
    return fail(problem(*rctx, resp->body));
  }

  // The id becomes one escaped path segment, so "a/../b" is sent as "a%2F..%2Fb" and cannot climb
  // out of "/process/". An id that PathSegment refuses ends the call before any request.
  Result<OneShotProcess> GetProcess(const Context& ctx, const std::string& processID) const override {
    Log(Level::Debug, ctx, "GetProcess Attempt to GetProcess for");
    auto rctx = UpdateTraceContext(ctx);
    if (!rctx) return fail(rctx.error());
    auto id = net::PathSegment(processID, "process id");
    if (!id) return fail(id.error());
    net::Request hreq;
    hreq.ctx = *rctx;
    hreq.url = baseURL_ + "/process/" + *id;
    auto resp = send(*rctx, std::move(hreq), "GetProcess Attempt to sent http request");
    if (!resp) return fail(resp.error());
    Log(Level::Info, *rctx, "GetProcess got http response status", {{"response_status_code", resp->status}});
    if (resp->status == 200) {
      if (resp->body.empty()) return fail("empty response when GetProcess");
      return json::Unmarshal<OneShotProcess>(resp->body);
    }
    // An empty body has no problem to parse, so the status line is reported instead of a bare JSON
    // error.
    if (resp->body.empty()) return fail(fmt::format("GetProcess error response, Status: {}", resp->StatusLine()));
    return fail(problem(*rctx, resp->body));
  }

  Result<ByteStreamPtr> DownloadEvidences(const Context& ctx, const std::string& evidencePath) const override {
    Log(Level::Debug, ctx, "oneshotClient DownloadEvidences attempt");
    auto rctx = UpdateTraceContext(ctx);
    if (!rctx) return fail(rctx.error());
    // Only a path below the base URL: "//host", "@host" or an absolute URL would change the host.
    if (evidencePath.size() < 1 || evidencePath[0] != '/' || (evidencePath.size() > 1 && evidencePath[1] == '/') ||
        evidencePath.find('\\') != std::string::npos)
      return fail("invalid evidence path: it must be a path that begins with a single \"/\"");
    net::Request hreq;
    hreq.ctx = *rctx;
    hreq.url = fmt::format("{}{}", baseURL_, evidencePath);
    // The joined URL is parsed before the identity provider is involved, so a malformed path fails
    // without a token being requested.
    if (auto u = net::ParseURL(hreq.url); !u) return fail(u.error());
    auto withAuth = idp_->AddKeycloakHTTPHeader(*rctx, std::move(hreq));
    if (!withAuth) return fail(withAuth.error());
    Log(Level::Debug, *rctx, "DownloadEvidences Attempt to sent http request");
    // Only a 200 is wanted as an open stream; the other statuses need no more than the head.
    auto opened = detail::OpenReply(http_, std::move(*withAuth), [](const net::Response& head) {
      return head.status == 200;
    });
    if (!opened) return fail(opened.error());
    const int status = opened->head.status;
    if (status == 200) {
      Log(Level::Info, *rctx, "DownloadEvidences got http response status", {{"response_status_code", status}});
      // When there is no open stream, the content is already in the head, so it is wrapped to give
      // the caller a stream either way.
      if (!opened->body) return StringStream(std::move(opened->head.body));
      return std::move(opened->body);
    }
    Log(Level::Error, *rctx, "DownloadEvidences got http response status", {{"response_status_code", status}});
    if (status == 404) return fail(ErrEvidenceNotFound);
    return fail(fmt::format("DownloadEvidences error response, Status: {}", opened->head.StatusLine()));
  }

 private:
  // Moves the request through the identity provider, which returns it with its header added, and
  // then sends it. A failure to get the token ends the call before the service is contacted. The
  // status is left to the caller.
  Result<net::Response> send(const Context& rctx, net::Request req, std::string_view sendingLine) const {
    auto withAuth = idp_->AddKeycloakHTTPHeader(rctx, std::move(req));
    if (!withAuth) return fail(withAuth.error());
    Log(Level::Debug, rctx, sendingLine);
    return http_.Do(std::move(*withAuth));
  }

  // The problem reply: logged with its detail, returned as "type - title".
  static Err problem(const Context& rctx, const std::string& body) {
    // A body that is not the expected JSON, such as a proxy's HTML page, yields the reader's own
    // error. The detail goes to the log only and is not part of the returned error.
    auto e = json::Unmarshal<ErrorResponse>(body);
    if (!e) return e.error();
    Log(Level::Error, rctx, fmt::format("{} - {} - {}", e->Type, e->Title, e->Detail));
    return Err::text(fmt::format("{} - {}", e->Type, e->Title));
  }

  // Joined by plain concatenation with paths that start with "/", so it is given without a
  // trailing slash.
  std::string baseURL_;
  net::Client http_;
  std::shared_ptr<const pdf::authentication::Client> idp_;
};

}  // namespace

// The identity provider must not be null: every call dereferences it, even when no token is
// needed.
std::shared_ptr<const Client> NewClient(std::string baseURL, net::Client httpClient,
                                        std::shared_ptr<const pdf::authentication::Client> identityProvider) {
  return std::make_shared<oneshotClient>(std::move(baseURL), std::move(httpClient), std::move(identityProvider));
}

}  // namespace tess::cli::api::oneshot
