#pragma once
// Which requests may carry the platform's credentials.
//
// Transports that add a default "Authorization" (API key, bearer token, identity-provider token)
// add it only when the request's origin (scheme, host, port) belongs to the platform: one of the
// origins the transport was built for (its client's base URLs), one registered process-wide (the
// configuration's URLs), or the platform's own storage (a host equal to or below the platform
// service domain with a path under "/storage"). A link to anywhere else is fetched without them.

#include <string>
#include <string_view>
#include <vector>

namespace tess::net {

// The platform's service domain (a setting; default "tessellarium.example", the deployments' domain).
std::string PlatformServiceDomain();
void SetPlatformServiceDomain(std::string domain);

// Host is the service domain or a subdomain of it, and the path begins with "/storage".
bool IsPlatformStorageURL(std::string_view url);

// Adds the origins of these URLs to the process-wide set (empty or unparsable texts are skipped).
void RegisterPlatformURLs(const std::vector<std::string>& urls);

class CredentialScope {
 public:
  CredentialScope() = default;
  // The origins of the given URLs (empty or unparsable texts are skipped).
  explicit CredentialScope(const std::vector<std::string>& urls);

  // May a request to this URL carry the platform's credentials?
  bool Allows(std::string_view url) const;

 private:
  std::vector<std::string> origins_;
};

}  // namespace tess::net
