/*
 * Runs an HTTP server on its own thread that records incoming requests and answers them from a
 * table of routes. One handler takes every request: it turns it into a Recorded, stores it, looks
 * up a route, and then carries out the answer with its delay, reset or truncation. Routes and the
 * request record share one lock, stored data has another, and route handlers run outside both.
 * Start must succeed before URL names a reachable server; Stop wakes delayed answers and joins the
 * thread.
 */
#include "tests/fakeplatform/fake_platform.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <httplib.h>

namespace tess::fakeplatform {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has. The
  // casts matter since tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Splitting happens before decoding, so an escaped "&" or "=" stays inside its value. "a=1&&b"
// gives a as "1" and b as "", the empty pair being skipped, and "t=x=y" gives t as "x=y" because
// only the first "=" separates.
std::multimap<std::string, std::string> parseForm(std::string_view text) {
  std::multimap<std::string, std::string> out;
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string key = percentDecode(pair.substr(0, eq), true);
    std::string value = eq == std::string_view::npos ? "" : percentDecode(pair.substr(eq + 1), true);
    out.emplace(std::move(key), std::move(value));
  }
  return out;
}

int portOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  // No real port equals -1, so sockets of other families, such as Unix ones, can't match a
  // request.
  return -1;
}

// Resets the connection of the request being handled: its socket (found by its two ports) is
// replaced by /dev/null, which closes the socket with a zero linger time (a TCP reset, nothing
// answered) and leaves the server's later writes and its close to a harmless descriptor.
void resetConnection(const httplib::Request& req) {
  // Descriptors 0 to 2 are left out as the standard streams. Numbers that are closed, not sockets
  // or not connected fail one of the two name calls and are passed over.
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    // Both ports must match in this direction. When the client runs in the same process its own
    // socket has the two ports swapped, so it is not the one replaced.
    if (portOf(local) != req.local_port || portOf(peer) != req.remote_port) continue;
    linger lg{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    // Putting /dev/null onto the same number keeps that number taken, so the server's own close
    // later can't hit a descriptor that another thread has opened meanwhile.
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) {
      ::shutdown(fd, SHUT_RD);  // at least no answer is read as one
      return;
    }
    ::dup2(null, fd);
    ::close(null);
    return;
  }
}

}  // namespace

// ---- Answer ----

Answer Answer::JSON(const Json& j, int status) {
  Answer a;
  a.status = status;
  a.body = j.dump();
  return a;
}

Answer Answer::Text(std::string body, int status, std::string contentType) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  a.contentType = std::move(contentType);
  return a;
}

Answer Answer::Status(int status, std::string body) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  // An empty type together with an empty body makes the server handler send no Content-Type at
  // all.
  a.contentType = a.body.empty() ? "" : "text/plain";
  return a;
}

Answer Answer::Redirect(std::string location, int status) {
  Answer a;
  a.status = status;
  a.contentType = "";
  a.headers.emplace_back("Location", std::move(location));
  return a;
}

Answer Answer::Reset() {
  Answer a;
  // The handler looks at this flag before the status and body, so those have no effect here; a
  // delay set on the answer is still waited out first.
  a.reset = true;
  return a;
}

// ---- Recorded ----

std::string Recorded::Header(std::string_view name) const {
  // The first header of that name wins if it was sent more than once. An absent header and an
  // empty one both give "", which HasHeader can tell apart.
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return "";
}

bool Recorded::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

std::string Recorded::Param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? "" : it->second;
}

std::map<std::string, std::string> Recorded::Form() const {
  std::map<std::string, std::string> out;
  // emplace keeps the entry already there, so a repeated field keeps its first value: "a=1&a=2"
  // gives a as "1".
  for (auto& [k, v] : parseForm(body)) out.emplace(k, v);
  return out;
}

Result<Json> Recorded::BodyJSON() const {
  try {
    // The parser throws on malformed or empty text; the catch turns that into a failed Result, so
    // a route can answer a bad body itself.
    return Json::parse(body);
  } catch (const std::exception& e) {
    return fail(fmt::format("fake platform: request body is not JSON: {}", e.what()));
  }
}

// ---- FakePlatform ----

struct FakePlatform::Route {
  std::string method;
  std::string pattern;
  std::regex re;
  Handler handler;
  bool once = false;
  // A spent one-shot route stays in the table with this flag set; dispatch skips it from then on.
  bool used = false;
};

