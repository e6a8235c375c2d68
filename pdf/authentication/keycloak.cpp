/*
 * Gets a bearer token from the identity provider over HTTP and puts it on a request. Adding the
 * header splits the stored authorization value, asks JWTAccessToken for a token and sets it on the
 * request. JWTAccessToken posts a form to the realm's token endpoint and reads the JSON answer.
 * The members are set once in the constructor and the methods are const, so nothing is kept from
 * one call to the next.
 */
#include "pdf/authentication/keycloak.hpp"

#include <fmt/format.h>

#include "base/json.hpp"
#include "net/url.hpp"
#include "platform/transport/support.hpp"

namespace tess::pdf::authentication {

namespace {

using namespace platform::transport;

class keycloakClient final : public Client {
 public:
  keycloakClient(std::string baseURL, std::string authHeader, std::string clientID, std::string realm)
      : baseURL_(std::move(baseURL)),
        // Plain transport: no user agent, no trace header.
        client_(net::DefaultTransport(), {.timeout = std::chrono::seconds(20)}),
        authHeader_(std::move(authHeader)),
        clientID_(std::move(clientID)),
        realm_(std::move(realm)) {}

  Result<net::Request> AddKeycloakHTTPHeader(const Context& ctx, net::Request req) const override {
    // The split is at the first bar, so a password may contain bars but a user name may not:
    // "ann|p|q" gives user "ann" and password "p|q".
    auto bar = authHeader_.find('|');
    if (bar == std::string::npos) return req;  // not a user name and password
    auto token = JWTAccessToken(ctx, std::string_view(authHeader_).substr(0, bar),
                                std::string_view(authHeader_).substr(bar + 1));
    if (!token) {
      Log(Level::Error, ctx, "addKeycloakHeader JWTAccessToken", {{"error", token.error()}});
      return fail(token.error());
    }
    req.headers.Set("Authorization", "Bearer " + *token);
    return req;
  }

  Result<std::string> JWTAccessToken(const Context& ctx, std::string_view user, std::string_view password) const override {
    auto refreshed = UpdateTraceContext(ctx);
    if (!refreshed) return fail(refreshed.error());
    net::Request req;
    req.ctx = *refreshed;
    req.method = "POST";
    // The realm is one path segment and so takes path escaping, while the form values below take
    // query escaping: an "&" in a password must not start another field.
    req.url = baseURL_ + fmt::format("/realms/{}/protocol/openid-connect/token", net::PathEscape(realm_));
    req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    req.body = fmt::format("client_id={}&scope=openid&grant_type=password&username={}&password={}",
                           net::QueryEscape(clientID_), net::QueryEscape(user),
                           net::QueryEscape(password));
    auto resp = client_.Do(std::move(req));
    if (!resp) return fail(resp.error());
    if (resp->status < 200 || resp->status > 299)
      return fail(fmt::format("token request refused: status {}", resp->StatusLine()));
    // The JSON library's syntax errors quote what they last read, which may be part of a token:
    // a body that is not JSON is reported with a fixed text.
    auto body = json::ParseText(resp->body);
    Result<JWTTokenResponse> parsed =
        body ? json::FromJson<JWTTokenResponse>(*body) : Result<JWTTokenResponse>(fail("token response is not JSON"));
    if (!parsed) {
      Log(Level::Error, *refreshed, "JWTAccessToken, Error parsing token", {{"error", parsed.error()}});
      return fail(parsed.error());
    }
    // An empty token would otherwise go out as "Bearer " with nothing after it.
    if (parsed->AccessToken.empty()) return fail("token response without an access token");
    return parsed->AccessToken;
  }

 private:
  std::string baseURL_;
  net::Client client_;
  std::string authHeader_;
  std::string clientID_;
  std::string realm_;
};

}  // namespace

std::shared_ptr<const Client> NewKeycloakClient(std::string baseURL, std::string authHeader, std::string clientID,
                                                std::string realm) {
  return std::make_shared<keycloakClient>(std::move(baseURL), std::move(authHeader), std::move(clientID),
                                          std::move(realm));
}

}  // namespace tess::pdf::authentication
