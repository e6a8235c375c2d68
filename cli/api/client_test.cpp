/*
 * Drives the API client over HTTP against a fake platform server that answers from a route table
 * and records what it receives. The fixture starts the server with default routes and prepares a
 * context that already carries a trace; a test then overrides routes with On, calls the client and
 * checks both the result and the recorded requests. Routes and recorded requests last for the
 * whole test body, so tests clear them before counting or indexing again. Tests outside the
 * fixture cover the feature accessors, the user's JSON form and the user agent text, none of which
 * need a server.
 */
#include <gtest/gtest.h>

#include <set>

#include "cli/api/client.hpp"
#include "cli/api/client_impl.hpp"
#include "net/url.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/tracing.hpp"
#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::cli::api {
namespace {

using fakeplatform::Answer;
using fakeplatform::FakePlatform;
using fakeplatform::Json;
using platform::errors::ApiError;
namespace tracing = servicekit::tracing;

class ClientTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so tests may rely on a started server.
  // The context gets its trace before any call, because tests later compare the headers sent with
  // the trace ids held in ctx.
  void SetUp() override {
    ASSERT_TRUE(fake.Start());
    fake.InstallDefaults();
    auto c = tracing::UpdateTraceContext(Context::Background());
    ASSERT_TRUE(c);
    ctx = *c;
  }
  // Builds a new client on each call. The platform, ZUV and identity server URLs all point at the
  // same fake, so platform calls and token requests land in one request log and can be told apart
  // by path.
  ClientPtr client(std::string auth = "Bearer tok", std::string tenant = "acme", std::string issuer = "",
                   std::string clientID = "", std::string secret = "") {
    return NewClient(config::LoginParams{.ApiURL = fake.URL(), .ZUVApiURL = fake.URL(), .IdentityServerURL = fake.URL(), .AuthValue = std::move(auth), .Tenant = std::move(tenant), .Issuer = std::move(issuer), .ClientID = std::move(clientID), .ClientSecret = std::move(secret), .Timeout = std::chrono::seconds(5)});
  }
  FakePlatform fake;
  Context ctx;
};

// One User call is two requests in a fixed order: the user, then the identities. Both must carry
// the user agent, the authorization value and a traceparent belonging to the run's trace.
TEST_F(ClientTest, CallShape) {
  auto user = client()->User(ctx);
  ASSERT_TRUE(user) << user.error().text();
  auto reqs = fake.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/user");
  EXPECT_EQ(reqs[1].path, "/user/identity");
  const auto run = tracing::GetTraceContext(ctx);
  // Seeded with the run's own parent id, so the set reaches 1 + 2 = 3 only if both requests drew
  // ids that differ from the run's and from each other.
  std::set<std::string> parents{run.ParentID};
  for (const auto& r : reqs) {
    EXPECT_EQ(r.Header("User-Agent"), "tessellarium-cli/1.13.0");
    EXPECT_EQ(r.Header("Authorization"), "Bearer tok");
    auto tp = tracing::ParseTraceParent(r.Header("traceparent"));
    ASSERT_TRUE(tp) << r.Header("traceparent");
    EXPECT_EQ(tp->TraceID, run.TraceID);
    EXPECT_EQ(tp->Version, "00");
    parents.insert(tp->ParentID);
  }
  EXPECT_EQ(parents.size(), 3u) << "each call draws a fresh parent id";
  // The identities of the second call replace whatever the first reply held.
  ASSERT_EQ(user->Identities.size(), 1u);
  EXPECT_EQ(user->Identities[0].UID, "id-1");
  EXPECT_EQ(user->Email, "alice@example.com");
}

