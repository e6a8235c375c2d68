/*
 * Builds a fixed table of environment records once and turns flags, variables and that table into
 * the settings from which platform clients are made. Resolve does the main work: it fills empty
 * flags, checks the values bound for headers, takes a record through GetConfig and derives the
 * authorization value. GetClientConfig then only copies out of the result, so Resolve must have
 * succeeded on the same Settings first. The table is constant once built, while Process() hands
 * its callers one shared, mutable object.
 */
#include "cli/config/config.hpp"

#include <array>
#include <cstdlib>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "cli/config/build_settings.hpp"

namespace tess::cli::config {
namespace {

constexpr const char* kKeycloakIdent = "qes-ident";

// Null and empty both mean that the build gives no override, and the field keeps the value it had.
void replaceIfSet(std::string& field, const char* setting) {
  if (setting != nullptr && *setting != '\0') field = setting;
}

std::map<std::string, Config, std::less<>> buildTable() {
  using namespace build;
  Config dev{
      .ApiURL = kDevApiURL,
      .ZUVApiURL = kDevApiURL,
      .OneshotApiURL = kDevOneshotURL,
      .RootCAKey = "",
      .EPrescriptionStorage = "",
      .KeycloakURL = kDevKeycloakURL,
      .KeycloakClientID = kKeycloakIdent,
      .KeycloakRealm = kKeycloakIdent,
      .DADefaulBaseURL = kDevArchiveURL,
      .ShortenerURL = kDevShortenerURL,
      .SignedERxBaseURL = kDevERxURL,
  };
  Config testing{
      .ApiURL = kTestingApiURL,
      .ZUVApiURL = kTestingApiURL,
      .OneshotApiURL = kTestingOneshotURL,
      .RootCAKey = "",
      .EPrescriptionStorage = "",
      .KeycloakURL = kTestingKeycloakURL,
      .KeycloakClientID = kKeycloakIdent,
      .KeycloakRealm = kKeycloakIdent,
      .DADefaulBaseURL = kTestingArchiveURL,
      .ShortenerURL = kTestingShortenerURL,
      .SignedERxBaseURL = kTestingERxURL,
  };
  Config prod{
      .ApiURL = kProdApiURL,
      .ZUVApiURL = kProdApiURL,
      .OneshotApiURL = kProdOneshotURL,
      .RootCAKey = "",
      .EPrescriptionStorage = "",
      .KeycloakURL = kProdKeycloakURL,
      .KeycloakClientID = kKeycloakIdent,
      .KeycloakRealm = kKeycloakIdent,
      .DADefaulBaseURL = kProdArchiveURL,
      .ShortenerURL = kProdShortenerURL,
      .SignedERxBaseURL = kProdERxURL,
  };
  Config local{
      .ApiURL = "http://127.0.0.1:8081",
      .ZUVApiURL = "http://127.0.0.1:8081",
      .OneshotApiURL = "",
      .RootCAKey = "",
      .EPrescriptionStorage = "",
      .KeycloakURL = "",
      .KeycloakClientID = kKeycloakIdent,
      .KeycloakRealm = kKeycloakIdent,
      .DADefaulBaseURL = kDevArchiveURL,
      .ShortenerURL = "http://127.0.0.1:8081/shortener",
      .SignedERxBaseURL = "",
  };

  struct Overrides {
    Config* entry;
    const char* api;
    const char* da;
    const char* shortener;
  };
  const std::array<Overrides, 4> overrides{{
      {&dev, kDevApiURLOverride, kDevDABaseURLOverride, kDevShortenerURLOverride},
      {&testing, kTestingApiURLOverride, kTestingDABaseURLOverride, kTestingShortenerURLOverride},
      {&prod, kProdApiURLOverride, kProdDABaseURLOverride, kProdShortenerURLOverride},
      {&local, kLocalApiURLOverride, kLocalDABaseURLOverride, kLocalShortenerURLOverride},
  }};
  // This must run before the records are moved into the table, since the pointers name the local
  // variables. An API override changes ApiURL alone: ZUVApiURL keeps the built-in value.
  for (const auto& o : overrides) {
    replaceIfSet(o.entry->ApiURL, o.api);
    replaceIfSet(o.entry->DADefaulBaseURL, o.da);
    replaceIfSet(o.entry->ShortenerURL, o.shortener);
  }

  std::map<std::string, Config, std::less<>> table;
  table.emplace("dev", std::move(dev));
  table.emplace("testing", std::move(testing));
  table.emplace("prod", std::move(prod));
  table.emplace("local", std::move(local));
  return table;
}

const std::map<std::string, Config, std::less<>>& table() {
  // A function-local static is initialized once, on the first call, even when several threads
  // arrive together; later calls share the same constant map.
  static const auto t = buildTable();
  return t;
}

}  // namespace

Settings& Process() {
  static Settings s;
  return s;
}

Result<Config> GetConfig(std::string_view name) {
  const auto& t = table();
  // The map's transparent std::less<> lets the string_view be compared directly, without building
  // a std::string. What is returned below is a copy, so Resolve may change it without touching the
  // table.
  auto it = t.find(name);
  if (it == t.end()) return fail(fmt::format("environment {} does not exists", name));
  return it->second;
}

std::string GetBrandName() {
  std::string n = build::kBrandName;
  return n.empty() ? "tessellarium" : n;
}

std::string GetVersion() {
  std::string v = build::kVersion;
  return v.empty() ? "unknown" : v;
}

LoginParams GetClientConfig(const Settings& s) {
  return LoginParams{
      .ApiURL = s.Current.ApiURL,
      .ZUVApiURL = s.Current.ZUVApiURL,
      .IdentityServerURL = s.Current.KeycloakURL,
      .AuthValue = s.AuthValue,
      .AuthParams = s.Flags.AuthParams,
      .Tenant = s.Flags.Tenant,
      .Issuer = s.Flags.Issuer,
      .ClientID = s.Flags.ClientID,
      .ClientSecret = s.Flags.ClientSecret,
      .Timeout = s.Flags.Timeout,
  };
}

LoginParams GetClientConfig() { return GetClientConfig(Process()); }

EnvLookup ProcessEnvironment() {
  return [](const char* name) -> const char* { return std::getenv(name); };
}

// Values found here are stored back into s.Flags, so a second call on the same Settings sees them
// as given flags and no longer reads those variables.
Result<void> Resolve(Settings& s, const EnvLookup& env) {
  PersistentFlags& f = s.Flags;
  const std::array<std::pair<std::string*, const char*>, 10> fallbacks{{
      {&f.Env, "TS_ENV"},
      {&f.Api, "TS_API"},
      {&f.ZuvApi, "TS_ZUVAPI"},
      {&f.Token, "TS_TOKEN"},
      {&f.ApiKey, "TS_APIKEY"},
      {&f.AuthParams, "TS_AUTH_PARAMS"},
      {&f.Tenant, "TS_TENANT"},
      {&f.Issuer, "TS_ISSUER"},
      {&f.ClientID, "TS_CLIENTID"},
      {&f.ClientSecret, "TS_CLIENTSECRET"},
  }};
  for (const auto& [flag, var] : fallbacks) {
    if (!flag->empty()) continue;
    // A variable that is set but empty leaves the flag empty, the same as an unset one: an empty
    // TS_ENV still ends in the default environment.
    if (const char* v = env(var); v != nullptr) *flag = v;
  }
  if (f.Env.empty()) f.Env = kDefaultEnvironment;

  // These travel as request headers: a line break would end the header and start another one.
  // A trailing CR (a token file with CRLF line ends) is refused as well, not trimmed, so the
  // user sees that the value is not the one meant.
  const std::array<std::pair<const std::string*, const char*>, 3> headerValues{{
      {&f.Token, "the token (--token or TS_TOKEN)"},
      {&f.ApiKey, "the API key (--api-key or TS_APIKEY)"},
      {&f.RemoteLoggingAuthHeader, "the remote logging auth header (--remote-logging-auth-header)"},
  }};
  for (const auto& [value, what] : headerValues) {
    // The explicit length 3 keeps the NUL in the search set; without it the view would end after
    // the line feed. The message names the flag and not its value, so it does not print a
    // credential.
    if (value->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return fail(fmt::format("{} holds a carriage return, line feed or NUL character, which no request header can carry",
                              what));
  }

  auto cfg = GetConfig(f.Env);
  if (!cfg) return fail(cfg.error());
  // The whole record is replaced first, so the flag values must be applied after it. With api
  // given and zuv-api empty, only ApiURL changes and ZUVApiURL keeps the environment's address.
  s.Current = std::move(*cfg);
  if (!f.Api.empty()) s.Current.ApiURL = f.Api;
  if (!f.ZuvApi.empty()) s.Current.ZUVApiURL = f.ZuvApi;

  // The API key is sent bare, without "Bearer ", and wins even when the token came from a flag and
  // the key from TS_APIKEY.
  if (!f.ApiKey.empty()) {
    s.AuthValue = f.ApiKey;
  } else if (!f.Token.empty()) {
    s.AuthValue = "Bearer " + f.Token;
  } else {
    s.AuthValue.clear();
  }
  return {};
}

}  // namespace tess::cli::config
