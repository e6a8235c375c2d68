#pragma once
// A stand-in for the platform, for tests: one HTTP server on a loopback port that serves the
// platform API, the identity provider's token endpoints and the remote-log endpoint.
//
// Routes are scripted: each answers with a fixed Answer or a handler that builds one from the
// request. Later routes win over earlier ones for the same request, so a test installs the
// defaults and then overrides what it needs. Every request received is recorded. Failure
// injection: any status, any body (not JSON, empty), a truncated body (the connection closes
// before the announced length), a reset (the connection is torn down after the request was
// read, with no answer), and a delay before the answer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace tess::fakeplatform {

using Json = nlohmann::ordered_json;

struct Answer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Wait this long before answering (the wait ends early when the server stops).
  std::chrono::milliseconds delay{0};
  // Announce the full length but send only the first `truncateAt` bytes, then close.
  std::optional<std::size_t> truncateAt;
  // Tear the connection down (TCP reset) once the request was read, without any answer.
  bool reset = false;

  static Answer JSON(const Json& j, int status = 200);
  static Answer Text(std::string body, int status = 200, std::string contentType = "text/plain");
  static Answer Status(int status, std::string body = "");
  static Answer Redirect(std::string location, int status = 302);
  static Answer Reset();
};

// One request as received.
struct Recorded {
  std::string method;
  std::string path;        // as sent, still percent-encoded
  std::string query;       // raw query text, without "?"
  std::string decodedPath;
  std::multimap<std::string, std::string> params;  // decoded query parameters
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;

  // First value of a header (case-insensitive name), or "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // First value of a query parameter, or "".
  std::string Param(const std::string& name) const;
  // The body as an HTML form (application/x-www-form-urlencoded), decoded.
  std::map<std::string, std::string> Form() const;
  Result<Json> BodyJSON() const;
};

// What a handler sees: the request and the captures of the route's path pattern.
using Handler = std::function<Answer(const Recorded& req, const std::smatch& m)>;

class FakePlatform {
 public:
  FakePlatform();
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // Listens on host:port (port 0: chosen by the OS) in a background thread.
  Result<void> Start(const std::string& host = "127.0.0.1", int port = 0);
  // Before Start: keep connections open for up to `requests` requests each (idle for at most a
  // second), as a real platform does; by default every connection serves one request.
  void KeepAlive(std::size_t requests) { keepAliveRequests_ = requests; }
  // Off: requests are answered but not recorded (Requests() stays empty), for a program that
  // runs long and is never asked what it received; on by default.
  void RecordRequests(bool on) { recordRequests_ = on; }
  void Stop();

  int Port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string URL() const;

  // Routes: method ("GET", ... or "*") and a regular expression matched against the whole
  // raw path (without the query).
  void On(std::string method, std::string pathPattern, Answer answer);
  void On(std::string method, std::string pathPattern, Handler handler);
  // Answers given once each, in order, before the route's other answers apply.
  void Once(std::string method, std::string pathPattern, Answer answer);
  // Removes every route (the recorded requests stay).
  void ClearRoutes();

  // The record of requests.
  std::vector<Recorded> Requests() const;
  std::vector<Recorded> Requests(std::string_view method, std::string_view path) const;
  std::size_t Count(std::string_view method, std::string_view path) const;
  void ClearRequests();
  // Waits until pred(requests) holds or the time runs out; returns whether it held.
  bool WaitFor(const std::function<bool(const std::vector<Recorded>&)>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // Plausible answers for every call built so far: /config, /health, /ping, /user,
  // /user/identity, /setting, /metric/logs, the identity provider's token endpoint (password grant
  // and token exchange), and small stateful helpers: /storage (keeps bytes), /shortener (keeps
  // short links, redirects) and /lock (write-lock tokens).
  void InstallDefaults();

  // Small shared state for stateful helpers (guarded by the platform's own lock).
  void WithState(const std::function<void(Json& state)>& fn);

  // Changes the settings of installed routes (a route object's fields) while the platform runs:
  // fn runs under the lock that every request takes before its route is called, so the next
  // request sees the change.
  void Update(const std::function<void()>& fn);

  // Credentials the default token endpoints accept.
  struct IdentityProvider {
    std::string username = "alice";
    std::string password = "wonderland";
    std::string passwordGrantToken = "idp-password-token";
    std::string exchangedToken = "idp-exchanged-token";
  };
  IdentityProvider& Idp() { return idp_; }

  // The data behind the default answers.
  static Json DefaultUser();
  static Json DefaultIdentities();
  static Json DefaultConfig();
  static Json DefaultHealth();

 private:
  struct Route;
  struct Impl;
  Answer dispatch(const Recorded& req);

  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::size_t keepAliveRequests_ = 1;
  std::atomic<bool> recordRequests_{true};
  std::string host_ = "127.0.0.1";
  IdentityProvider idp_;
};

}  // namespace tess::fakeplatform