// mu guards routes and requests, and cv signals a new request under it. stateMu guards state and
// blobs. stopMu guards the change of stopping that a delayed answer waits for.
struct FakePlatform::Impl {
  httplib::Server server;
  std::thread thread;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<Route> routes;
  std::vector<Recorded> requests;
  Json state = Json::object();
  std::map<std::string, std::string> blobs;  // stored documents (guarded by stateMu)
  std::mutex stateMu;
  std::atomic<bool> stopping{false};
  std::mutex stopMu;
  std::condition_variable stopCv;
};

FakePlatform::FakePlatform() : impl_(std::make_unique<Impl>()) {}

// Stopping here joins the server thread, which matters because destroying a joinable std::thread
// ends the program, and the handlers use this object.
FakePlatform::~FakePlatform() { Stop(); }

std::string FakePlatform::URL() const { return fmt::format("http://{}:{}", host_, port_); }

Result<void> FakePlatform::Start(const std::string& host, int port) {
  auto& srv = impl_->server;
  srv.set_tcp_nodelay(true);
  // One request per connection unless told otherwise: an idle keep-alive connection holds Stop().
  srv.set_keep_alive_max_count(keepAliveRequests_);
  // With keep-alive on, this bounds the wait for an idle connection to one second, and so the time
  // it can hold up Stop.
  if (keepAliveRequests_ > 1) srv.set_keep_alive_timeout(1);
  srv.set_read_timeout(std::chrono::seconds(30));
  // 256u << 20 is 268,435,456 bytes, the largest request body the server accepts.
  srv.set_payload_max_length(256u << 20);
  // Every request opens a connection: the library's listen backlog of 5 would drop bursts of
  // them (a second's wait each), so the bound socket is listened on again with a larger one.
  socket_t listening = INVALID_SOCKET;
  srv.set_socket_options([&listening](socket_t sock) {
    httplib::default_socket_options(sock);
    listening = sock;
  });
  auto handle = [this](const httplib::Request& hreq, httplib::Response& hres) {
    Recorded rec;
    rec.method = hreq.method;
    std::string_view target = hreq.target;
    auto q = target.find('?');
    // "/a%20b?x=1" is recorded with path "/a%20b", query "x=1" and decodedPath "/a b". Routes
    // match the undecoded path, so an escaped slash in an id doesn't split it into two segments.
    rec.path = std::string(target.substr(0, q));
    rec.query = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));
    rec.decodedPath = percentDecode(rec.path, false);
    rec.params = parseForm(rec.query);
    for (const auto& [k, v] : hreq.headers) {
      // httplib adds these on its own side; they were not sent by the client.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      rec.headers.emplace_back(k, v);
    }
    // Moved, not copied: the library's request is not read after this handler, and an upload of
    // tens of megabytes would otherwise be copied once more while the client waits.
    rec.body = std::move(const_cast<httplib::Request&>(hreq).body);
    // Recording comes before the answer is worked out, so WaitFor can see a request whose answer
    // is still delayed, and requests that end in a 404 or a reset are recorded as well.
    if (recordRequests_) {
      {
        std::lock_guard lk(impl_->mu);
        // A copy is stored because dispatch still reads rec, and a concurrent ClearRequests could
        // remove the stored one.
        impl_->requests.push_back(rec);
      }
      impl_->cv.notify_all();
    }

    Answer a = dispatch(rec);
    if (a.delay.count() > 0) {
      std::unique_lock lk(impl_->stopMu);
      // This waits on a condition and doesn't sleep, so Stop can cut a long delay short; if
      // stopping is already set, it returns at once.
      impl_->stopCv.wait_for(lk, a.delay, [&] { return impl_->stopping.load(); });
    }
    if (a.reset) {
      resetConnection(hreq);
      return;
    }
    hres.status = a.status;
    for (auto& [k, v] : a.headers) hres.headers.emplace(k, v);
    // A cut at or beyond the end of the body is no cut, and the answer then goes out whole.
    if (a.truncateAt && *a.truncateAt < a.body.size()) {
      // The provider is called after this handler has returned and the answer is gone, so the body
      // lives in a shared pointer that the lambda keeps.
      auto body = std::make_shared<std::string>(a.body);
      std::size_t cut = *a.truncateAt;
      hres.set_content_provider(body->size(), a.contentType.empty() ? "application/octet-stream" : a.contentType,
                                [body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                  // For a body of 10 bytes cut at 4, the headers announce 10, four
                                  // bytes are written, and the false below ends the transfer.
                                  if (offset < cut) sink.write(body->data() + offset, cut - offset);
                                  return false;  // close the connection before the announced length
                                });
    } else if (!a.body.empty() || !a.contentType.empty()) {
      // Moved, not copied: a large download answers as fast as a small one.
      hres.headers.erase("Content-Type");
      hres.set_header("Content-Type", a.contentType.empty() ? "text/plain" : a.contentType);
      hres.body = std::move(a.body);
    }
  };
  // Every method, every path: the route table below decides.
  srv.Get(".*", handle);
  srv.Post(".*", handle);
  srv.Put(".*", handle);
  srv.Patch(".*", handle);
  srv.Delete(".*", handle);
  srv.Options(".*", handle);

  host_ = host;
  if (port == 0) {
    // Port 0 lets the system choose a free port, which lets several fakes run side by side; URL
    // reports the chosen one.
    port_ = srv.bind_to_any_port(host);
    if (port_ <= 0) return fail(fmt::format("fake platform: cannot bind {}", host));
  } else {
    if (!srv.bind_to_port(host, port)) return fail(fmt::format("fake platform: cannot bind {}:{}", host, port));
    port_ = port;
  }
  if (listening != INVALID_SOCKET) ::listen(listening, SOMAXCONN);
  srv.set_socket_options(httplib::default_socket_options);  // nothing refers to `listening` after this
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // The wait is at most about a second (500 times 2 ms). It is there because stopping has no
  // effect on a server that isn't running yet, so a Stop right after Start could otherwise join a
  // thread that goes on serving.
  for (int i = 0; i < 500 && !impl_->server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return {};
}

