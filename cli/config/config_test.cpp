/*
 * Tests the environment table and the resolution of settings, with a map in place of the real
 * environment so that variables of the machine have no influence. The Resolve tests start from
 * fresh Settings, pass envOf(...) as the lookup and inspect the flags, the chosen record or the
 * login parameters made from them. The GetConfig tests read the compiled-in table, so their
 * results depend on the build settings.
 */
#include "cli/config/config.hpp"

#include <map>
#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace tess::cli::config {
namespace {

EnvLookup envOf(const std::map<std::string, std::string>& vars) {
  // The map is captured by value, so the returned pointers stay valid for as long as the lookup
  // object lives, also when the caller passed a temporary map.
  return [vars](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(GetConfig, KnowsExactlyTheFourEnvironments) {
  for (const char* name : {"dev", "testing", "prod", "local"}) EXPECT_TRUE(GetConfig(name).has_value()) << name;
  // GetConfig does not normalize case or blanks, and it refuses the empty name; only Resolve turns
  // that into prod, before the lookup.
  for (const char* name : {"Prod", "staging", "", " prod", "prod "}) {
    auto c = GetConfig(name);
    ASSERT_FALSE(c.has_value()) << name;
    EXPECT_EQ(c.error().text(), std::string("environment ") + name + " does not exists");
  }
}

TEST(GetConfig, DeploymentEntriesHaveTheFixedShape) {
  // regex_match must cover the whole string, so a host followed by a slash or a path fails.
  const std::regex httpsHost("https://[^/]+");
  for (const char* name : {"dev", "testing", "prod"}) {
    Config c = *GetConfig(name);
    for (const std::string* url : {&c.ApiURL, &c.ZUVApiURL, &c.OneshotApiURL, &c.KeycloakURL, &c.DADefaulBaseURL,
                                   &c.ShortenerURL, &c.SignedERxBaseURL}) {
      EXPECT_TRUE(std::regex_match(*url, httpsHost)) << name << ": " << *url;
    }
    // Relies on the build setting no API override for the environment, because an override changes
    // ApiURL only.
    EXPECT_EQ(c.ZUVApiURL, c.ApiURL);
    EXPECT_EQ(c.KeycloakClientID, "qes-ident");
    EXPECT_EQ(c.KeycloakRealm, "qes-ident");
    EXPECT_TRUE(c.RootCAKey.empty());
    EXPECT_TRUE(c.EPrescriptionStorage.empty());
  }
}

TEST(GetConfig, LocalEntry) {
  Config c = *GetConfig("local");
  EXPECT_EQ(c.ApiURL, "http://127.0.0.1:8081");
  EXPECT_EQ(c.ZUVApiURL, "http://127.0.0.1:8081");
  EXPECT_EQ(c.ShortenerURL, "http://127.0.0.1:8081/shortener");
  EXPECT_EQ(c.DADefaulBaseURL, GetConfig("dev")->DADefaulBaseURL);
  EXPECT_TRUE(c.OneshotApiURL.empty());
  EXPECT_TRUE(c.KeycloakURL.empty());
  EXPECT_TRUE(c.SignedERxBaseURL.empty());
}

TEST(GetConfig, LookupsAreCopies) {
  Settings s;
  ASSERT_TRUE(Resolve(s, envOf({})).has_value());
  // If Current were a reference into the table, this change would show in the next lookup.
  s.Current.RootCAKey = "changed";
  EXPECT_TRUE(GetConfig("prod")->RootCAKey.empty());
}

TEST(BuildSettings, NameAndVersion) {
  // The brand check also passes with an empty build setting, as the fallback is the same name; the
  // version check needs the setting to be exactly this text.
  EXPECT_EQ(GetBrandName(), "tessellarium");
  EXPECT_EQ(GetVersion(), "1.13.0");
}

TEST(Resolve, DefaultsToProd) {
  Settings s;
  ASSERT_TRUE(Resolve(s, envOf({})).has_value());
  EXPECT_EQ(s.Flags.Env, "prod");
  EXPECT_EQ(s.Current, *GetConfig("prod"));
  EXPECT_EQ(s.AuthValue, "");
}

TEST(Resolve, FlagBeatsVariableAndEmptyFlagFallsBack) {
  Settings s;
  s.Flags.Api = "http://flag";
  ASSERT_TRUE(Resolve(s, envOf({{"TS_API", "http://var"}, {"TS_ENV", "dev"}})).has_value());
  EXPECT_EQ(s.Current.ApiURL, "http://flag");
  EXPECT_EQ(s.Current.ZUVApiURL, GetConfig("dev")->ZUVApiURL);

  Settings t;
  ASSERT_TRUE(Resolve(t, envOf({{"TS_API", "http://var"}, {"TS_ZUVAPI", "http://zuv"}})).has_value());
  EXPECT_EQ(t.Current.ApiURL, "http://var");
  EXPECT_EQ(t.Current.ZUVApiURL, "http://zuv");
}

TEST(Resolve, EveryFallbackVariable) {
  Settings s;
  ASSERT_TRUE(Resolve(s, envOf({{"TS_ENV", "local"},
                                {"TS_TENANT", "tn"},
                                {"TS_ISSUER", "is"},
                                {"TS_CLIENTID", "ci"},
                                {"TS_CLIENTSECRET", "cs"},
                                {"TS_AUTH_PARAMS", "ap"},
                                {"TS_TOKEN", "tok"}}))
                  .has_value());
  LoginParams p = GetClientConfig(s);
  EXPECT_EQ(p.ApiURL, "http://127.0.0.1:8081");
  EXPECT_EQ(p.IdentityServerURL, "");
  EXPECT_EQ(p.AuthValue, "Bearer tok");
  EXPECT_EQ(p.AuthParams, "ap");
  EXPECT_EQ(p.Tenant, "tn");
  EXPECT_EQ(p.Issuer, "is");
  EXPECT_EQ(p.ClientID, "ci");
  EXPECT_EQ(p.ClientSecret, "cs");
  EXPECT_EQ(p.Timeout, std::chrono::minutes(1));
}

TEST(Resolve, AuthorizationValue) {
  struct Case {
    std::string flagKey, flagToken;
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {"key", "tok", {}, "key"},
      {"", "tok", {}, "Bearer tok"},
      {"", "", {}, ""},
      {"", "tok", {{"TS_APIKEY", "envkey"}}, "envkey"},
      {"", "", {{"TS_TOKEN", "t2"}}, "Bearer t2"},
  };
  // Resolve writes the variables back into the flags, so each case needs its own Settings. The
  // fourth case shows a key from the environment beating a token given as a flag.
  for (const auto& c : cases) {
    Settings s;
    s.Flags.ApiKey = c.flagKey;
    s.Flags.Token = c.flagToken;
    ASSERT_TRUE(Resolve(s, envOf(c.env)).has_value());
    EXPECT_EQ(s.AuthValue, c.want);
  }
}

TEST(Resolve, UnknownEnvironment) {
  Settings s;
  auto r = Resolve(s, envOf({{"TS_ENV", "staging"}}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "environment staging does not exists");
}

}  // namespace
}  // namespace tess::cli::config