TEST_F(ClientTest, BodiesAndQueries) {
  // Bodies are compact JSON with <, >, & escaped; some calls add one line break.
  Json j = {{"b", "<&>"}, {"a", 1}};
  // Keys keep their insertion order, "b" before "a", so the encoder must not sort them.
  EXPECT_EQ(detail::EncodeBody(j, true), "{\"b\":\"\\u003c\\u0026\\u003e\",\"a\":1}\n");
  EXPECT_EQ(detail::EncodeBody(j, false), "{\"b\":\"\\u003c\\u0026\\u003e\",\"a\":1}");
  fake.On("POST", "/thing", Answer::Status(204));
  net::Client plain;
  // The query encoder, unlike the body encoder, sorts by key: z and a go in, "a=b+c&z=1" comes
  // out, with the space written as a plus sign.
  auto r = detail::Send(plain, ctx, "POST", fake.URL() + "/thing?" + net::EncodeQuery({{"z", "1"}, {"a", "b c"}}),
                        detail::EncodeBody(j, true), true);
  // A 204 has no body, yet with status mapping on it still counts as success, since only 400 and
  // above are turned into errors.
  ASSERT_TRUE(r);
  auto got = fake.Requests("POST", "/thing").at(0);
  EXPECT_EQ(got.query, "a=b+c&z=1");
  EXPECT_EQ(got.Header("Content-Type"), "application/json");
  // The line break added by EncodeBody has to survive the sending as the last byte of the body.
  EXPECT_EQ(got.body.back(), '\n');
}

TEST_F(ClientTest, StatusMapping) {
  // Each row is one reply and the error expected from it. An empty body still gives an ApiError,
  // with the code taken from the status, while a body that is not JSON gives a plain error quoting
  // status and body. The jurisdiction message is matched with its exact case: "invalid
  // jurisdiction" gets its own code, "Invalid Jurisdiction" stays "unknown_error".
  struct Case {
    int status;
    std::string body;
    int wantStatus;  // 0: a plain error, not an ApiError
    std::string code, message;
  } cases[] = {
      {403, R"({"message":"nope"})", 403, "unknown_error", "nope"},
      {400, R"({"message":"invalid jurisdiction"})", 400, "invalid_jurisdiction", "invalid jurisdiction"},
      {400, R"({"message":"Invalid Jurisdiction"})", 400, "unknown_error", "Invalid Jurisdiction"},
      {401, R"({"message":"who"})", 401, "unauthorized", "who"},
      {404, "", 404, "not_found", ""},
      {409, R"({"message":"again"})", 409, "conflict", ""},
      {500, "", 500, "unknown_error", ""},
      {502, "<html>bad gateway</html>", 0, "", "error response from the server status: 502, body: <html>bad gateway</html>"},
  };
  for (const auto& c : cases) {
    fake.ClearRoutes();
    fake.On("GET", "/config", Answer::Text(c.body, c.status, "application/json"));
    auto r = client()->Config(ctx);
    ASSERT_FALSE(r) << c.status;
    // As gives a null pointer when the error is not an ApiError, which is how the 502 row is told
    // from the others.
    const ApiError* api = As<ApiError>(r.error());
    if (c.wantStatus == 0) {
      EXPECT_EQ(api, nullptr);
      EXPECT_EQ(r.error().text(), c.message);
      continue;
    }
    ASSERT_NE(api, nullptr) << r.error().text();
    EXPECT_EQ(api->StatusCode, c.wantStatus);
    EXPECT_EQ(api->Code, c.code);
    // The message of a 409 is left unchecked, so the empty string in that row is not an
    // expectation.
    if (c.status != 409) {
      EXPECT_EQ(api->Message, c.message);
    }
    // The error carries the trace id of the run, so a failure can be matched to the request that
    // caused it.
    EXPECT_EQ(api->Trace.TraceID, tracing::GetTraceContext(ctx).TraceID);
  }
  // A 403 is "forbidden" for users: the status decides, not the code.
  fake.ClearRoutes();
  fake.On("GET", "/config", Answer::JSON({{"message", "nope"}}, 403));
  auto r = client()->Config(ctx);
  ASSERT_FALSE(r);
  // The client itself gives this reply the code "unknown_error", as in the first row of the table;
  // HandleAPIError is the step that turns it into "forbidden".
  auto handled = platform::errors::HandleAPIError(ctx, r.error());
  EXPECT_EQ(platform::errors::GetErrorCode(handled), "forbidden");
}

