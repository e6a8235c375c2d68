#include "net/client.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "base/duration.hpp"
#include "net/curl_lib.hpp"
#include "net/url.hpp"

namespace tess::net {

// ---- Headers ----

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : entries_)
    if (EqualFold(k, name)) return v;
  return "";
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : entries_)
    if (EqualFold(k, name)) out.push_back(v);
  return out;
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return EqualFold(e.first, name); });
}

void Headers::Set(std::string name, std::string value) {
  Del(name);
  entries_.emplace_back(std::move(name), std::move(value));
}

void Headers::Add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }

void Headers::Del(std::string_view name) {
  std::erase_if(entries_, [&](const Entry& e) { return EqualFold(e.first, name); });
}

// ---- status texts ----

std::string_view StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

bool IsRedirectStatus(int s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

Result<void> CheckHeader(std::string_view name, std::string_view value) {
  auto unsafe = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  const bool badName = name.empty() || std::any_of(name.begin(), name.end(), [&](char c) {
                         return unsafe(c) || c == ':' || c == ' ' || c == '\t';
                       });
  if (badName) return fail("http: invalid header name");
  if (std::any_of(value.begin(), value.end(), unsafe))
    return fail(fmt::format("http: the value of header \"{}\" holds a carriage return, line feed or NUL character",
                            name));
  return {};
}

std::string Response::StatusLine() const {
  std::string_view r = reason.empty() ? StatusText(status) : std::string_view(reason);
  return r.empty() ? fmt::format("{}", status) : fmt::format("{} {}", status, r);
}

// ---- libcurl transport ----

namespace {

// The piece a streamed body is read and sent in (libcurl's default is 64 KiB).
constexpr long kStreamedPiece = 1L << 20;

// Whether sending the request twice has the effect of sending it once: everything but POST,
// PATCH and a PUT without an If-Match value (one with it is refused the second time by the
// version check; an empty one checks nothing).
bool isIdempotent(const Request& req) {
  if (req.method == "POST" || req.method == "PATCH") return false;
  if (req.method == "PUT") return !req.headers.Get("If-Match").empty();
  return true;
}

// "Get", "Post", ... as error texts name methods.
std::string methodWord(std::string_view m) {
  std::string out(m);
  for (std::size_t i = 1; i < out.size(); ++i) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  return out;
}

struct Exchange {
  const Request* req = nullptr;
  Response resp;
  bool headDone = false;
  bool sinkChosen = false;
  BodySink sink;
  std::optional<Err> sinkErr;
  std::optional<Err> readErr;
  std::size_t maxBody = kDefaultMaxBodyBytes;
  bool bodyTooLarge = false;
  // The first address the connect policy refused, with its kind.
  std::string refusedAddress;
  AddressKind refusedKind = AddressKind::Invalid;
};

std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* userp) {
  auto* ex = static_cast<Exchange*>(userp);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line (after an interim 1xx answer, the final one): start over.
    ex->resp.headers = Headers();
    ex->resp.reason.clear();
    ex->headDone = false;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      auto sp2 = rest.find(' ');
      ex->resp.status = std::atoi(std::string(rest.substr(0, sp2)).c_str());
      if (sp2 != std::string_view::npos) ex->resp.reason = std::string(rest.substr(sp2 + 1));
    }
    return size * n;
  }
  if (line.empty()) {
    ex->headDone = true;
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    ex->resp.headers.Add(std::string(name), std::string(value));
  }
  return size * n;
}

// Room for the body the server announced (never more than the body may hold), so that a large
// body is not copied on every growth of its buffer. A compressed body's length is only a start.
void reserveAnnounced(Exchange& ex) {
  const std::string length = ex.resp.headers.Get("Content-Length");
  if (length.empty()) return;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
  if (ec != std::errc() || end != length.data() + length.size()) return;
  ex.resp.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, ex.maxBody)));
}

