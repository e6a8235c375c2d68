/*
 * Gathers a response body chunk by chunk through the request's stream hook and moves it into the
 * response once the transfer has succeeded.
 */
#include "claims/fetcher/body.hpp"

#include <memory>
#include <string>

#include <fmt/format.h>

namespace tess::claims::fetcher {

Result<net::Response> DoCapped(const net::Client& client, net::Request req, std::size_t maxBody) {
  auto body = std::make_shared<std::string>();
  req.stream = [body, maxBody](const net::Response&) -> net::BodySink {
    body->clear();  // a redirect hop starts over
    return [body, maxBody](std::string_view chunk) -> Result<void> {
      // Checked before appending: with a limit of 10 and 8 bytes held, 2 more fit and 3 fail.
      if (body->size() + chunk.size() > maxBody) return fail(fmt::format("response body exceeds {} bytes", maxBody));
      body->append(chunk);
      return {};
    };
  };
  auto resp = client.Do(std::move(req));
  if (!resp) return fail(resp.error());
  resp->body = std::move(*body);
  return resp;
}

}  // namespace tess::claims::fetcher
