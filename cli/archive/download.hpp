#pragma once
// The plain download client: one GET of a document by URL (watermark template images, say).
// Only http and https URLs are fetched; any answer but a 2xx is an error naming the status, so
// an error page never stands in for the document; bodies over the size limit are refused.
// For a request that came from another machine (net::MarkRemotePeer on its context), only public
// addresses are connected to, on every redirect hop (net/destination.hpp); a URL that the
// platform gave rather than the request is fetched with net::WithoutRemotePeerMark.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/result.hpp"
#include "net/client.hpp"

namespace tess::cli::archive::download {

struct Options {
  std::chrono::nanoseconds timeout = std::chrono::seconds(20);
  // The largest body accepted.
  std::size_t maxBodyBytes = std::size_t{256} << 20;
  // The transport (the process default when empty).
  std::shared_ptr<const net::Transport> transport;
};

class Client {
 public:
  virtual ~Client() = default;
  // The whole body of the URL's 2xx answer.
  virtual Result<std::string> GetFile(const Context& ctx, std::string_view url) const = 0;
};

using ClientPtr = std::shared_ptr<const Client>;

// Redirects are followed (at most 10, each to http or https only).
ClientPtr NewClient(Options opts = {});

}  // namespace tess::cli::archive::download
