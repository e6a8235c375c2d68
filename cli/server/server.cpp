// Start-up, the route table and serving.
#include "cli/server/server.hpp"

#include <charconv>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "cli/commands/options.hpp"
#include "cli/commands/tree.hpp"
#include "cli/server/access.hpp"
#include "cli/server/disconnect.hpp"
#include "pdflegacy/api/client.hpp"
#include "platform/errors/errors.hpp"
#include "platform/transport/transport.hpp"
#include "servicekit/log.hpp"
#include "servicekit/tracing.hpp"

namespace tess::cli::server {

namespace log = servicekit::log;
namespace errors = platform::errors;

Result<StatePtr> NewState(StartupInput in) {
  auto st = std::make_shared<State>();
  st->in = std::move(in);
  const config::Config& cfg = st->in.cfg;
  const config::LoginParams& login = st->in.login;
  // 1. The platform API client for the configured credentials (no login here).
  config::LoginParams p = login;
  p.ApiURL = cfg.ApiURL;
  p.ZUVApiURL = cfg.ZUVApiURL;
  p.IdentityServerURL = cfg.KeycloakURL;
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
  return [](Exchange& ex, const Handler& next) -> Result<void> {
    if (!ex.Header("Authorization").empty()) return next(ex);
    RequestOrigin origin{ex.RemoteAddr(), ex.Header("Host"), ex.Header("Origin")};
    if (MayUseStartupCredentials(origin)) return next(ex);
    log::Warn(ex.Ctx(), "Refused a request without credentials from outside this machine",
              log::String("remote_addr", ex.RemoteAddr()), log::String("host", ex.Header("Host")),
              log::String("origin", ex.Header("Origin")));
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

namespace {

// One worker per connection being served; connections beyond the workers wait for the next free one.
class WorkerPool final : public httplib::TaskQueue {
 public:
  explicit WorkerPool(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
  }
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }
  void shutdown() override {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  void work() {
    while (true) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
        if (stop_ && jobs_.empty()) return;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      fn();
    }
  }
  std::vector<std::thread> threads_;
  std::deque<std::function<void()>> jobs_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
};

// Set while a request passes through the app, so the error handler leaves those answers alone.
thread_local bool answeredByApp = false;

}  // namespace

Result<void> ListenAndServe(const App& app, const std::string& host, const std::string& port,
                            const ListenOptions& opts, const std::function<void(int port)>& bound) {
  DisconnectWatcher watcher;  // outlives the server's workers
  httplib::Server svr;
  svr.new_task_queue = [n = opts.workers] { return new WorkerPool(n); };
  svr.set_tcp_nodelay(true);
  // SO_REUSEADDR only: the library's default also sets SO_REUSEPORT, which would let a second
  // process bind the same port and take a share of its connections.
  socket_t listening = INVALID_SOCKET;
  svr.set_socket_options([&listening](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const void*>(&yes), sizeof(yes));
    listening = sock;  // the last socket made is the one bound
  });
  svr.set_payload_max_length(opts.maxBodyBytes);
  svr.set_read_timeout(opts.readTimeout);
  svr.set_write_timeout(opts.writeTimeout);
  svr.set_keep_alive_timeout(static_cast<time_t>(opts.idleTimeout.count()));
  svr.set_keep_alive_max_count(1000);

  auto dispatch = [&app, &watcher](const httplib::Request& req, httplib::Response& res) {
    answeredByApp = true;
    // The request's context ends when its client goes away.
    auto [ctx, cancel] = RequestContext(req).WithCancel();
    auto watch = watcher.Add({req.local_addr, req.remote_addr, req.local_port, req.remote_port}, cancel);
    Exchange ex(req, res, ctx);
    (void)Serve(ex, app.middleware, app.router);
  };
  for (auto add : {&httplib::Server::Get, &httplib::Server::Post, &httplib::Server::Put, &httplib::Server::Delete,
                   &httplib::Server::Options, &httplib::Server::Patch}) {
    (svr.*add)(".*", dispatch);
  }
  // Answers the library gives before routing (a body over the limit, a malformed request) get
  // the framework's error form and a trace of their own.
  svr.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (answeredByApp) {
      answeredByApp = false;
      return;
    }
    Exchange ex(req, res, Context::Background());
    auto traced = servicekit::tracing::SetTracingContext(ex.Ctx(), ex.Header(servicekit::tracing::kTraceParentHeader));
    if (!traced.traceparent.empty()) ex.SetHeader(std::string(servicekit::tracing::kTraceParentHeader), traced.traceparent);
    ex.FrameworkError(res.status, StatusText(res.status));
  });
  // A request without Content-Length and Transfer-Encoding has no body (RFC 9112); the library
  // would try to read one, so such requests are answered here, before it reads.
  svr.set_pre_routing_handler([dispatch](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding") && req.method != "GET" &&
        req.method != "HEAD" && req.method != "OPTIONS") {
      dispatch(req, res);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  svr.set_post_routing_handler([](const httplib::Request&, httplib::Response&) { answeredByApp = false; });

  int portNumber = 0;
  {
    const char* b = port.data();
    auto [ptr, ec] = std::from_chars(b, b + port.size(), portNumber);
    if (port.empty() || ec != std::errc() || ptr != b + port.size() || portNumber < 0 || portNumber > 65535) {
      return fail(fmt::format("listen tcp: address {}: invalid port", port));
    }
  }
  int p = portNumber;
  if (portNumber == 0) {
    p = svr.bind_to_any_port(host);
    if (p < 0 && host == "::") p = svr.bind_to_any_port("0.0.0.0");
    if (p < 0) return fail(fmt::format("listen tcp {}:{}: bind failed", host, port));
  } else if (!svr.bind_to_port(host, portNumber) && !(host == "::" && svr.bind_to_port("0.0.0.0", portNumber))) {
    return fail(fmt::format("listen tcp {}:{}: bind: address already in use or not available", host, port));
  }
  // The library listens with a backlog of 5 connections: a burst of new connections (a browser
  // page, several clients, clients reconnecting after their keep-alive limit) overflows it, and
  // each dropped connection waits a second or more for the client's retry. Listening again on the
  // bound socket raises the backlog to the system's limit.
  if (listening != INVALID_SOCKET) ::listen(listening, SOMAXCONN);
  fmt::print("⇨ http server started on {}\n", fmt::format("[::]:{}", p));
  std::fflush(stdout);
  if (bound) bound(p);
  if (!svr.listen_after_bind()) return fail("accept failed: the listener stopped");
  return {};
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
  in.integratorKey = switches.covidCertificate ? commands::Opts().server.integratorKey : "";
  auto state = NewState(std::move(in));
  if (!state) return fail(state.error());
  App app = NewApp(*state);

  ListenOptions opts;
  if (const char* max = std::getenv("TS_SERVER_MAX_BODY_BYTES"); max != nullptr && *max != '\0') {
    std::size_t v = 0;
    auto [ptr, ec] = std::from_chars(max, max + std::strlen(max), v);
    if (ec != std::errc() || *ptr != '\0' || v == 0) {
      return fail(fmt::format("TS_SERVER_MAX_BODY_BYTES: not a positive number of bytes: {}", max));
    }
    opts.maxBodyBytes = v;
  }
  auto served = ListenAndServe(app, "::", commands::Opts().server.port, opts);
  if (!served) {
    log::Error(ctx, "Unexpected server error", log::ErrorAttr(served.error()));
    return fail(shell::ExitWith(1));
  }
  return {};
}

}  // namespace tess::cli::server
