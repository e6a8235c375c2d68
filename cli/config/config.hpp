#pragma once
// Environments and configuration.
//
// The program talks to one of four deployments of the platform, chosen by an environment name
// ("dev", "testing", "prod", "local"). Each is a Config record from a table built once at start;
// the process-wide settings hold the persistent flags, the chosen record (completed from the
// flags and, later, from the platform's client configuration) and the authorization value.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tess::cli::config {

// One environment's record. None of it is read from a file.
struct Config {
  std::string ApiURL;
  std::string ZUVApiURL;
  std::string OneshotApiURL;
  std::string RootCAKey;
  std::string EPrescriptionStorage;
  std::string KeycloakURL;
  std::string KeycloakClientID;
  std::string KeycloakRealm;
  std::string DADefaulBaseURL;
  std::string ShortenerURL;
  std::string SignedERxBaseURL;

  bool operator==(const Config&) const = default;
};

// The second input (beside Config) from which the platform clients and the document service are built.
struct LoginParams {
  std::string ApiURL{};
  std::string ZUVApiURL{};
  std::string IdentityServerURL{};
  std::string AuthValue{};
  std::string AuthParams{};
  std::string Tenant{};
  std::string Issuer{};
  std::string ClientID{};
  std::string ClientSecret{};
  std::chrono::nanoseconds Timeout{std::chrono::minutes(1)};

  bool operator==(const LoginParams&) const = default;
};

// The persistent flags of the root command, one variable per flag, holding their defaults until
// the command line is parsed.
struct PersistentFlags {
  bool RemoteLogging = false;
  std::chrono::nanoseconds RemoteLoggingFlushInterval{std::chrono::minutes(1)};
  std::int64_t RemoteLoggingBatchSize = 100;
  std::string RemoteLoggingAuthHeader;
  std::int64_t Verbose = 0;
  std::chrono::nanoseconds Timeout{std::chrono::minutes(1)};
  std::string Env;
  std::string Api;
  std::string ZuvApi;
  std::string Token;
  std::string AuthParams;
  std::string ApiKey;
  std::string Tenant;
  std::string Issuer;
  std::string ClientID;
  std::string ClientSecret;
};

// The process-wide settings: written while the process starts and by the initializers, read by
// everything else (one command runs per process).
struct Settings {
  PersistentFlags Flags;
  // The value sent as "Authorization" by clients built from the global settings.
  std::string AuthValue;
  // The chosen environment's record, completed from the flags.
  Config Current;
};
Settings& Process();

// The default environment name.
inline constexpr std::string_view kDefaultEnvironment = "prod";

// The table's record for `name` (matched exactly), or the error "environment <name> does not exists".
Result<Config> GetConfig(std::string_view name);

// The program's name ("tessellarium" when the build setting is empty) and version ("unknown" when empty).
std::string GetBrandName();
std::string GetVersion();

// The login parameters from the process-wide settings. Never fails.
LoginParams GetClientConfig();
LoginParams GetClientConfig(const Settings& s);

// Reads one environment variable: nullptr when unset.
using EnvLookup = std::function<const char*(const char*)>;
EnvLookup ProcessEnvironment();

// Resolves the settings the way the first initializer does: every empty flag of env, api, zuv-api,
// token, api-key, auth-params, tenant, issuer, client-id and client-secret takes the value of its
// TS_ variable; an empty env becomes "prod"; that environment's record becomes Current (failure:
// the GetConfig error, Current left unchanged); a non-empty api / zuv-api replaces ApiURL /
// ZUVApiURL; AuthValue is the API key, else "Bearer " and the token, else empty.
Result<void> Resolve(Settings& s, const EnvLookup& env);

}  // namespace tess::cli::config
