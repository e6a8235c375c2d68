#pragma once
// The local REST API of server mode (`tessellarium server`).
//
// Start-up builds the long-lived state once (the clients for the configured credentials, the
// shared PDF processor and download client); after that nothing changes it and every request only
// reads it. Each request then acts with its own credentials: a per-request platform client and
// document service are built from its "Authorization" (and "Authorization-Params") headers, or
// the start-up ones are used when it sends none and comes from this machine (access.hpp).

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "cli/service/service.hpp"
#include "cli/api/client.hpp"
#include "cli/api/oneshot/client.hpp"
#include "cli/archive/download.hpp"
#include "cli/config/config.hpp"
#include "cli/pdf/processor.hpp"
#include "cli/server/http.hpp"
#include "cli/shell/command.hpp"
#include "net/client.hpp"
#include "pdf/api/client.hpp"
#include "pdf/authentication/keycloak.hpp"
#include "pdflegacy/api/client.hpp"

namespace tess::cli::server {

// Limits of the listener. The defaults suit large PDF bodies on a local machine and hold against
// clients that are slow, idle, oversized or malformed. 0 for a count: chosen from the CPUs the
// process may use and its descriptor limit (ServingLimitsFor).
struct ListenOptions {
  std::size_t maxBodyBytes = std::size_t{512} << 20;  // TS_SERVER_MAX_BODY_BYTES overrides it
  std::size_t headerLimitBytes = 64 * 1024;           // request line and header fields
  // The whole request head, from the accept or from the end of the previous answer.
  std::chrono::seconds headTimeout{10};
  // The body: this floor plus the time the bytes received so far take at bodyMinBytesPerSecond.
  std::chrono::seconds bodyTimeoutFloor{30};
  std::size_t bodyMinBytesPerSecond = 64 * 1024;
  // The bodies of all connections together (declared lengths count from the head on); past it
  // 503. 0: twice maxBodyBytes, at least 64 MiB.
  std::size_t bodyBudgetBytes = 0;
  // An answer: this floor plus the time its bytes take at bodyMinBytesPerSecond.
  std::chrono::seconds writeTimeout{60};
  // How long a kept-alive connection may wait for the first byte of its next request.
  std::chrono::seconds idleTimeout{5};
  // After a refused request: how long, and how much, of what the client still sends is dropped
  // before the connection closes.
  std::chrono::seconds drainTimeout{2};
  std::size_t drainBytes = 1 << 20;
  std::size_t ioThreads = 0;       // 0: one per CPU, at most 4
  std::size_t workers = 0;         // route handlers running at once; 0: 4 per CPU
  std::size_t queueLimit = 1024;   // requests waiting for a worker; past it 503
  std::size_t maxConnections = 0;  // 0: min(10000, descriptor hard limit - reserve)
};

// The counts a listener runs with.
struct ServingLimits {
  std::size_t ioThreads = 1, workers = 1, queue = 1, maxConnections = 1;
};
// The counts for `opts`; raises the soft descriptor limit to fit the connection cap and a
// reserve (256 + 4 per worker) for the sockets and files the handlers open.
ServingLimits ServingLimitsFor(const ListenOptions& opts);

// What the server reads at start: the resolved configuration and global settings.
struct StartupInput {
  config::Config cfg;
  config::LoginParams login;
  long verbosity = 0;
  std::string integratorKey;
  bool ePrescriptionEnabled = false;
  bool covidCertificateEnabled = false;
};

// The start-up state, read-only once built.
struct State {
  StartupInput in;
  api::ClientPtr apiClient;
  std::shared_ptr<const tess::pdf::authentication::Client> keycloakClient;
  std::shared_ptr<const api::oneshot::Client> oneshotClient;
  tess::pdflegacy::client::ClientPtr legacyClient;
  tess::pdf::api::ClientPtr documentClient;
  std::shared_ptr<const cli::pdf::Processor> pdfProcessor;
  archive::download::ClientPtr fileDownloadClient;
  // The HTTP client of every one-shot client of the server: tracing headers and user agent, no
  // authorization of its own.
  std::shared_ptr<const net::Client> serverHttpClient;
  const Random* random = &SecureRandom();
};
using StatePtr = std::shared_ptr<const State>;

// Builds the start-up state; opens no connection.
Result<StatePtr> NewState(StartupInput in);

// The route table with its middleware, over the given state.
struct App {
  Router router;
  std::vector<Middleware> middleware;
};
App NewApp(StatePtr state);

// Serves `app` on host:port until the listener fails; `bound` (when set) is called with the
// port once listening. Failure: the listener's error.
Result<void> ListenAndServe(const App& app, const std::string& host, const std::string& port,
                            const ListenOptions& opts, const std::function<void(int port)>& bound = {});

// The run step of the `server` command: state, app and listener from the process settings, on
// all interfaces at the port of the flag `port`. When the listener cannot be opened or fails it
// logs "Unexpected server error" and the command ends with status 1.
Result<void> RunServer(shell::Command& cmd, const shell::Args& args);

// ---- per request (credentials.cpp) ----

Result<api::ClientPtr> getApiClient(const State& s, Exchange& ex);
std::shared_ptr<const api::oneshot::Client> getOneshotApiClient(const State& s, Exchange& ex);
tess::pdflegacy::client::ClientPtr getPdfApiClient(const State& s, Exchange& ex);
tess::pdf::api::ClientPtr getPdfApiV3Client(const State& s, Exchange& ex);
Result<service::Service> getCmdService(const State& s, Exchange& ex);
void handleCmdInitError(Exchange& ex, const Err& err);
// The request's document key: "encryption-key" (64 hex digits, else an HTTPError 400), or a new
// key in lowercase hex.
Result<std::string> getOrCreateEncryptionKey(const State& s, Exchange& ex);
// Answers a failure of getOrCreateEncryptionKey: text 400 for a malformed key, text 500 otherwise.
void answerKeyError(Exchange& ex, const Err& err);
void errorResponse(Exchange& ex, int status, const Err& err);
// The status of a failure whose error is itself an `Error` with one of `codes`; 500 otherwise.
int statusForErrorCode(const Err& err, std::initializer_list<std::string_view> codes);

// ---- request readers (readers.cpp) ----

Result<service::SignaturePosition> parseSignaturePositionParams(const Exchange& ex);
Result<void> setDigitalTwinOptions(const Exchange& ex, cli::pdf::PrepareParams& params);
// Exactly "true".
bool exactTrue(std::string_view v);

// ---- routes ----
// A route handler over the shared state.
using StateHandler = Result<void> (*)(const State&, Exchange&);
inline Handler withState(const StatePtr& st, StateHandler h) {
  return [st, h](Exchange& ex) { return h(*st, ex); };
}
void addAccountRoutes(Router& r, const StatePtr& s);
void addDocumentRoutes(Router& r, const StatePtr& s);
void addRequestRoutes(Router& r, const StatePtr& s);
// The statuses of the request routes that answer with the error record: cancel and cancel all
// know "signer_not_found" (404); the reading routes (status, list, file status) do not (500).
int cancelRouteStatus(const Err& err);
int readRouteStatus(const Err& err);
// The ePrescription routes (with ePrescriptionEnabled) and the COVID route (with covidCertificateEnabled).
void addMedicalRoutes(Router& r, const StatePtr& s);
void addDocs(Router& r);

}  // namespace tess::cli::server
