/*
 * Downloads a claim with a GET to the base URL followed by the claim hash. A lookup checks the
 * hash's form, sends the request under the body size limit, accepts only status 200 and parses the
 * body as JSON and then as a claim. Any other outcome, a 404 included, is returned as an error.
 */
#include "claims/fetcher/http.hpp"

#include <re2/re2.h>

#include "base/json.hpp"
#include "claims/fetcher/body.hpp"
#include "net/url.hpp"
#include "servicekit/console_logger.hpp"

namespace tess::claims::fetcher {

namespace log = servicekit::log::legacy;

// FullMatch ties the pattern to the whole text, so extra characters before or after the 66
// expected ones are refused.
bool IsClaimHash(std::string_view text) {
  static const RE2 re("0x[0-9a-fA-F]{64}");
  return RE2::FullMatch(text, re);
}

Result<std::shared_ptr<HTTP>> NewFetcher(net::Client client, std::string baseURL, std::size_t maxBody) {
  // The lookup adds its own slash, so a base ending in one would produce a double slash. The empty
  // test comes first because back() needs a character.
  if (baseURL.empty() || baseURL.back() == '/')
    return fail(fmt::format("Http fetcher baseURL invalid. Make sure you are not adding a trailing slash. given: {}",
                            net::RedactURL(baseURL)));
  return std::make_shared<HTTP>(std::move(client), std::move(baseURL), maxBody);
}

net::Client NewClaimDownloadClient() {
  net::ClientOptions opts;
  opts.timeout = kClaimDownloadTimeout;
  return net::Client(net::DefaultTransport(), opts);
}

Result<std::optional<claim::Claim>> HTTP::ByHash(const Context& ctx, const std::string& claimHash) const {
  log::InfofCtx(ctx, "Attempt to retrieve claim {} via HTTP", claimHash);
  if (!IsClaimHash(claimHash)) {
    log::ErrorCtx(ctx, "refusing to download a claim by an invalid claim hash");
    return fail("invalid claim hash");
  }
  const std::string url = baseURL_ + "/" + net::PathEscape(claimHash);
  net::Request req;
  req.method = "GET";
  req.url = url;
  req.ctx = ctx;
  auto resp = DoCapped(client_, std::move(req), maxBody_);
  if (!resp) {
    log::ErrorfCtx(ctx, "Get hash via {}: {}", net::RedactURL(url), resp.error());
    return fail(resp.error());
  }
  if (resp->status != 200) {
    log::ErrorfCtx(ctx, "Got unexpected status code {}", resp->status);
    return fail("unexpected status code");
  }
  auto j = json::ParseText(resp->body);
  // Folds a JSON syntax error and a wrong claim shape into one result, so both share the handling
  // below.
  Result<claim::Claim> c = j ? claim::Claim::FromJson(*j) : Result<claim::Claim>(fail(j.error()));
  if (!c) {
    // The claim's content is not logged: it may carry personal fields.
    log::ErrorfCtx(ctx, "Unmarshal claim {}: {}", claimHash, c.error());
    return fail(c.error());
  }
  log::InfofCtx(ctx, "Successfully retrieved claim {} via HTTP", claimHash);
  return std::optional<claim::Claim>(std::move(*c));
}

}  // namespace tess::claims::fetcher