std::size_t onWrite(char* data, std::size_t size, std::size_t n, void* userp) {
  auto* ex = static_cast<Exchange*>(userp);
  std::size_t len = size * n;
  if (!ex->sinkChosen) {
    ex->sinkChosen = true;
    if (ex->req->stream) ex->sink = ex->req->stream(ex->resp);
    if (!ex->sink) reserveAnnounced(*ex);
  }
  if (ex->sink) {
    if (auto r = ex->sink(std::string_view(data, len)); !r) {
      ex->sinkErr = r.error();
      return 0;  // aborts the transfer
    }
    return len;
  }
  // libcurl hands over decoded bytes, so this counts what a compressed answer expands to.
  if (len > ex->maxBody - ex->resp.body.size()) {
    ex->bodyTooLarge = true;
    return 0;  // aborts the transfer
  }
  ex->resp.body.append(data, len);
  return len;
}

std::size_t onRead(char* buf, std::size_t size, std::size_t n, void* userp) {
  auto* ex = static_cast<Exchange*>(userp);
  auto r = ex->req->bodyReader(std::span<char>(buf, size * n));
  if (!r) {
    ex->readErr = r.error();
    return CURL_READFUNC_ABORT;
  }
  return *r;
}

int onProgress(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(userp);
  return ex->req->ctx.Done() ? 1 : 0;
}