// Covers three calls that treat replies differently: Health wants a JSON list, Ping hands back the
// raw text, and Config decodes an object leniently about keys but strictly about syntax.
TEST_F(ClientTest, HealthPingConfig) {
  auto h = client()->Health(ctx);
  ASSERT_TRUE(h) << h.error().text();
  ASSERT_EQ(h->size(), 3u);
  EXPECT_EQ((*h)[1].ServiceName, "postgres");

  // Setting a route again replaces its earlier answer, so each client call below sees the latest
  // one.
  fake.On("GET", "/health", Answer::Text("db down", 503));
  h = client()->Health(ctx);
  ASSERT_FALSE(h);
  // Health words its own failure, without the comma before "body" that the shared status rule
  // uses, and it never becomes an ApiError here even though the status is 503.
  EXPECT_EQ(h.error().text(), "error response from the server status: 503 body: db down");
  EXPECT_EQ(As<ApiError>(h.error()), nullptr);

  // Valid JSON with status 200 still fails when it is an object instead of the list of services.
  fake.On("GET", "/health", Answer::JSON({{"status", "ok"}}));
  EXPECT_FALSE(client()->Health(ctx));

  // An empty reply is a successful ping, and the text comes back untrimmed, as the " pong\n" case
  // shows.
  fake.On("GET", "/ping", Answer::Text(""));
  auto p = client()->Ping(ctx);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, "");
  fake.On("GET", "/ping", Answer::Text(" pong\n"));
  EXPECT_EQ(*client()->Ping(ctx), " pong\n");

  // Unknown keys are ignored and a missing "client_versions" leaves an empty policy with zero lead
  // times, so an older or newer platform does not break decoding.
  fake.On("GET", "/config", Answer::JSON({{"root_ca_key", "k"}, {"unknown", 1}}));
  auto cfg = client()->Config(ctx);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->RootCAKey, "k");
  EXPECT_TRUE(cfg->ClientVersions.Minimum.empty());
  EXPECT_EQ(cfg->ClientVersions.LeadTimeWarning.count(), 0);
  // Lead times travel as a count of nanoseconds: 86400000000000 / 1000000000 = 86400 seconds,
  // which is 24 hours.
  fake.On("GET", "/config", Answer::JSON({{"client_versions", {{"lead_time_warning", 86400000000000LL}}}}));
  EXPECT_EQ(client()->Config(ctx)->ClientVersions.LeadTimeWarning, std::chrono::hours(24));
  fake.On("GET", "/config", Answer::Text("not json"));
  EXPECT_FALSE(client()->Config(ctx));
  Answer cut = Answer::JSON(FakePlatform::DefaultConfig());
  // The reply breaks off early. It must surface as an error, not as a configuration with some
  // fields quietly left empty.
  cut.truncateAt = 20;
  fake.On("GET", "/config", cut);
  EXPECT_FALSE(client()->Config(ctx));
}

TEST_F(ClientTest, UserFailuresAndSettings) {
  // Only the second of User's two requests fails. The whole call must fail with that status
  // instead of returning a user without identities.
  fake.On("GET", "/user/identity", Answer::JSON({{"message", "expired"}}, 401));
  auto u = client()->User(ctx);
  ASSERT_FALSE(u);
  ASSERT_NE(As<ApiError>(u.error()), nullptr);
  EXPECT_EQ(As<ApiError>(u.error())->StatusCode, 401);

  auto s = client()->GetSetting(ctx);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->at(0).ID, "default_language");
  auto req = fake.Requests("GET", "/setting").at(0);
  // The content type is expected on this GET too, so it cannot be tied only to calls that send a
  // body.
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_FALSE(req.Header("traceparent").empty());
  // An empty 200 reply is an error for settings, whereas Ping accepts it: here the body has to
  // decode.
  fake.On("GET", "/setting", Answer::Text("", 200, "application/json"));
  EXPECT_FALSE(client()->GetSetting(ctx));

  // This client sends the key as the whole authorization value, without a "Bearer" prefix.
  auto uc = NewAPIUserClient(fake.URL(), fake.URL(), "key-1", std::chrono::seconds(5));
  fake.ClearRequests();
  // Puts back a good answer in place of the 401 set at the top of the test; otherwise User would
  // fail again.
  fake.On("GET", "/user/identity", Answer::JSON(FakePlatform::DefaultIdentities()));
  auto u2 = uc->User(ctx);
  ASSERT_TRUE(u2) << u2.error().text();
  EXPECT_EQ(u2->Identities.size(), 1u);
  EXPECT_EQ(fake.Requests().at(0).Header("Authorization"), "key-1");
}