void FakePlatform::Stop() {
  // This makes Stop harmless when Start was never called or failed, and when the destructor calls
  // it a second time.
  if (!impl_->thread.joinable()) return;
  {
    // Setting the flag under the mutex closes the gap in which a delayed handler has checked it
    // but isn't waiting yet and would miss the notification.
    std::lock_guard lk(impl_->stopMu);
    impl_->stopping = true;
  }
  // Delayed handlers must be woken before the join, which waits for the requests in progress to
  // finish.
  impl_->stopCv.notify_all();
  impl_->server.stop();
  impl_->thread.join();
}

void FakePlatform::On(std::string method, std::string pathPattern, Answer answer) {
  On(std::move(method), std::move(pathPattern), [answer](const Recorded&, const std::smatch&) { return answer; });
}

// Routes can be added while the server runs. Later ones take precedence, so a test overrides a
// default by calling On after InstallDefaults. A malformed pattern throws std::regex_error here,
// not when a request comes in.
void FakePlatform::On(std::string method, std::string pathPattern, Handler handler) {
  std::lock_guard lk(impl_->mu);
  Route r{std::move(method), pathPattern, std::regex(pathPattern), std::move(handler)};
  impl_->routes.push_back(std::move(r));
}

// Each call queues one more answer: two for the same path serve the first two matching requests in
// order, after which the standing route answers again.
void FakePlatform::Once(std::string method, std::string pathPattern, Answer answer) {
  std::lock_guard lk(impl_->mu);
  Route r{std::move(method), pathPattern, std::regex(pathPattern),
          [answer](const Recorded&, const std::smatch&) { return answer; }, true};
  impl_->routes.push_back(std::move(r));
}

void FakePlatform::ClearRoutes() {
  std::lock_guard lk(impl_->mu);
  // One-shot answers not yet used are dropped too. A request already past the lookup still
  // completes, since dispatch works on its own copy of the handler.
  impl_->routes.clear();
}

Answer FakePlatform::dispatch(const Recorded& req) {
  Handler handler;
  std::smatch m;
  {
    std::lock_guard lk(impl_->mu);
    // One-shot answers first (oldest first), then the newest standing route.
    Route* found = nullptr;
    for (auto& r : impl_->routes) {
      if (!r.once || r.used) continue;
      // The whole path has to match, so "/file" doesn't catch "/file/register". Leaving the loop
      // at the first hit also matters for m, which the next attempt would overwrite.
      if ((r.method == "*" || r.method == req.method) && std::regex_match(req.path, m, r.re)) {
        found = &r;
        break;
      }
    }
    if (found == nullptr) {
      for (auto it = impl_->routes.rbegin(); it != impl_->routes.rend(); ++it) {
        if (it->once) continue;
        if ((it->method == "*" || it->method == req.method) && std::regex_match(req.path, m, it->re)) {
          found = &*it;
          break;
        }
      }
    }
    if (found == nullptr) {
      return Answer::JSON({{"message", fmt::format("no route for {} {}", req.method, req.path)}}, 404);
    }
    // Marking happens under the same lock as the search, so two requests arriving together can't
    // both take this answer.
    if (found->once) found->used = true;
    // The handler is copied so that it can run without the lock: it may call On or Requests
    // itself, and the table may grow or be cleared while it works.
    handler = found->handler;
  }
  // m refers into req.path, which outlives this call.
  return handler(req, m);
}

