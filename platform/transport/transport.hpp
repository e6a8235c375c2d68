#pragma once
// The platform transport: every HTTP request of the document module and of the platform API
// client goes through it. It writes "traceparent" from the request's context, sets the user
// agent, adds the client's authorization value as "Authorization" when the request carries none,
// and logs each exchange.
//
// The authorization value goes only to the platform: it is added only when the request's origin
// is one the transport was built for (or one registered process-wide, or the platform's own
// storage; see net/credentials.hpp). A value of the form "user|password" is never sent as
// it stands: with a password exchanger the transport sends "Bearer " and the token that the
// identity provider grants for it, and without one (or when the grant fails) no "Authorization".

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/result.hpp"
#include "net/client.hpp"
#include "net/credentials.hpp"

namespace tess::platform::transport {

// Turns a user name and password into an access token (the identity provider's password grant).
using PasswordExchanger =
    std::function<Result<std::string>(const Context& ctx, std::string_view user, std::string_view password)>;

struct TransportOptions {
  // Where the authorization value may go.
  net::CredentialScope scope;
  PasswordExchanger exchange;
  // The transport to send through; the process default when empty.
  std::shared_ptr<const net::Transport> next;
};

// "tessellarium-wasm/<module version>" ("unknown" when the module version is empty).
std::string ModuleUserAgent();
// The agent given to the transports of document clients built from now on.
std::string CurrentUserAgent();
void OverWriteUserAgent(std::string agent);

// An empty agent is replaced by ModuleUserAgent().
std::shared_ptr<const net::Transport> NewTessellariumTransport(std::string userAgent, std::string authHeader,
                                                                     TransportOptions opts = {});

// Splits "user|password" at the first "|"; false when the value has no "|".
bool SplitUserPassword(std::string_view value, std::string& user, std::string& password);

}  // namespace tess::platform::transport