// Opens the socket of a connection only when the request's policy allows the address; libcurl
// then tries the host's next address, if any.
curl_socket_t onOpenSocket(void* userp, curlsocktype purpose, curl_sockaddr* address) {
  auto* ex = static_cast<Exchange*>(userp);
  const auto* sa = &address->addr;
  if (purpose != CURLSOCKTYPE_IPCXN || !ex->req->connectPolicy(sa, address->addrlen)) {
    if (ex->refusedAddress.empty()) {
      ex->refusedAddress = AddressText(sa, address->addrlen);
      ex->refusedKind = ClassifyAddress(sa, address->addrlen);
    }
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Only called once curl::Load() succeeded.
const curl::Lib& lib() { return *curl::Load(); }

struct SlistDeleter {
  void operator()(curl_slist* l) const { lib().slist_free_all(l); }
};

class CurlTransport final : public Transport {
 public:
  CurlTransport() = default;
  ~CurlTransport() override {
    for (CURL* h : pool_) lib().easy_cleanup(h);  // a handle in the pool means libcurl is loaded
  }

  Result<Response> RoundTrip(const Request& req) const override {
    if (auto r = req.ctx.Check(); !r) return fail(errorf("{} \"{}\": {}", methodWord(req.method), RedactURL(req.url), r.error()));
    for (const auto& [k, v] : req.headers.All()) {
      if (auto r = CheckHeader(k, v); !r)
        return fail(errorf("{} \"{}\": {}", methodWord(req.method), RedactURL(req.url), r.error()));
    }
    if (curl::Load() == nullptr)
      return fail(fmt::format("{} \"{}\": http: {}", methodWord(req.method), RedactURL(req.url), curl::LoadError()));
    CURL* h = acquire();
    if (h == nullptr) return fail("http: cannot create a libcurl handle");
    auto res = send(h, req);
    release(h);
    return res;
  }

 private:
  CURL* acquire() const {
    {
      std::lock_guard lk(mu_);
      if (!pool_.empty()) {
        CURL* h = pool_.back();
        pool_.pop_back();
        lib().easy_reset(h);
        return h;
      }
    }
    return lib().easy_init();
  }

  void release(CURL* h) const {
    std::lock_guard lk(mu_);
    if (pool_.size() < 16)
      pool_.push_back(h);
    else
      lib().easy_cleanup(h);
  }

  Result<Response> send(CURL* h, const Request& req) const {
    Exchange ex;
    ex.req = &req;
    if (req.maxBodyBytes && *req.maxBodyBytes > 0) ex.maxBody = *req.maxBodyBytes;
    char errbuf[CURL_ERROR_SIZE] = {0};

    lib().easy_setopt(h, CURLOPT_URL, req.url.c_str());
    lib().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    lib().easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    lib().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    lib().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    lib().easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    lib().easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    lib().easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    lib().easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    lib().easy_setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
    lib().easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    lib().easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    lib().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    lib().easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
    lib().easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (req.connectPolicy) {
      // A pooled connection was opened without this check, and a proxy would be the address
      // checked instead of the destination: always a fresh, direct connection.
      lib().easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
      lib().easy_setopt(h, CURLOPT_OPENSOCKETDATA, &ex);
      lib().easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
      lib().easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
      lib().easy_setopt(h, CURLOPT_PROXY, "");
    } else if (!isIdempotent(req)) {
      // libcurl sends a request again, on a new connection, when a reused connection ends
      // without an answer; for a request whose bytes may already have reached the platform
      // (a registration, a short link, an identification) that is a second request. On a
      // fresh connection, such an ending is the transport error it is.
      // The connection may serve later requests.
      lib().easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    }

    if (auto dl = req.ctx.Deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*dl - std::chrono::steady_clock::now());
      long ms = std::max<long>(1, static_cast<long>(left.count()));
      lib().easy_setopt(h, CURLOPT_TIMEOUT_MS, ms);
    }

    const bool hasBody = !req.body.empty() || static_cast<bool>(req.bodyReader);
    if (req.method == "GET" && !hasBody) {
      lib().easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
      lib().easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      if (req.method != "POST") lib().easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
      if (hasBody || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
        lib().easy_setopt(h, CURLOPT_POST, 1L);
        if (req.bodyReader) {
          lib().easy_setopt(h, CURLOPT_READFUNCTION, onRead);
          lib().easy_setopt(h, CURLOPT_READDATA, &ex);
          // A streamed body is read, and sent, in pieces of a megabyte rather than libcurl's 64 KiB.
          lib().easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kStreamedPiece);
          lib().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.bodyLength.value_or(-1)));
        } else {
          lib().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
          lib().easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
        }
      }
    }

    // Headers: exactly those of the request; libcurl's own defaults are switched off.
    curl_slist* list = nullptr;
    for (const auto& [k, v] : req.headers.All()) {
      std::string line = v.empty() ? k + ";" : k + ": " + v;
      list = lib().slist_append(list, line.c_str());
    }
    for (const char* name : {"Accept", "Content-Type", "Expect", "User-Agent"}) {
      if (!req.headers.Has(name)) list = lib().slist_append(list, (std::string(name) + ":").c_str());
    }
    std::unique_ptr<curl_slist, SlistDeleter> headers(list);
    lib().easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    CURLcode rc = lib().easy_perform(h);
    lib().easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    lib().easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);

    const std::string what = fmt::format("{} \"{}\"", methodWord(req.method), RedactURL(req.url));
    if (rc != CURLE_OK) {
      if (ex.sinkErr) return fail(errorf("{}: {}", what, *ex.sinkErr));
      if (ex.readErr) return fail(errorf("{}: {}", what, *ex.readErr));
      if (ex.bodyTooLarge) return fail(fmt::format("{}: the body exceeds {} bytes", what, ex.maxBody));
      if (!ex.refusedAddress.empty())
        return fail(fmt::format("{}: refused to connect to {} ({} address)", what, ex.refusedAddress,
                                AddressKindName(ex.refusedKind)));
      if (rc == CURLE_ABORTED_BY_CALLBACK || rc == CURLE_OPERATION_TIMEDOUT) {
        auto c = req.ctx.Check();
        return fail(errorf("{}: {}", what, c ? ErrDeadlineExceeded : c.error()));
      }
      std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(lib().easy_strerror(rc));
      return fail(fmt::format("{}: {}", what, detail));
    }
    long code = 0;
    lib().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    ex.resp.status = static_cast<int>(code);
    if (ex.resp.reason.empty()) ex.resp.reason = std::string(StatusText(ex.resp.status));
    ex.resp.url = req.url;
    // A body-less response still gets its sink chosen, so streaming callers see the head.
    if (!ex.sinkChosen && req.stream) {
      ex.sinkChosen = true;
      (void)req.stream(ex.resp);
    }
    return std::move(ex.resp);
  }

  mutable std::mutex mu_;
  mutable std::vector<CURL*> pool_;
};

}  // namespace

