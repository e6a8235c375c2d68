#pragma once
// Shared pieces of the platform API client's implementation (not for other modules).

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "net/client.hpp"
#include "net/credentials.hpp"

namespace tess::cli::api::detail {

// The three HTTP clients of a platform API client, all over the platform transport.
struct PlatformHTTP {
  net::Client client;            // sends the authorization value; follows redirects
  net::Client noRedirectClient;  // the same, hands redirects back
  net::Client noAuthClient;      // no default authorization; follows redirects
  net::CredentialScope platform;  // the platform's own origins (those that get the authorization)
};

// platformURLs: the origins that may receive the authorization value.
PlatformHTTP NewPlatformHTTP(const std::vector<std::string>& platformURLs, const std::string& identityServerURL,
                             const std::string& authValue, std::chrono::nanoseconds timeout);

// Compact JSON with <, >, & escaped; with one line break after it when asked.
std::string EncodeBody(const json::Json& j, bool trailingNewline);

// Sends one request of the call shape: with a JSON body (and "Content-Type: application/json")
// when given; with mapStatus, a status of 400 or more becomes the ApiError of the reply.
Result<net::Response> Send(const net::Client& client, const Context& ctx, std::string method, std::string url,
                            const std::optional<std::string>& body, bool mapStatus);

// One call of the shared shape: refresh the trace, send (the status rule applies), and hand
// back the reply. Extra headers are set after the body's "Content-Type".
Result<net::Response> Call(const net::Client& client, const Context& ctx, std::string method, std::string url,
                            const std::optional<std::string>& body, const net::Headers& extra = {});

}  // namespace tess::cli::api::detail
