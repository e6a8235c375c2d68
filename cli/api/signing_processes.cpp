// The signing-process calls (create, list, read, cancel), identity verification and its
// evidence, and the QES readiness check of a phone number.
#include <fmt/format.h>

#include "cli/api/client.hpp"
#include "cli/api/signing_processes.hpp"
#include "net/url.hpp"
#include "platform/transport/support.hpp"

namespace tess::cli::api::detail {

using namespace platform::transport;

// Failures of the call and of the decoding both come back as the error of the Result, so a value
// means the reply was received and decoded.
Result<SigningProcessResponse> CreateSigningProcess(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                                    const CreateSigningProcessRequest& req) {
  auto resp = Call(h.client, ctx, "POST", fmt::format("{}/signing-processes", base),
                   EncodeBody(json::ToJson(req), true));
  if (!resp) return fail(resp.error());
  return json::Unmarshal<SigningProcessResponse>(resp->body);
}

// Collects only the options that are set. Page 2, Size 50 and Direction "desc" leave page=2,
// size=50 and sort=desc in the map; default options leave it empty, and the caller then adds no
// "?".
std::string SigningProcessQuery(const ListSigningProcessParams& p) {
  std::map<std::string, std::string> q;
  // Negative numbers are dropped like zero, without an error.
  if (p.Page > 0) q["page"] = std::to_string(p.Page);
  if (p.Size > 0) q["size"] = std::to_string(p.Size);
  if (p.IncludeEmpty) q["include_empty"] = "true";
  if (!p.Sort.empty()) {
    const auto& aliases = SortKeyAliases();
    auto it = aliases.find(p.Sort);
    // A key with no alias is passed on as the caller wrote it, so an unknown sort key is not
    // refused here.
    q["by"] = it != aliases.end() ? it->second : p.Sort;
  }
  // Sent even when Sort is empty; the two options do not depend on each other.
  if (!p.Direction.empty()) q["sort"] = p.Direction;
  return net::EncodeQuery(q);
}

Result<SigningProcessListResponse> ListSigningProcesses(const PlatformHTTP& h, std::string_view base,
                                                        const Context& ctx, const ListSigningProcessParams& params) {
  std::string url = fmt::format("{}/signing-processes", base);
  if (auto q = SigningProcessQuery(params); !q.empty()) url += "?" + q;
  auto resp = Call(h.client, ctx, "GET", std::move(url), std::nullopt);
  if (!resp) return fail(resp.error());
  auto list = json::Unmarshal<SigningProcessListResponse>(resp->body);
  // This test has to come before the loop, which reaches into the decoded value.
  if (!list) return fail(list.error());
  // A listing never carries nested requests, whatever the platform sends.
  for (auto& p : list->Content) p.SignatureRequests.clear();
  return list;
}

Result<SigningProcessResponse> GetSigningProcess(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                                 const std::string& signingProcessID) {
  // Runs before the call, so a refused id costs no request. An empty id would otherwise give
  // ".../signing-processes/", which names no single process.
  auto id = net::PathSegment(signingProcessID, "signing process id");
  if (!id) return fail(id.error());
  auto resp = Call(h.client, ctx, "GET", fmt::format("{}/signing-processes/{}", base, *id), std::nullopt);
  if (!resp) return fail(resp.error());
  return json::Unmarshal<SigningProcessResponse>(resp->body);
}

// The reply body is not read, so success says only that the call passed. Use GetSigningProcess to
// learn the resulting status and counts.
Result<void> CancelSigningProcess(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                  const std::string& signingProcessID, const std::string& note) {
  auto id = net::PathSegment(signingProcessID, "signing process id");
  if (!id) return fail(id.error());
  auto resp = Call(h.client, ctx, "POST", fmt::format("{}/signing-processes/{}/cancel", base, *id),
                   EncodeBody(json::ToJson(CancelSigningProcessRequest{note}), false));
  if (!resp) return fail(resp.error());
  return {};
}

Result<Identity> VerifyIdentity(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                const Identity& identity) {
  auto resp = Call(h.client, ctx, "POST", fmt::format("{}/user/identity/verify?other-user=true", base),
                   EncodeBody(json::ToJson(identity), false));
  if (!resp) return fail(resp.error());
  // Parsed to a JSON value first, because Unmarshal would start from a fresh Identity and lose the
  // sent members. If GivenName "Ann" was sent and the reply holds only a status, the result has
  // the new status and still "Ann".
  auto j = json::ParseText(resp->body);
  if (!j) return fail(j.error());
  // The reply is decoded over a copy of what was sent: members it lacks keep the sent values.
  Identity out = identity;
  if (auto r = json::FromJson(*j, out); !r) return fail(r.error());
  return out;
}

// Unlike VerifyIdentity, this decodes into a new Identity: a member missing from the reply is
// empty in the result.
Result<Identity> GetIdentity(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                             const std::string& identityID) {
  auto id = net::PathSegment(identityID, "identity id");
  if (!id) return fail(id.error());
  auto resp =
      Call(h.client, ctx, "GET", fmt::format("{}/user/identity/{}?simplified-status=true", base, *id), std::nullopt);
  if (!resp) return fail(resp.error());
  return json::Unmarshal<Identity>(resp->body);
}

// Builds the request itself and goes through OpenReply rather than Call, so that the archive can
// be read while it arrives. The caller owns the returned stream, and a transfer failure after the
// head shows up in its Read, not here.
Result<ByteStreamPtr> DownloadEvidence(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                       const std::string& identityID) {
  auto id = net::PathSegment(identityID, "identity id");
  if (!id) return fail(id.error());
  auto rctx = UpdateTraceContext(ctx);
  if (!rctx) return fail(rctx.error());
  net::Request req;
  req.ctx = *rctx;
  req.url = fmt::format("{}/user/identity/{}/evidence", base, *id);
  // Only the check matters, the parsed URL is dropped: a malformed base fails here, before
  // OpenReply starts a thread.
  if (auto u = net::ParseURL(req.url); !u) return fail(u.error());
  // Copied because req is moved into OpenReply, while the status check below still needs the URL.
  const std::string url = req.url;
  // Only a passing reply is streamed; an error reply is read whole for its message.
  auto opened = OpenReply(h.client, std::move(req), [](const net::Response& head) {
    return head.status < 400 && !(net::IsRedirectStatus(head.status) && head.headers.Has("Location"));
  });
  if (!opened) return fail(opened.error());
  // For a status of 400 or more the lambda declined streaming, so head holds the full body by now.
  // Should a streamed reply be turned into an error here, destroying `opened` closes its stream.
  if (auto e = StatusCodeToError(*rctx, opened->head, url)) return fail(*e);
  // No stream means the body was read whole, as for a redirect status with a Location. Wrapping it
  // gives the caller one interface for both cases.
  if (!opened->body) return StringStream(std::move(opened->head.body));
  return std::move(opened->body);
}

// Sends through the client directly instead of Call, because it needs the bare status to tell 200
// from the rest.
Result<StatusForSigningResponses> CheckQES(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                           const CheckQESRequest& qes) {
  auto rctx = UpdateTraceContext(ctx);
  if (!rctx) return fail(rctx.error());
  net::Request req;
  req.ctx = *rctx;
  req.method = "POST";
  req.url = fmt::format("{}/user/identity/signing-status", base);
  if (auto u = net::ParseURL(req.url); !u) return fail(u.error());
  req.body = EncodeBody(json::ToJson(qes), true);
  req.headers.Set("Content-Type", "application/json");
  // Takes nothing but the request, so the context has to be in req before this point.
  InjectTracingHeaders(req);
  auto resp = h.client.Do(req);
  if (!resp) return fail(resp.error());
  // Only 200 is an answer; any other status carries the platform's message as the whole error.
  if (resp->status == 200) return json::Unmarshal<StatusForSigningResponses>(resp->body);
  // Reached by other 2xx statuses too, such as 204. If the body cannot be decoded, the caller gets
  // the decoding error instead of a message.
  auto problem = json::Unmarshal<pdf::model::ErrorRepresentation>(resp->body);
  if (!problem) return fail(problem.error());
  return fail(problem->Message);
}

}  // namespace tess::cli::api::detail
