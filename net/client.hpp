#pragma once
// The HTTP client type: requests and responses, a transport interface (the process default sends
// over libcurl; wrappers add headers), and a client with a per-client time-out over the whole
// exchange, redirect following (or not) and cancellation through the request's Context.
//
// Redirects are followed here, not inside libcurl, so the rules for credentials hold on every
// hop: an "Authorization" or "Cookie" header of the request is dropped when a redirect leads to
// another origin, and transports decide again for each hop whether to add their own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"
#include "net/destination.hpp"

namespace tess::net {

// Header list in order, names compared without regard to case.
class Headers {
 public:
  using Entry = std::pair<std::string, std::string>;
  Headers() = default;
  Headers(std::initializer_list<Entry> init) : entries_(init) {}

  // The first value, or "" when absent.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of the name by one.
  void Set(std::string name, std::string value);
  void Add(std::string name, std::string value);
  void Del(std::string_view name);
  const std::vector<Entry>& All() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

bool EqualFold(std::string_view a, std::string_view b);

struct Response;

// Streams a request body: fills the buffer and returns the count, 0 at the end.
using BodyReader = std::function<Result<std::size_t>(std::span<char> buf)>;
// Receives a response body piece by piece.
using BodySink = std::function<Result<void>(std::string_view chunk)>;
// Called once the response head is in: returns a sink to stream the body into, or an empty
// function to have the body buffered in Response::body.
using StreamSelector = std::function<BodySink(const Response& head)>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // When set, the body is streamed from here (chunked unless bodyLength is given).
  BodyReader bodyReader;
  std::optional<std::int64_t> bodyLength;
  StreamSelector stream;
  // Largest buffered body accepted, counted after decoding (kDefaultMaxBodyBytes when unset).
  // Streamed bodies are bounded by their sinks.
  std::optional<std::size_t> maxBodyBytes;
  // Cancellation, deadline and the trace context of the request.
  Context ctx;
  // When set, every connection of the exchange (a fresh one, never a reused or proxied one) is
  // opened only to an address the policy allows; a redirect that is followed keeps it.
  ConnectPolicy connectPolicy;
};

struct Response {
  int status = 0;
  std::string reason;  // the reason phrase; the standard one when the server sent none
  Headers headers;
  std::string body;
  std::string url;  // the URL that gave this response (after redirects)

  // "404 Not Found"
  std::string StatusLine() const;
};

// The standard reason phrase of a status ("" when unknown).
std::string_view StatusText(int status);
bool IsRedirectStatus(int status);

// The cap on a buffered response body unless the client or request names another.
inline constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{256} << 20;

// Whether a header name or value may go on the wire: no CR, LF or NUL (and no ':' or
// white space in a name). The error names the header, never its value.
Result<void> CheckHeader(std::string_view name, std::string_view value);

class Transport {
 public:
  virtual ~Transport() = default;
  // One exchange, no redirects. The response's body is buffered or streamed as the request asks.
  virtual Result<Response> RoundTrip(const Request& req) const = 0;
};

// The process's default transport over libcurl (connections are reused between requests).
std::shared_ptr<const Transport> DefaultTransport();

// A transport that lets `edit` change a copy of each request (add headers, say) before it goes
// to `next` (the default transport when empty); an error of `edit` is returned and nothing is sent.
using RequestEditor = std::function<Result<void>(Request& req)>;
std::shared_ptr<const Transport> NewHeaderTransport(RequestEditor edit, std::shared_ptr<const Transport> next = nullptr);

struct ClientOptions {
  // Limit on the whole exchange, redirects and reading the body included; 0 means none.
  std::chrono::nanoseconds timeout{0};
  bool followRedirects = true;
  int maxRedirects = 10;
  // Largest buffered body, counted after decoding; 0 means kDefaultMaxBodyBytes.
  std::size_t maxBodyBytes = 0;
};

class Client {
 public:
  Client() : Client(DefaultTransport(), {}) {}
  Client(std::shared_ptr<const Transport> transport, ClientOptions opts)
      : transport_(std::move(transport)), opts_(opts) {}

  Result<Response> Do(Request req) const;

  // The same client that hands redirect responses back instead of following them.
  Client WithoutRedirects() const {
    Client c = *this;
    c.opts_.followRedirects = false;
    return c;
  }
  const ClientOptions& Options() const { return opts_; }
  const std::shared_ptr<const Transport>& GetTransport() const { return transport_; }

 private:
  std::shared_ptr<const Transport> transport_;
  ClientOptions opts_;
};

}  // namespace tess::net
