/*
 * Matches a URL's origin against a scope's own list, then a process-wide list, and last tries the
 * storage rule; the first match allows it. A scope's list is fixed when it is built, while the
 * registered origins and the service domain sit in one registry behind a reader-writer lock. A
 * later registration therefore also reaches scopes that already exist.
 */
#include "net/credentials.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "net/url.hpp"

namespace tess::net {

namespace {

struct Registry {
  std::shared_mutex mu;
  std::string domain = "tessellarium.example";
  std::vector<std::string> origins;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::string PlatformServiceDomain() {
  auto& r = registry();
  std::shared_lock lk(r.mu);
  return r.domain;
}

void SetPlatformServiceDomain(std::string domain) {
  auto& r = registry();
  std::unique_lock lk(r.mu);
  std::transform(domain.begin(), domain.end(), domain.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  r.domain = std::move(domain);
}

bool IsPlatformStorageURL(std::string_view url) {
  auto u = ParseURL(url);
  if (!u) return false;
  std::string domain = PlatformServiceDomain();
  // An empty domain turns the rule off; without this check the suffix test would accept a host
  // that ends in a dot.
  if (domain.empty()) return false;
  // The dot must stand right before the suffix: for "a.tessellarium.example" (22 characters,
  // domain 20) index 1 is '.', while "nottessellarium.example" has 't' at index 2 and fails.
  bool hostOK = u->host == domain ||
                (u->host.size() > domain.size() + 1 && u->host.ends_with(domain) &&
                 u->host[u->host.size() - domain.size() - 1] == '.');
  return hostOK && u->path.starts_with("/storage");
}

void RegisterPlatformURLs(const std::vector<std::string>& urls) {
  auto& r = registry();
  std::unique_lock lk(r.mu);
  for (const auto& u : urls) {
    if (u.empty()) continue;
    std::string o = Origin(u);
    if (!o.empty() && std::find(r.origins.begin(), r.origins.end(), o) == r.origins.end()) r.origins.push_back(o);
  }
}

CredentialScope::CredentialScope(const std::vector<std::string>& urls) {
  for (const auto& u : urls) {
    if (u.empty()) continue;
    std::string o = Origin(u);
    if (!o.empty() && std::find(origins_.begin(), origins_.end(), o) == origins_.end()) origins_.push_back(o);
  }
}

bool CredentialScope::Allows(std::string_view url) const {
  std::string o = Origin(url);
  if (o.empty()) return false;
  if (std::find(origins_.begin(), origins_.end(), o) != origins_.end()) return true;
  {
    // The shared lock must end with this block, because IsPlatformStorageURL locks the same mutex
    // again.
    auto& r = registry();
    std::shared_lock lk(r.mu);
    if (std::find(r.origins.begin(), r.origins.end(), o) != r.origins.end()) return true;
  }
  return IsPlatformStorageURL(url);
}

}  // namespace tess::net