std::shared_ptr<const Transport> DefaultTransport() {
  static const std::shared_ptr<const Transport> t = std::make_shared<CurlTransport>();
  return t;
}

namespace {
class HeaderTransport final : public Transport {
 public:
  HeaderTransport(RequestEditor edit, std::shared_ptr<const Transport> next)
      : edit_(std::move(edit)), next_(next ? std::move(next) : DefaultTransport()) {}
  Result<Response> RoundTrip(const Request& in) const override {
    Request req = in;
    if (edit_) {
      if (auto r = edit_(req); !r) return fail(r.error());
    }
    return next_->RoundTrip(req);
  }

 private:
  RequestEditor edit_;
  std::shared_ptr<const Transport> next_;
};
}  // namespace

std::shared_ptr<const Transport> NewHeaderTransport(RequestEditor edit, std::shared_ptr<const Transport> next) {
  return std::make_shared<HeaderTransport>(std::move(edit), std::move(next));
}

// ---- Client ----

Result<Response> Client::Do(Request req) const {
  Context::CancelFunc cancel;
  if (opts_.timeout.count() > 0) {
    auto [ctx, c] = req.ctx.WithTimeout(opts_.timeout);
    req.ctx = ctx;
    cancel = c;
  }
  const Context caller = req.ctx;
  if (!req.maxBodyBytes && opts_.maxBodyBytes > 0) req.maxBodyBytes = opts_.maxBodyBytes;

  for (int hop = 0;; ++hop) {
    auto resp = transport_->RoundTrip(req);
    if (!resp) {
      if (opts_.timeout.count() > 0 && Is(resp.error(), ErrDeadlineExceeded))
        return fail(errorf("{} (client time-out {} exceeded)", resp.error(), FormatDuration(opts_.timeout)));
      return resp;
    }
    if (!opts_.followRedirects || !IsRedirectStatus(resp->status)) return resp;
    std::string location = resp->headers.Get("Location");
    if (location.empty()) return resp;
    if (hop + 1 > opts_.maxRedirects)
      return fail(fmt::format("{} \"{}\": stopped after {} redirects", methodWord(req.method), RedactURL(req.url),
                              opts_.maxRedirects));
    auto next = ResolveReference(req.url, location);
    if (!next) return fail(next.error());
    if (resp->status == 307 || resp->status == 308) {
      const bool hasBody = !req.body.empty() || static_cast<bool>(req.bodyReader);
      // The body (a client secret, a signer's data) would go to whoever the other origin is.
      if (hasBody && !SameOrigin(req.url, *next))
        return fail(fmt::format("{} \"{}\": not following the {} redirect of a request with a body to another origin "
                                "(\"{}\")",
                                methodWord(req.method), RedactURL(req.url), resp->StatusLine(), RedactURL(*next)));
      if (req.bodyReader) return resp;  // a streamed body cannot be sent twice
    } else if (req.method != "GET" && req.method != "HEAD") {
      req.method = "GET";
      req.body.clear();
      req.bodyReader = nullptr;
      req.bodyLength.reset();
      req.headers.Del("Content-Type");
      req.headers.Del("Content-Length");
    }
    if (!SameOrigin(req.url, *next)) {
      // Credentials and signer secrets never follow a redirect to another origin.
      for (const char* h : {"Authorization", "Cookie", "Api-Key", "Tessellarium-Signer-Token",
                            "Tessellarium-OTP-Reference"})
        req.headers.Del(h);
    }
    req.url = *next;
    req.ctx = caller;
  }
}

}  // namespace tess::net
