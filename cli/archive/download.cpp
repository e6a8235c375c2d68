/*
 * Downloads the body of a web URL into memory, up to a byte limit. GetFile checks the scheme, then
 * sends a request whose stream callback picks a body sink from the response status: redirects are
 * counted and dropped, errors fail, and 2xx bodies are collected. The transport wrapper repeats
 * the scheme check on each round trip, which covers redirect targets that GetFile never sees.
 */
#include "cli/archive/download.hpp"

#include <fmt/format.h>

#include "net/destination.hpp"
#include "net/url.hpp"

namespace tess::cli::archive::download {
namespace {

constexpr std::size_t kMaxRedirectBody = 64 * 1024;

// A URL that does not parse counts as no web URL, so it is refused too.
bool webScheme(std::string_view url) {
  auto u = net::ParseURL(url);
  return u && (u->scheme == "http" || u->scheme == "https");
}

// Refuses every hop that is not http or https, redirects included.
class webOnlyTransport final : public net::Transport {
 public:
  explicit webOnlyTransport(std::shared_ptr<const net::Transport> next) : next_(std::move(next)) {}
  Result<net::Response> RoundTrip(const net::Request& req) const override {
    if (!webScheme(req.url)) return fail(fmt::format("GET {}: only http and https URLs are fetched", net::RedactURL(req.url)));
    return next_->RoundTrip(req);
  }

 private:
  std::shared_ptr<const net::Transport> next_;
};

class defaultClient final : public Client {
 public:
  explicit defaultClient(Options opts)
      : maxBodyBytes_(opts.maxBodyBytes),
        client_(std::make_shared<webOnlyTransport>(opts.transport ? opts.transport : net::DefaultTransport()),
                net::ClientOptions{.timeout = opts.timeout, .followRedirects = true, .maxRedirects = 10}) {}

  Result<std::string> GetFile(const Context& ctx, std::string_view url) const override {
    if (!webScheme(url)) return fail(fmt::format("GET {}: only http and https URLs are fetched", net::RedactURL(url)));
    auto body = std::make_shared<std::string>();
    net::Request req;
    req.ctx = ctx;
    req.url = std::string(url);
    // Derived from the caller's context: one marked as coming from a remote peer may not connect
    // to inner addresses.
    req.connectPolicy = net::RequestURLPolicy(ctx);
    const std::size_t limit = maxBodyBytes_;
    req.stream = [body, limit, redacted = net::RedactURL(url)](const net::Response& head) -> net::BodySink {
      if (net::IsRedirectStatus(head.status)) {
        // The body of a redirect that is followed is dropped; only a short one is read.
        auto seen = std::make_shared<std::size_t>(0);
        // The count sits behind a pointer because the lambda's own captures are const, and copies
        // of the sink must share one total.
        return [seen, redacted](std::string_view chunk) -> Result<void> {
          *seen += chunk.size();
          if (*seen > kMaxRedirectBody) return fail(fmt::format("GET {}: redirect body too large", redacted));
          return {};
        };
      }
      if (head.status < 200 || head.status > 299) {
        const std::string status = head.StatusLine();
        return [status, redacted](std::string_view) -> Result<void> {
          return fail(fmt::format("GET {}: unexpected status {}", redacted, status));
        };
      }
      return [body, limit, redacted](std::string_view chunk) -> Result<void> {
        // The body never grows past the limit, so the subtraction cannot wrap. With a limit of
        // 1024 and 1000 bytes held, a chunk of 24 fits and one of 25 fails.
        if (chunk.size() > limit - body->size())
          return fail(fmt::format("GET {}: the body exceeds {} bytes", redacted, limit));
        body->append(chunk);
        return {};
      };
    };
    auto resp = client_.Do(std::move(req));
    if (!resp) return fail(resp.error());
    // The failing sink above acts only when a chunk arrives; this check catches an error status
    // with an empty body.
    if (resp->status < 200 || resp->status > 299)
      return fail(fmt::format("GET {}: unexpected status {}", net::RedactURL(url), resp->StatusLine()));
    return std::move(*body);
  }

 private:
  std::size_t maxBodyBytes_;
  net::Client client_;
};

}  // namespace

ClientPtr NewClient(Options opts) { return std::make_shared<defaultClient>(std::move(opts)); }

}  // namespace tess::cli::archive::download
