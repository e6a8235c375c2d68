#pragma once
// The identity-provider client of the document module: turns an authorization value of the form
// "user|password" into a bearer token with the OAuth 2.0 resource-owner password grant
// (RFC 6749, section 4.3) and puts it on an outgoing request. Any other value leaves requests
// unchanged. No token is cached: each call makes its own token request.

#include <memory>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "net/client.hpp"

namespace tess::pdf::authentication {

class Client {
 public:
  virtual ~Client() = default;
  // The request with "Authorization: Bearer <token>" when the value is "user|password"; the
  // request unchanged otherwise. On failure no request.
  virtual Result<net::Request> AddKeycloakHTTPHeader(const Context& ctx, net::Request req) const = 0;
  // The access token for a user name and password (one token request).
  virtual Result<std::string> JWTAccessToken(const Context& ctx, std::string_view user,
                                             std::string_view password) const = 0;
};

// The token endpoint's answer; only the access token is used.
struct JWTTokenResponse {
  std::string AccessToken;
  std::int64_t ExpiresAt = 0;
  std::int64_t IssuedAt = 0;
  std::string TokenType;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = JWTTokenResponse;
    return std::tuple{field("access_token", &T::AccessToken), field("expires_at", &T::ExpiresAt),
                      field("issued_at", &T::IssuedAt), field("token_type", &T::TokenType)};
  }
};

// baseURL: the identity provider (the token path is appended to it directly).
std::shared_ptr<const Client> NewKeycloakClient(std::string baseURL, std::string authHeader, std::string clientID,
                                                std::string realm);

}  // namespace tess::pdf::authentication
