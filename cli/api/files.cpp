// The file, registration and claim calls, the download of stored documents and the short-link
// calls of the platform API client.
#include <fmt/format.h>

#include <cctype>
#include <map>

#include "cli/api/files.hpp"
#include "net/destination.hpp"
#include "net/url.hpp"
#include "platform/transport/support.hpp"

namespace tess::cli::api::detail {

using namespace platform::transport;

namespace {

// Encodes the records as one top-level JSON array, even when there is just one.
template <typename T>
std::string arrayBody(const std::vector<T>& records) {
  return EncodeBody(json::ToJson(records), true);
}

// The shared path of the plain reads: send a GET without a body, pass on a transport error, decode
// the rest as T. A body that does not fit T is returned as an error as well.
template <typename T>
Result<T> getJSON(const PlatformHTTP& h, const Context& ctx, std::string url, const net::Headers& extra = {}) {
  auto resp = Call(h.client, ctx, "GET", std::move(url), std::nullopt, extra);
  if (!resp) return fail(resp.error());
  return json::Unmarshal<T>(resp->body);
}

// The counterpart for calls whose reply body is of no interest; only the error, if there is one,
// reaches the caller.
Result<void> send(const PlatformHTTP& h, const Context& ctx, std::string method, std::string url,
                  std::optional<std::string> body) {
  auto resp = Call(h.client, ctx, std::move(method), std::move(url), body);
  if (!resp) return fail(resp.error());
  return {};
}

// A header name in the canonical form of HTTP header names: each hyphen-separated word
// capitalised. Names holding characters that are not token characters stay as they are.
std::string canonicalHeaderKey(std::string_view name) {
  // The parameter is unsigned because std::isalnum is undefined for negative values, which a plain
  // char above 127 can have.
  auto tokenChar = [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  };
  // One bad character keeps the whole name as it came; nothing is partly rewritten.
  for (unsigned char c : name)
    if (!tokenChar(c)) return std::string(name);
  std::string out(name);
  // Starts true for the first letter and becomes true again after each hyphen: "tslm-FILE-name"
  // turns into "Tslm-File-Name".
  bool upper = true;
  for (char& c : out) {
    c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

Result<pdf::model::File> File(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                              const std::string& fileID) {
  auto id = net::PathSegment(fileID, "file id");
  if (!id) return fail(id.error());
  return getJSON<pdf::model::File>(h, ctx, fmt::format("{}/file/{}", base, *id));
}

// Unlike the plain reads, this one updates the trace context itself, so that its closing log entry
// carries the same context as the request.
Result<std::vector<Identity>> GetFileIdentities(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                                const std::string& fileID) {
  Log(Level::Debug, ctx, "Attempt to get file identities for file", {{"file_id", fileID}});
  auto id = net::PathSegment(fileID, "file id");
  if (!id) return fail(id.error());
  auto rctx = UpdateTraceContext(ctx);
  if (!rctx) return fail(rctx.error());
  auto resp = Send(h.client, *rctx, "GET", fmt::format("{}/file/{}/signature/identity", base, *id), std::nullopt, true);
  if (!resp) return fail(resp.error());
  auto ids = json::Unmarshal<std::vector<Identity>>(resp->body);
  // Checked before the log entry below, which reads the size of the decoded list.
  if (!ids) return fail(ids.error());
  Log(Level::Debug, *rctx, "Successfully got evidences for file",
      {{"evidences_count", static_cast<std::int64_t>(ids->size())}, {"file_id", fileID}});
  return ids;
}

// Many records go out in a single request, so there is one result for the whole batch.
Result<void> CreateFile(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                        const std::vector<CreateFileParams>& params) {
  return send(h, ctx, "POST", fmt::format("{}/file", base), arrayBody(params));
}

std::string RegisterQuery(const RegisterRequest& req) {
  // The sorted map gives the query its fixed key order, whatever the order of the assignments
  // here. A request with only Scope "s" set yields digital_twin=false&scope=s.
  std::map<std::string, std::string> q;
  // The member is called DigitalArchive, but the wire name is "digital_twin", and false is written
  // out too.
  q["digital_twin"] = req.DigitalArchive ? "true" : "false";
  if (!req.Jurisdiction.empty()) q["jurisdiction"] = req.Jurisdiction;
  if (!req.LegalWeight.empty()) q["legal_weight"] = req.LegalWeight;
  if (!req.Note.empty()) q["note"] = req.Note;
  if (req.Retrospective) q["retrospective"] = "true";
  q["scope"] = req.Scope;
  if (!req.SignatureType.empty()) q["signature_type"] = req.SignatureType;
  return net::EncodeQuery(q);
}

Result<pdf::model::RegisterResponse> Register(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                              const RegisterRequest& req) {
  // The file record is the body; the remaining values of the request travel in the query.
  auto resp = Call(h.client, ctx, "POST", fmt::format("{}/file/register?{}", base, RegisterQuery(req)),
                   EncodeBody(json::ToJson(req.File), true));
  if (!resp) return fail(resp.error());
  // An empty reply is a success without a request id: there is nothing to poll.
  if (resp->body.empty()) return pdf::model::RegisterResponse{};
  return json::Unmarshal<pdf::model::RegisterResponse>(resp->body);
}

Result<void> Revoke(const PlatformHTTP& h, std::string_view base, const Context& ctx, const pdf::model::File& file) {
  // The endpoint is given a list, so the single file is wrapped in an array of one.
  return send(h, ctx, "PUT", fmt::format("{}/file/revoke", base), arrayBody(std::vector<pdf::model::File>{file}));
}

// Asks for the state of an earlier registration. The id is a query value here, so EncodeQuery
// escapes it instead of PathSegment.
Result<pdf::model::SolicitationResponse> Solicitation(const PlatformHTTP& h, std::string_view base,
                                                      const Context& ctx, const std::string& requestID) {
  return getJSON<pdf::model::SolicitationResponse>(
      h, ctx, fmt::format("{}/file/register/status?{}", base, net::EncodeQuery({{"request_id", requestID}})));
}

Result<void> DeleteFileAccess(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                              const std::string& fileID) {
  auto id = net::PathSegment(fileID, "file id");
  if (!id) return fail(id.error());
  return send(h, ctx, "DELETE", fmt::format("{}/file/{}/access", base, *id), std::nullopt);
}

Result<Claim> GetClaim(const PlatformHTTP& h, std::string_view base, const Context& ctx, const std::string& claimID) {
  auto id = net::PathSegment(claimID, "claim id");
  if (!id) return fail(id.error());
  return getJSON<Claim>(h, ctx, fmt::format("{}/claim/{}", base, *id), {{"Content-Type", "application/json"}});
}

Result<std::vector<ClaimMetadata>> GetClaimMetadata(const PlatformHTTP& h, std::string_view base, const Context& ctx) {
  return getJSON<std::vector<ClaimMetadata>>(h, ctx, fmt::format("{}/claim", base),
                                             {{"Content-Type", "application/json"}});
}

// Checks the status itself, since it calls the client directly and needs the reply headers as well
// as the body.
Result<Client::FetchedDocument> FetchDocument(const PlatformHTTP& h, const Context& ctx, const std::string& url) {
  // The URL is redacted for the log, as a document link can carry secrets in its fragment.
  Log(Level::Info, ctx, "Fetching document from storage", {{"url", net::RedactURL(url)}});
  auto rctx = UpdateTraceContext(ctx);
  if (!rctx) {
    Log(Level::Error, ctx, "Could not update trace context", {{"error", rctx.error()}});
    return fail(rctx.error());
  }
  if (auto u = net::ParseURL(url); !u) {
    Log(Level::Error, *rctx, "Could not construct HTTP request", {{"error", u.error()}});
    return fail(u.error());
  }
  net::Request req;
  req.ctx = *rctx;
  req.url = url;
  // The client without authorization is used because the URL may point to a storage host outside
  // the platform, which must not receive the platform's credentials.
  auto resp = h.noAuthClient.Do(req);
  if (!resp) {
    Log(Level::Error, *rctx, "Could not send HTTP request using the no no-auth client", {{"error", resp.error()}});
    return fail(resp.error());
  }
  if (auto e = StatusCodeToError(*rctx, *resp, req.url)) return fail(*e);
  Client::FetchedDocument out;
  out.bytes = std::move(resp->body);
  // Header names can arrive in any letter case, so they are brought to one form before the prefix
  // test. "TSLM-File-Name" becomes "Tslm-File-Name" and is stored under "file-name".
  for (const auto& [name, value] : resp->headers.All()) {
    const std::string canonical = canonicalHeaderKey(name);
    // The prefix has five characters; a header named exactly "Tslm-" would leave an empty key and
    // is skipped.
    if (canonical.size() <= 5 || !canonical.starts_with("Tslm-")) continue;
    // try_emplace keeps an existing entry, so a repeated header does not replace the first value.
    out.metadata.try_emplace(lower(std::string_view(canonical).substr(5)), value);
  }
  return out;
}

Result<std::string> TryResolveShortenedURL(const PlatformHTTP& h, const Context& ctx, const std::string& url) {
  auto rctx = UpdateTraceContext(ctx);
  if (!rctx) return fail(rctx.error());
  if (auto u = net::ParseURL(url); !u) return fail(u.error());
  net::Request req;
  req.ctx = *rctx;
  req.method = "GET";
  req.url = url;
  // The link is a caller's: it connects only where the caller may make this machine connect.
  req.connectPolicy = net::RequestURLPolicy(*rctx, h.platform, url);
  // Redirects are not followed, because the answer sought is the Location header itself. The
  // request is moved away here, so the code below uses url and not req.url.
  auto resp = h.noRedirectClient.Do(std::move(req));
  if (!resp) return fail(resp.error());
  const std::string location = resp->headers.Get("Location");
  // Without a Location, a 200 or a 403 means the URL is no short link and is returned as given. A
  // 404 or a 5xx goes on to the error check, because there the link may exist but could not be
  // resolved.
  if (location.empty() && resp->status < 500 && resp->status != 404) return url;
  // An error status counts even when a Location came with it.
  if (resp->status >= 400) {
    if (auto e = StatusCodeToError(*rctx, *resp, url)) return fail(*e);
  }
  auto target = net::URL::Parse(location);
  if (!target) return fail(target.error());
  auto query = net::ParseQuery(target->RawQuery);
  auto it = query.values.find("file");
  // A redirect without a usable "file" value belongs to some other site, so the given URL stands.
  if (it == query.values.end() || it->second.empty() || it->second.front().empty()) return url;
  const std::string& fileValue = it->second.front();
  auto fileURL = net::URL::Parse(fileValue);
  // The link texts are quoted without their fragments, which may hold keys.
  if (!fileURL)
    return fail(errorf("Shortened URL {:?} resolved to an invalid URL {:?}: {}", net::RedactURL(url),
                       net::RedactURL(fileValue), fileURL.error()));
  // The target's own fragment wins. If the link ends in #k and the file address has no fragment,
  // the result ends in #k; if the address ends in #m, it stays #m.
  if (fileURL->Fragment().empty()) {
    // A fragment is never sent over HTTP: only the given link has it.
    auto given = net::URL::Parse(url);
    if (!given) return fail(given.error());
    if (!given->Fragment().empty()) fileURL->SetFragment(given->Fragment());
  }
  return fileURL->String();
}

Result<bool> ShortenerExists(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                             const std::string& archiveID) {
  auto id = net::PathSegment(archiveID, "archive id");
  if (!id) return fail(id.error());
  auto rctx = UpdateTraceContext(ctx);
  if (!rctx) return fail(rctx.error());
  const std::string url = fmt::format("{}/shortener/{}", base, *id);
  // The redirect must stay unfollowed, or the status would be that of the link's target instead of
  // the short-link service.
  auto resp = Send(h.noRedirectClient, *rctx, "GET", url, std::nullopt, false);
  if (!resp) return fail(resp.error());
  // Tested before the error check, since 404 is a valid answer here and not a failure.
  if (resp->status == 404) return false;
  if (resp->status < 400) return true;
  // Any status of 400 or above other than 404 ends in an error: the mapped one if there is one,
  // else the generic message below, so no such status turns into true or false.
  if (auto e = StatusCodeToError(*rctx, *resp, url); e) return fail(*e);
  return fail(fmt::format("unexpected status code {} from the short-link service", resp->status));
}

}  // namespace tess::cli::api::detail