std::vector<Recorded> FakePlatform::Requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->requests;
}

std::vector<Recorded> FakePlatform::Requests(std::string_view method, std::string_view path) const {
  std::vector<Recorded> out;
  std::lock_guard lk(impl_->mu);
  for (const auto& r : impl_->requests)
    if ((method == "*" || r.method == method) && r.path == path) out.push_back(r);
  return out;
}

std::size_t FakePlatform::Count(std::string_view method, std::string_view path) const {
  return Requests(method, path).size();
}

void FakePlatform::ClearRequests() {
  std::lock_guard lk(impl_->mu);
  impl_->requests.clear();
}

bool FakePlatform::WaitFor(const std::function<bool(const std::vector<Recorded>&)>& pred,
                           std::chrono::milliseconds timeout) const {
  std::unique_lock lk(impl_->mu);
  // The predicate is tried at once and again after each recorded request, and the result is its
  // last answer, also at the timeout. It runs with the lock held, so it must use the list it is
  // given and not call Requests or Count.
  return impl_->cv.wait_for(lk, timeout, [&] { return pred(impl_->requests); });
}

void FakePlatform::Update(const std::function<void()>& fn) {
  // This is the lock of the route table and the request record, so fn must not call On, Once or
  // Requests. Route handlers run outside it and have to take it themselves to be kept apart from
  // fn.
  std::lock_guard lk(impl_->mu);
  fn();
}

void FakePlatform::WithState(const std::function<void(Json& state)>& fn) {
  // The lock also covers the stored blobs. It is not recursive, so fn must not call WithState
  // again.
  std::lock_guard lk(impl_->stateMu);
  fn(impl_->state);
}

// ---- default data ----

Json FakePlatform::DefaultUser() {
  return Json{{"id", 42},
              {"uid", "8c1f3a52-6c0e-4d5e-9a51-0e7b5d2a9f10"},
              {"email", "alice@example.com"},
              {"name", "Alice Example"},
              {"first_name", "Alice"},
              {"last_name", "Example"},
              {"eth_address", "0x5b2063246f2191f18f2675cedb8b28102e957458"},
              {"quota", 100},
              {"subscription_type", "business"},
              {"encrypt_claims", false},
              {"features",
               {{"esigning", {{"can_sign", true}, {"can_certify", true}, {"pades_sign", true}}},
                {"digital_archive", {{"shortener_url", "http://127.0.0.1:8081/shortener/"}}}}},
              {"organizations", Json::array({{{"id", "org-1"}, {"name", "Example Ltd"}}})},
              {"identities", Json::array()},
              {"name_verified", true}};
}

Json FakePlatform::DefaultIdentities() {
  return Json::array({{{"uid", "id-1"},
                       {"user_uid", "8c1f3a52-6c0e-4d5e-9a51-0e7b5d2a9f10"},
                       {"issuer", "example-idp"},
                       {"status", "verified"},
                       {"name", "Alice Example"},
                       {"given_name", "Alice"},
                       {"family_name", "Example"},
                       {"birthday", "1990-01-01"},
                       {"signature_level", "QES"},
                       {"identification_method", "video"}}});
}

Json FakePlatform::DefaultConfig() {
  return Json{{"shortener_base", "http://127.0.0.1:8081/shortener"},
              {"root_ca_key", "0x03a0bbd6d2f3f6d0f3a5c2e1b4e8c4a9f1d2e3c4b5a69788796a5b4c3d2e1f00aa"},
              {"eprescription_storage", "http://127.0.0.1:8081/erx"},
              {"client_versions",
               {{"minimum", {{"tessellarium-cli", ">=1.0.0"}}},
                {"deprecated", Json::object()},
                {"lead_time_warning", int64_t{30} * 86400 * 1000000000},
                {"lead_time_error", int64_t{7} * 86400 * 1000000000}}}};
}

Json FakePlatform::DefaultHealth() {
  return Json::array({{{"description", "REST API"}, {"service_name", "api"}, {"status", "healthy"}},
                      {{"description", "Database"}, {"service_name", "postgres"}, {"status", "healthy"}},
                      {{"description", "Blockchain node"}, {"service_name", "ethereum"}, {"status", "healthy"}}});
}

