// Start-up, the route table and serving.
#include "cli/server/server.hpp"

#include <charconv>
#include <cstring>
#include <cstdlib>

#include "cli/commands/options.hpp"
#include "cli/commands/tree.hpp"
#include "cli/server/access.hpp"
#include "pdflegacy/api/client.hpp"
#include "platform/errors/errors.hpp"
#include "platform/transport/transport.hpp"
#include "servicekit/log.hpp"

namespace tess::cli::server {

namespace log = servicekit::log;
namespace errors = platform::errors;

// Turns the process settings into a running server in three steps: RunServer gathers a
// StartupInput, NewState builds the clients from it, and NewApp binds the route groups to the
// finished state before ListenAndServe blocks on them. The route groups share one const state
// through a shared pointer, so it must be complete before any route is added. The guard set on the
// router decides whether a request without its own credentials reaches its handler. A failure in
// NewState ends the start before a port is opened.
Result<StatePtr> NewState(StartupInput in) {
  auto st = std::make_shared<State>();
  st->in = std::move(in);
  // These references point into st->in, so they are bound after the move; bound to `in` they would
  // see moved-from strings.
  const config::Config& cfg = st->in.cfg;
  const config::LoginParams& login = st->in.login;
  // 1. The platform API client for the configured credentials (no login here).
  config::LoginParams p = login;
  p.ApiURL = cfg.ApiURL;
  p.ZUVApiURL = cfg.ZUVApiURL;
  p.IdentityServerURL = cfg.KeycloakURL;
  // Stored back so that later readers of st->in.login see the same URLs as the platform client;
  // `login` refers to this object too, and its AuthValue is unchanged.
  st->in.login = p;
  st->apiClient = api::NewClient(p);
  // 2. The identity-provider client.
  st->keycloakClient =
      tess::pdf::authentication::NewKeycloakClient(cfg.KeycloakURL, login.AuthValue, cfg.KeycloakClientID, cfg.KeycloakRealm);
  // The one-shot clients' HTTP client: tracing headers and the user agent, no authorization.
  st->serverHttpClient = std::make_shared<const net::Client>(
      tess::platform::transport::NewTessellariumTransport(api::DefaultUserAgent(), ""),
      net::ClientOptions{.timeout = std::chrono::seconds(60)});
  // 3. The one-shot client.
  st->oneshotClient = api::oneshot::NewClient(cfg.OneshotApiURL, *st->serverHttpClient, st->keycloakClient);
  // 4. The legacy document client.
  st->legacyClient = tess::pdflegacy::client::NewClient(cfg.ApiURL, login.AuthValue);
  // 5. The current document client.
  st->documentClient = tess::pdf::api::NewClient(st->keycloakClient, cfg.ApiURL, login.AuthValue);
  // 6. The stateless services shared by every request.
  auto processor = cli::pdf::NewProcessor();
  if (!processor) return fail(processor.error());
  st->pdfProcessor = *processor;
  st->fileDownloadClient = archive::download::NewClient();
  return StatePtr(st);
}

namespace {

// A request without its own "Authorization" may act with the start-up credentials only from
// this machine (access.hpp).
Middleware credentialGuard() {
  // A non-empty "Authorization" passes whatever its value; this step does not check it. Without
  // one, the peer address, Host and Origin are judged together.
  return [](Exchange& ex, const Handler& next) -> Result<void> {
    if (!ex.Header("Authorization").empty()) return next(ex);
    RequestOrigin origin{ex.RemoteAddr(), ex.Header("Host"), ex.Header("Origin")};
    if (MayUseStartupCredentials(origin)) return next(ex);
    log::Warn(ex.Ctx(), "Refused a request without credentials from outside this machine",
              log::String("remote_addr", ex.RemoteAddr()), log::String("host", ex.Header("Host")),
              log::String("origin", ex.Header("Origin")));
    // The 401 is written here and `next` is not called, so success is returned: the request is
    // already answered.
    errorResponse(ex, 401,
                  errors::NewError(ex.Ctx(), errors::CodeUnauthorized, errors::MessageUnauthorized));
    return {};
  };
}

}  // namespace

App NewApp(StatePtr state) {
  App app;
  app.middleware.push_back(TracingMiddleware());
  app.middleware.push_back(HandleError(state->in.verbosity));
  Router& r = app.router;
  r.SetGuard(credentialGuard());
  addAccountRoutes(r, state);
  addDocumentRoutes(r, state);
  addRequestRoutes(r, state);
  addMedicalRoutes(r, state);
  addDocs(r);
  return app;
}

Result<void> RunServer(shell::Command& cmd, const shell::Args&) {
  const Context& ctx = cmd.Ctx();
  const auto& settings = config::Process();
  StartupInput in;
  in.cfg = settings.Current;
  in.login = config::GetClientConfig(settings);
  in.verbosity = static_cast<long>(settings.Flags.Verbose);
  const auto& switches = commands::EnabledSwitches();
  in.ePrescriptionEnabled = switches.ePrescription;
  in.covidCertificateEnabled = switches.covidCertificate;
  // The key enters the state only with the COVID switch on; otherwise the field stays empty even
  // if the option was given.
  in.integratorKey = switches.covidCertificate ? commands::Opts().server.integratorKey : "";
  auto state = NewState(std::move(in));
  if (!state) return fail(state.error());
  App app = NewApp(*state);

  ListenOptions opts;
  if (const char* max = std::getenv("TS_SERVER_MAX_BODY_BYTES"); max != nullptr && *max != '\0') {
    std::size_t v = 0;
    auto [ptr, ec] = std::from_chars(max, max + std::strlen(max), v);
    // The whole text must be digits: "1048576" gives 1 MiB, while "10MB" stops at 'M' and is
    // refused, as are 0 and a value too large for size_t. An unset or empty variable keeps the
    // default.
    if (ec != std::errc() || *ptr != '\0' || v == 0) {
      return fail(fmt::format("TS_SERVER_MAX_BODY_BYTES: not a positive number of bytes: {}", max));
    }
    opts.maxBodyBytes = v;
  }
  auto served = ListenAndServe(app, "::", commands::Opts().server.port, opts);
  if (!served) {
    log::Error(ctx, "Unexpected server error", log::ErrorAttr(served.error()));
    // The cause has just been logged, so only the exit status is passed on.
    return fail(shell::ExitWith(1));
  }
  return {};
}

}  // namespace tess::cli::server
