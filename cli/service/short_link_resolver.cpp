// The short-link resolver: one GET of the link (with "&s" on its query) through a client that
// does not follow redirects; the first answer's "Location" is the target.
#include <chrono>

#include "cli/service/service.hpp"

namespace tess::cli::service {

namespace {

constexpr auto kResolveTimeout = std::chrono::seconds(20);

class defaultShortLinkResolver final : public ShortLinkResolver {
 public:
  explicit defaultShortLinkResolver(std::shared_ptr<const net::Transport> transport)
      : client_(transport ? std::move(transport) : net::DefaultTransport(),
                net::ClientOptions{.timeout = kResolveTimeout, .followRedirects = false, .maxRedirects = 0}) {}

  Result<net::URL> Resolve(const Context& ctx, const net::URL& url) const override {
    net::URL requested = url;
    requested.RawQuery += "&s";
    net::Request req;
    req.ctx = ctx;
    req.method = "GET";
    req.url = requested.String();
    auto resp = client_.Do(std::move(req));
    if (!resp) return fail(resp.error());
    const std::string location = resp->headers.Get("Location");
    if (location.empty() && resp->status < 500 && resp->status != 404) return net::URL::Parse(requested.String());
    if (location.empty()) return net::URL{};
    return net::URL::Parse(location);
  }

 private:
  net::Client client_;
};

}  // namespace

std::shared_ptr<const ShortLinkResolver> NewDefaultShortLinkResolver(std::shared_ptr<const net::Transport> transport) {
  return std::make_shared<defaultShortLinkResolver>(std::move(transport));
}

}  // namespace tess::cli::service
