/*
 * Decorates each request with trace, agent and, where permitted, authorization headers, passes it
 * to the next transport and logs the outcome. A transport's agent and authorization value are
 * fixed when it is built. The process-wide agent is separate state behind a mutex: changing it
 * does not affect transports that already exist.
 */
#include "platform/transport/transport.hpp"

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "base/duration.hpp"
#include "net/url.hpp"
#include "platform/transport/support.hpp"

#ifndef TESS_MODULE_VERSION
#define TESS_MODULE_VERSION ""
#endif

namespace tess::platform::transport {

namespace {


// Guards the string behind agentStore(); the reference it returns must be used only while this is
// held.
std::mutex agentMu;
std::string& agentStore() {
  static std::string agent = ModuleUserAgent();
  return agent;
}

class TessellariumTransport final : public net::Transport {
 public:
  TessellariumTransport(std::string agent, std::string auth, TransportOptions opts)
      : agent_(std::move(agent)), auth_(std::move(auth)), opts_(std::move(opts)) {
    // Fills the gap once, so RoundTrip can use next without testing it.
    if (!opts_.next) opts_.next = net::DefaultTransport();
  }

  Result<net::Response> RoundTrip(const net::Request& in) const override {
    // Headers are added to a copy, which leaves the caller's request unchanged.
    net::Request req = in;
    InjectTracingHeaders(req);
    std::string host, path;
    // Host and path serve the log lines only. If the URL does not parse they stay empty and the
    // request is still sent.
    if (auto u = net::ParseURL(req.url)) {
      host = u->port == 80 || u->port == 443 ? u->host : fmt::format("{}:{}", u->host, u->port);
      path = net::Unescape(u->path, false);
    }
    Log(Level::Debug, req.ctx, "Sending request", {{"host", host}, {"path", path}, {"method", req.method}});
    req.headers.Set("User-Agent", agent_);
    // A caller's own header wins. The scope is checked before any exchange, so no token is
    // requested for a URL outside it.
    if (req.headers.Get("Authorization").empty() && !auth_.empty() && opts_.scope.Allows(req.url)) {
      std::string user, password;
      if (!SplitUserPassword(auth_, user, password)) {
        req.headers.Set("Authorization", auth_);
      } else if (opts_.exchange) {
        // A failed exchange does not stop the request; it goes out without "Authorization".
        auto token = opts_.exchange(req.ctx, user, password);
        if (token)
          req.headers.Set("Authorization", "Bearer " + *token);
        else
          Log(Level::Info, req.ctx, "No auth token available", {{"error", token.error()}});
      }
    }
    // Started after the token exchange, so the logged time covers the next transport alone.
    auto t0 = std::chrono::steady_clock::now();
    auto resp = opts_.next->RoundTrip(req);
    auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
    // Only a failure to get a response is a warning; a reply with status 500 is logged as
    // received.
    if (!resp)
      Log(Level::Warn, req.ctx, "Error sending request",
          {{"host", host}, {"path", path}, {"method", req.method}, {"took", took}, {"error", resp.error()}});
    else
      Log(Level::Info, req.ctx, "Received response",
          {{"host", host}, {"path", path}, {"method", req.method}, {"took", took}, {"status", resp->status}});
    return resp;
  }

 private:
  std::string agent_;
  std::string auth_;
  TransportOptions opts_;
};

}  // namespace

std::string ModuleUserAgent() {
  std::string_view v = TESS_MODULE_VERSION;
  return fmt::format("tessellarium-wasm/{}", v.empty() ? std::string_view("unknown") : v);
}

std::string CurrentUserAgent() {
  std::lock_guard lk(agentMu);
  return agentStore();
}

void OverWriteUserAgent(std::string agent) {
  std::lock_guard lk(agentMu);
  agentStore() = std::move(agent);
}

std::shared_ptr<const net::Transport> NewTessellariumTransport(std::string userAgent, std::string authHeader,
                                                                     TransportOptions opts) {
  // The fallback is the module's agent, not the one set by OverWriteUserAgent; callers wanting
  // that pass CurrentUserAgent().
  if (userAgent.empty()) userAgent = ModuleUserAgent();
  return std::make_shared<TessellariumTransport>(std::move(userAgent), std::move(authHeader), std::move(opts));
}

bool SplitUserPassword(std::string_view value, std::string& user, std::string& password) {
  // "a|b|c" gives user "a" and password "b|c". Without a bar both outputs are left untouched.
  auto bar = value.find('|');
  if (bar == std::string_view::npos) return false;
  user = std::string(value.substr(0, bar));
  password = std::string(value.substr(bar + 1));
  return true;
}

}  // namespace tess::platform::transport