TEST(Features, Accessors) {
  // Wraps a JSON object as the feature map, so that each accessor can be fed one exact shape.
  auto features = [](Json j) {
    Features f;
    f.Map = std::move(j);
    return f;
  };
  auto f = features({{"esigning", {{"pades_sign", true}}}});
  EXPECT_TRUE(f.PAdESSignEnabled());
  Esigning onlyPades;
  onlyPades.PAdESSign = true;
  EXPECT_EQ(f.GetEsigning(), onlyPades);
  // A value of the wrong JSON type counts as not set: neither the string "true" nor the number 1
  // switches a flag on.
  EXPECT_FALSE(features({{"esigning", {{"can_sign", "true"}, {"can_certify", 1}}}}).GetEsigning().CanSign);
  EXPECT_FALSE(features({{"esigning", {{"can_sign", "true"}, {"can_certify", 1}}}}).GetEsigning().CanCertify);
  // A section that is not an object reads as all defaults.
  EXPECT_EQ(features({{"esigning", true}}).GetEsigning(), Esigning{});
  EXPECT_EQ(features({{"digital_archive", {{"shortener_url", "https://s/"}}}}).GetDigitalArchive().ShortenerURL, "https://s");
  EXPECT_EQ(features({{"digital_archive", {{"shortener_url", "https://s//"}}}}).GetDigitalArchive().ShortenerURL, "https://s/");
  EXPECT_EQ(features({{"digital_archive", {{"shortener_url", "/"}}}}).GetDigitalArchive().ShortenerURL, "/");
  auto ds = features({{"document_store", {{"download_base_url", "https://d/"}, {"store_base_url", 7}}}}).GetDocumentStore();
  // Document store URLs keep their trailing slash, unlike the shortener URL, and the number 7
  // given for a URL reads as empty.
  EXPECT_EQ(ds.DownloadBaseUrl, "https://d/");
  EXPECT_EQ(ds.StoreBaseUrl, "");
  EXPECT_EQ(features(Json::object()).GetDocumentStore(), pdf::model::DocumentStore{});

  // The user's JSON form leaves out empty keys and keeps the feature map as sent.
  auto user = json::Unmarshal<User>(R"({"ID": 7, "features": {"x": {"y": [1]}}, "unknown": true})");
  ASSERT_TRUE(user);
  // The input spells the key "ID" and the output writes "id", so reading must accept the differing
  // case.
  EXPECT_EQ(user->Id, 7);
  EXPECT_EQ(json::Marshal(json::ToJson(*user)), R"({"id":7,"features":{"x":{"y":[1]}}})");
}

TEST_F(ClientTest, Login) {
  // The auth value must be "Bearer", in that case, followed by exactly one token. The auth params
  // are split at semicolons: "api-key" needs exactly one further part, whose content does not
  // matter, and a "token-exchange" option needs exactly one equals sign, so both an empty option
  // and "provider=a=b" are refused. The error repeats a refused type as it was typed.
  struct Case {
    std::string authValue, authParams, want, wantErr;
  } cases[] = {
      {"Bearer", "api-key;x", "", "invalid auth header"},
      {"bearer tok", "api-key;x", "", "invalid auth header"},
      {"Bearer a b", "api-key;x", "", "invalid auth header"},
      {"Token tok", "api-key;x", "", "invalid auth header"},
      {"Bearer tok", "api-key", "", "malformed api-key token"},
      {"Bearer tok", "api-key;a;b", "", "malformed api-key token"},
      {"Bearer tok", "api-key;whatever", "tok", ""},
      {"Bearer tok", "token-exchange;", "", "invalid token-exchange"},
      {"Bearer tok", "token-exchange;provider=a=b", "", "invalid token-exchange"},
      {"Bearer tok", "token-exchange;type=saml", "", "invalid token type: saml"},
      {"Bearer tok", "token-exchange;type=SAML", "", "invalid token type: SAML"},
      {"Bearer tok", "password;x", "", "invalid token type: password"},
  };
  for (const auto& c : cases) {
    auto r = client()->Login(ctx, c.authParams, c.authValue);
    if (c.wantErr.empty()) {
      ASSERT_TRUE(r) << c.authParams << ": " << r.error().text();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r) << c.authValue << " / " << c.authParams;
      EXPECT_EQ(r.error().text(), c.wantErr);
    }
  }
  // The count also covers the successful api-key row, which returns the bare token without any
  // request.
  EXPECT_EQ(fake.Requests().size(), 0u) << "no failure above reaches the identity provider";
}