void FakePlatform::InstallDefaults() {
  On("GET", "/config", Answer::JSON(DefaultConfig()));
  On("GET", "/health", Answer::JSON(DefaultHealth()));
  On("GET", "/ping", Answer::Text("pong"));
  On("GET", "/user", Answer::JSON(DefaultUser()));
  On("GET", "/user/identity", Answer::JSON(DefaultIdentities()));
  On("GET", "/setting", Answer::JSON(Json::array({{{"id", "default_language"}, {"value", "en"}, {"default", "en"}}})));
  On("POST", "/metric/logs", Answer::Status(200));
  // Document storage: POST /storage keeps the bytes under a new id (a JSON string answer);
  // GET /storage/<id> gives them back.
  On("POST", "/storage", [this](const Recorded& r, const std::smatch&) {
    std::string id;
    WithState([&](Json& st) {
      // The counter starts at 1, so the first upload becomes "obj-1". Taking the number and
      // storing the bytes in one locked step keeps two uploads from sharing an id.
      auto n = st.value("storage_next", 1);
      st["storage_next"] = n + 1;
      id = fmt::format("obj-{}", n);
      impl_->blobs[id] = r.body;
    });
    return Answer::JSON(Json(id));
  });
  On("GET", "/storage/([^/?]+)", [this](const Recorded&, const std::smatch& m) {
    std::string id = m[1];
    // The optional tells an unknown id (404) from a stored document that is empty (200 with no
    // bytes).
    std::optional<std::string> body;
    WithState([&](Json&) {
      if (auto it = impl_->blobs.find(id); it != impl_->blobs.end()) body = it->second;
    });
    if (!body) return Answer::JSON({{"message", "not found"}}, 404);
    return Answer::Text(*body, 200, "application/octet-stream");
  });
  // Short links: POST /shortener {"identifier", "fileURL"}; GET /shortener/<id> redirects.
  On("POST", "/shortener", [this](const Recorded& r, const std::smatch&) {
    auto j = r.BodyJSON();
    if (!j || !j->is_object() || !j->contains("identifier")) return Answer::JSON({{"message", "bad request"}}, 400);
    WithState([&](Json& st) { st["short_links"][(*j)["identifier"].get<std::string>()] = j->value("fileURL", ""); });
    return Answer::Status(200);
  });
  On("GET", "/shortener/([^/?]+)", [this](const Recorded&, const std::smatch& m) {
    std::string target;
    WithState([&](Json& st) {
      // The contains checks come first because operator[] on the mutable state would create
      // missing entries. A link registered without a "fileURL" has an empty target and is answered
      // as unknown.
      if (st.contains("short_links") && st["short_links"].contains(m[1].str())) target = st["short_links"][m[1].str()];
    });
    if (target.empty()) return Answer::JSON({{"message", "not found"}}, 404);
    return Answer::Redirect(target, 302);
  });
  // Document write locks: one token per bucket and document.
  On("POST", "/lock/([^/]+)/([^/]+)/write", [](const Recorded&, const std::smatch& m) {
    // The token depends only on the path, so bucket "b" and document "d" give "lock-b-d" every
    // time. Nothing is remembered, and a second lock succeeds like the first.
    return Answer::JSON({{"access_token", fmt::format("lock-{}-{}", m[1].str(), m[2].str())},
                         {"expires_at", 1900000000},
                         {"issued_at", 1800000000}});
  });
  // The identity provider: password grant and token exchange.
  On("POST", "/realms/([^/]+)/protocol/openid-connect/token", [this](const Recorded& r, const std::smatch&) {
    auto form = r.Form();
    // The reference stays valid although form[...] below may insert missing fields as empty
    // strings, since inserting into a std::map doesn't move its elements.
    const auto& grant = form["grant_type"];
    if (grant == "password") {
      if (form["username"] == idp_.username && form["password"] == idp_.password)
        return Answer::JSON({{"access_token", idp_.passwordGrantToken},
                             {"expires_at", 1900000000},
                             {"issued_at", 1800000000},
                             {"token_type", "Bearer"}});
      return Answer::JSON({{"error", "invalid_grant"}}, 401);
    }
    if (grant == "urn:ietf:params:oauth:grant-type:token-exchange") {
      // Any subject token that isn't empty is exchanged, always for the same configured token.
      if (form["subject_token"].empty()) return Answer::JSON({{"error", "invalid_request"}}, 400);
      return Answer::JSON({{"access_token", idp_.exchangedToken}, {"token_type", "Bearer"}});
    }
    return Answer::JSON({{"error", "unsupported_grant_type"}}, 400);
  });
}

}  // namespace tess::fakeplatform
