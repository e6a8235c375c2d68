/*
 * Asks the platform for its client configuration, checks the running version against the version
 * policy in it, and then takes two settings into the process-wide configuration. FetchConfig runs
 * FetchConfigBeside and at once the function it returns; in between, GetApiConfigWithClient fills
 * a copy and validateVersion judges the policy. Shared settings are written only in that last
 * function, so a failed fetch or a refused version leaves them as they were.
 */
#include "cli/api/config_check.hpp"

#include <fmt/format.h>

#include "net/credentials.hpp"
#include "platform/transport/support.hpp"

namespace tess::cli::api {

using namespace platform::transport;

const Err ErrVersionNotSupported = Err::marker("CLI version not supported");

// Refuses only when a constraint was found, parsed and not met. A missing entry or an unreadable
// constraint is logged and let through, so a faulty policy does not lock users out.
Result<void> checkMinimalVersion(const Context& ctx, const ClientVersionsConfig& policy, std::string_view appName,
                                 const semver::Version& current) {
  auto it = policy.Minimum.find(std::string(appName));
  if (it == policy.Minimum.end()) {
    Log(Level::Warn, ctx, "No minimal version found for CLI", {{"app_name", std::string(appName)}});
    return {};
  }
  auto c = semver::Constraints::Parse(it->second);
  if (!c) {
    Log(Level::Error, ctx, "Failed to parse minimal version",
        {{"app_name", std::string(appName)}, {"version", it->second}, {"error", c.error()}});
    return {};
  }
  if (!c->Check(current)) {
    Log(Level::Error, ctx, "Current version is below minimal version",
        {{"app_name", std::string(appName)}, {"current_version", current.original}, {"minimal_version_constraint", c->String()}});
    return fail(ErrVersionNotSupported);
  }
  return {};
}

// Checks the minimum first, then each deprecation entry. A version that is "unknown" or cannot be
// parsed passes with a log line, since there is nothing to compare.
Result<void> validateVersion(const Context& ctx, const ClientVersionsConfig& policy, std::string_view currentVersion,
                             const Clock& clock) {
  const auto now = clock.Now();
  if (currentVersion == "unknown") {
    Log(Level::Warn, ctx, "Version is unknown");
    return {};
  }
  auto current = semver::ParseVersion(currentVersion);
  if (!current) {
    Log(Level::Error, ctx, "Failed to parse current version", {{"error", current.error()}});
    return {};
  }
  if (auto r = checkMinimalVersion(ctx, policy, kPolicyAppName, *current); !r) return r;

  for (const auto& [key, date] : policy.Deprecated) {
    // Keys look like "tessellarium-cli/<1.14.0"; the part after the slash, "<1.14.0", is the
    // constraint. A key without the slash goes to the parser whole.
    if (!key.starts_with(kPolicyAppName)) continue;
    std::string constraintText = key;
    if (key.size() > kPolicyAppName.size() && key[kPolicyAppName.size()] == '/')
      constraintText = key.substr(kPolicyAppName.size() + 1);
    auto c = semver::Constraints::Parse(constraintText);
    if (!c) {
      Log(Level::Error, ctx, "Failed to parse version constraint",
          {{"constraint", constraintText}, {"error", c.error()}});
      continue;
    }
    if (!c->Check(*current)) continue;
    const auto when = date.Sys();
    std::initializer_list<Attr> attrs = {
        {"constraint", c->String()}, {"current_version", current->original}, {"deprecation_date", date.Sys()}};
    // A past date refuses at once; a date equal to now does not.
    if (when < now) {
      Log(Level::Error, ctx, "Current version is deprecated", attrs);
      return fail(ErrVersionNotSupported);
    }
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(when - now);
    // The error lead time is tested first because the shorter span normally lies within the
    // warning one. With 7 and 30 days, 3 days left logs an error and 10 days a warning; neither
    // stops the command.
    if (left < policy.LeadTimeError)
      Log(Level::Error, ctx, "Current version is deprecated", attrs);
    else if (left < policy.LeadTimeWarning)
      Log(Level::Warn, ctx, "Current version is deprecated", attrs);
  }
  return {};
}

Result<config::Config> GetApiConfigWithClient(const Context& ctx, const Client& client, const Clock& clock) {
  // Working on a copy keeps the shared configuration unchanged if a later step fails.
  config::Config copy = config::Process().Current;
  auto remote = client.Config(ctx);
  if (!remote) return fail(remote.error());
  copy.RootCAKey = remote->RootCAKey;
  copy.EPrescriptionStorage = remote->EPrescriptionStorage;
  if (auto r = validateVersion(ctx, remote->ClientVersions, config::GetVersion(), clock); !r) return fail(r.error());
  return copy;
}

Result<std::function<void()>> FetchConfigBeside(const Context& ctx) {
  auto p = config::GetClientConfig();
  const auto& current = config::Process().Current;
  // The platform's own URLs may receive its credentials.
  net::RegisterPlatformURLs({current.ApiURL, current.ZUVApiURL, current.OneshotApiURL, current.KeycloakURL,
                              current.DADefaulBaseURL, current.ShortenerURL, current.SignedERxBaseURL,
                              p.ApiURL, p.ZUVApiURL, p.IdentityServerURL});
  auto client = NewClient(p);
  auto cfg = GetApiConfigWithClient(ctx, *client);
  if (!cfg) return fail(cfg.error());
  // Captures the two values themselves, as cfg is gone by the time the caller runs this.
  return [rootCAKey = cfg->RootCAKey, storage = cfg->EPrescriptionStorage] {
    auto& settings = config::Process().Current;
    settings.RootCAKey = rootCAKey;
    settings.EPrescriptionStorage = storage;
  };
}

Result<void> FetchConfig(const Context& ctx) {
  auto finish = FetchConfigBeside(ctx);
  if (!finish) return fail(finish.error());
  (*finish)();
  return {};
}

}  // namespace tess::cli::api