TEST_F(ClientTest, TokenExchange) {
  auto c = client("Bearer subject-tok", "acme", "", "", "");
  // With no options, everything but the subject token comes from the client's parameters or from
  // defaults, including the jwt subject token type.
  auto r = c->Login(ctx, "token-exchange", "Bearer subject-tok");
  ASSERT_TRUE(r) << r.error().text();
  // An exchange returns a complete authorization value with its "Bearer" prefix, whereas the
  // api-key login returns the token alone.
  EXPECT_EQ(*r, "Bearer idp-exchanged-token");
  auto reqs = fake.Requests("POST", "/realms/acme/protocol/openid-connect/token");
  ASSERT_EQ(reqs.size(), 1u);
  // Keys in order; issuer, client id and secret fall back to the tenant.
  EXPECT_EQ(reqs[0].body,
            "client_id=acme&client_secret=acme"
            "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Atoken-exchange"
            "&requested_token_type=urn%3Aietf%3Aparams%3Aoauth%3Atoken-type%3Aaccess_token"
            "&scope=openid+email+profile&subject_issuer=acme&subject_token=subject-tok"
            "&subject_token_type=urn%3Aietf%3Aparams%3Aoauth%3Atoken-type%3Ajwt");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[0].Header("Accept"), "application/json");
  // The subject token travels only in the form, not in an Authorization header as well.
  EXPECT_FALSE(reqs[0].HasHeader("Authorization"));
  // The trace context is not refreshed for the exchange: the run's own parent id goes out.
  EXPECT_EQ(reqs[0].Header("traceparent"), tracing::GetTraceParent(ctx));

  fake.ClearRequests();
  c = client("Bearer t2", "acme", "idp", "cli", "sec");
  // Options in the auth params win over the client's parameters: the tenant "other" replaces
  // "acme" in the path and the provider "p" replaces the issuer "idp". The client id is not given,
  // so "cli" remains. The secret is given but empty, so it becomes the effective tenant "other",
  // not the configured "sec".
  ASSERT_TRUE(c->Login(ctx, "token-exchange;type=ACCESS_TOKEN;tenant=other;client_secret=;provider=p", "Bearer t2"));
  auto form = fake.Requests().at(0).Form();
  EXPECT_EQ(fake.Requests().at(0).path, "/realms/other/protocol/openid-connect/token");
  EXPECT_EQ(form["subject_token_type"], "urn:ietf:params:oauth:token-type:access_token");
  EXPECT_EQ(form["subject_issuer"], "p");
  EXPECT_EQ(form["client_id"], "cli");
  EXPECT_EQ(form["client_secret"], "other") << "present but empty falls back to the tenant";

  // Refusals by the identity provider stay plain errors that name only the status; they do not go
  // through the platform's ApiError mapping.
  fake.On("POST", "/realms/acme/protocol/openid-connect/token", Answer::JSON({{"error", "denied"}}, 401));
  auto bad = client()->Login(ctx, "token-exchange", "Bearer tok");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "unexpected status code: 401");
  EXPECT_EQ(As<ApiError>(bad.error()), nullptr);
  // A 200 is not enough: without an access_token the login fails instead of yielding an empty
  // credential.
  fake.On("POST", "/realms/acme/protocol/openid-connect/token", Answer::JSON({{"token_type", "Bearer"}}));
  EXPECT_EQ(client()->Login(ctx, "token-exchange", "Bearer tok").error().text(), "missing access_token in response");
}

TEST_F(ClientTest, LoginAndCreateClient) {
  config::LoginParams p;
  p.ApiURL = p.ZUVApiURL = p.IdentityServerURL = fake.URL();
  p.AuthValue = "Bearer tok";
  p.Tenant = "acme";
  auto c = LoginAndCreateClient(ctx, p);
  ASSERT_TRUE(c);
  EXPECT_EQ(fake.Requests().size(), 0u) << "no login without auth params";

  // From here the login result, not the original value, becomes the authorization of the client
  // that is returned.
  p.AuthParams = "api-key;x";
  c = LoginAndCreateClient(ctx, p);
  ASSERT_TRUE(c);
  ASSERT_TRUE((*c)->Ping(ctx));
  EXPECT_EQ(fake.Requests("GET", "/ping").at(0).Header("Authorization"), "tok") << "the bare key";

  p.AuthParams = "token-exchange";
  c = LoginAndCreateClient(ctx, p);
  ASSERT_TRUE(c) << c.error().text();
  // The api-key step already left a ping in the log, so it is cleared for at(0) to be the ping of
  // the new client.
  fake.ClearRequests();
  ASSERT_TRUE((*c)->Ping(ctx));
  EXPECT_EQ(fake.Requests("GET", "/ping").at(0).Header("Authorization"), "Bearer idp-exchanged-token");

  // A login failure is passed on as the error, and no client is returned that would call without
  // credentials.
  p.AuthValue = "";
  auto failed = LoginAndCreateClient(ctx, p);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "invalid auth header");
}

TEST_F(ClientTest, CredentialsStayWithThePlatform) {
  // A second server has an origin of its own that is not among the client's URLs, so it stands for
  // a foreign redirect target.
  FakePlatform other;
  ASSERT_TRUE(other.Start());
  // It answers with a valid user, so the call succeeds only if the redirect was followed.
  other.On("GET", "/elsewhere", Answer::JSON(FakePlatform::DefaultUser()));
  fake.On("GET", "/user", Answer::Redirect(other.URL() + "/elsewhere", 302));
  auto u = client("Bearer secret-token")->User(ctx);
  ASSERT_TRUE(u) << u.error().text();
  ASSERT_EQ(other.Requests().size(), 1u);
  // The header is dropped on the way to the other origin, while the first hop to the platform
  // still had it.
  EXPECT_FALSE(other.Requests()[0].HasHeader("Authorization"));
  EXPECT_EQ(fake.Requests("GET", "/user").at(0).Header("Authorization"), "Bearer secret-token");
}

TEST_F(ClientTest, UserPasswordValueIsExchangedNeverSent) {
  const config::Config saved = config::Process().Current;
  // The grant takes its realm and client id from the process-wide settings, not from the login
  // parameters. The space in the realm checks path escaping: "qes ident" becomes "qes%20ident".
  config::Process().Current.KeycloakClientID = "qes-ident";
  config::Process().Current.KeycloakRealm = "qes ident";
  // A "name|password" value is split at the bar and traded for a token on use; the ping then
  // carries that token.
  auto c = client("alice|wonderland");
  ASSERT_TRUE(c->Ping(ctx));
  auto grant = fake.Requests("POST", "/realms/qes%20ident/protocol/openid-connect/token");
  ASSERT_EQ(grant.size(), 1u);
  EXPECT_EQ(grant[0].body, "client_id=qes-ident&scope=openid&grant_type=password&username=alice&password=wonderland");
  // The grant request goes out without the trace and user agent headers that platform calls carry.
  EXPECT_FALSE(grant[0].HasHeader("traceparent"));
  EXPECT_FALSE(grant[0].HasHeader("User-Agent"));
  EXPECT_EQ(fake.Requests("GET", "/ping").at(0).Header("Authorization"), "Bearer idp-password-token");

  // A refused grant: the call goes out without any "Authorization", never with the raw value.
  fake.ClearRequests();
  ASSERT_TRUE(client("alice|wrong")->Ping(ctx));
  EXPECT_FALSE(fake.Requests("GET", "/ping").at(0).HasHeader("Authorization"));
  config::Process().Current = saved;
}

TEST(UserAgent, Default) {
  EXPECT_EQ(DefaultUserAgent(), "tessellarium-cli/1.13.0");
  // Either part may be empty: a missing version reads "unknown" and a missing name falls back to
  // "tessellarium", so the header keeps its "name-cli/version" shape.
  EXPECT_EQ(UserAgentFor("tessellarium", ""), "tessellarium-cli/unknown");
  EXPECT_EQ(UserAgentFor("", "2.0.0"), "tessellarium-cli/2.0.0");
}

}  // namespace
}  // namespace tess::cli::api
