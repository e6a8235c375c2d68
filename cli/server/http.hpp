#pragma once
// The HTTP layer of the local API: a request/answer pair for handlers, the answer forms every
// route uses, a router that prefers literal segments to parameters (and both to the
// documentation catch-all), the framework's own error answers (404, 405, a handler error as
// {"message": ...}), the trace-context middleware and the recovery middleware.
//
// The transport (listener.hpp) reads requests off the sockets into a `Request` and writes the
// `Response` a handler filled; this layer decides everything a route relies on.

#include <cstddef>
#include <functional>
#include <istream>
#include <span>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "cli/server/decode.hpp"

namespace tess::cli::server {

// An error of the framework's own kind: answered with its status and {"message": message}.
struct HTTPError {
  int Status = 500;
  std::string Message;
  std::string Text() const { return fmt::format("code={}, message={}", Status, Message); }
};
Err NewHTTPError(int status, std::string message);

// The status texts of the framework's answers ("Not Found", "Method Not Allowed", ...).
std::string StatusText(int status);

// A request as read off its connection.
struct Request {
  std::string method;
  std::string target;  // as received
  std::string path;    // decoded (decode.hpp)
  QueryParams params;  // decoded query
  std::vector<std::pair<std::string, std::string>> headers;  // in received order
  std::string body;
  // The parts of a multipart/form-data body (pointing into `body`).
  std::vector<FormPart> parts;
  // The peer's numeric address ("127.0.0.1", "::1", ...).
  std::string remoteAddr;
  // The first value of a header (names compared without case); nullptr when missing.
  const std::string* Find(std::string_view name) const;
};

// The answer a handler fills: a whole body, or a body read while it is sent.
struct Response {
  using StreamRead = std::function<Result<std::size_t>(std::span<char> buf)>;
  int status = -1;  // -1: nothing written (sent as 200)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  StreamRead stream;            // set for a streamed (chunked) body
  std::function<void()> done;   // runs once when a streamed body was sent or abandoned
};

// One request being answered. Handlers read the request through it and write exactly one answer.
class Exchange {
 public:
  Exchange(const Request& req, Response& res, Context ctx);

  const Context& Ctx() const { return ctx_; }
  void SetCtx(Context ctx) { ctx_ = std::move(ctx); }

  const std::string& Method() const;
  const std::string& Path() const;
  // The request target as received (path and query, undecoded).
  const std::string& Target() const;
  // The peer's address as the socket reports it ("127.0.0.1", "::1", ...).
  const std::string& RemoteAddr() const;
  // First value of a header; "" when missing. A value set with ReplaceHeader wins.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // Replaces what Header(name) gives for the rest of this request (the received request itself
  // stays untouched); an empty value reads as a missing header.
  void ReplaceHeader(std::string_view name, std::string value);
  // First value of a query parameter after query decoding; "" when missing.
  std::string Query(std::string_view name) const;
  bool HasQuery(std::string_view name) const;
  // Every value of a repeated query parameter, in query order.
  std::vector<std::string> QueryValues(std::string_view name) const;
  // The text of a path parameter (":id").
  std::string Param(std::string_view name) const;
  const std::string& Body() const;
  std::string ContentType() const;
  // Is the body multipart/form-data (by its Content-Type)?
  bool IsMultipartForm() const;
  // The parts of a multipart/form-data body with this name, in body order.
  std::vector<const FormPart*> FormParts(std::string_view name) const;

  // ---- answers ----
  void SetHeader(const std::string& name, const std::string& value);
  // "text/plain; charset=UTF-8".
  void Text(int status, std::string_view text);
  // The text as one JSON string (HTML characters escaped), indented with "pretty".
  void JSONString(int status, std::string_view text);
  // A record's JSON (HTML characters escaped), indented with "pretty".
  void Record(int status, const json::Json& record);
  // A record's JSON with "<", ">" and "&" as they are, never indented.
  void UnescapedRecord(int status, const json::Json& record);
  // The status alone.
  void Empty(int status);
  void Bytes(int status, std::string_view contentType, std::string body);
  // A body read from `read` while it is sent (chunked): `read` fills the buffer and gives the
  // bytes read, 0 at the end; a failure ends the connection. `done` runs once, when the body has
  // been sent or abandoned.
  using StreamRead = Response::StreamRead;
  void Stream(int status, std::string_view contentType, StreamRead read, std::function<void()> done = {});
  // The bytes of `body` copied to the answer as they are read (chunked), never held whole.
  void Stream(int status, std::string_view contentType, std::shared_ptr<std::istream> body);
  // The framework's error form {"message": ...} (compact, one line).
  void FrameworkError(int status, std::string_view message);

  bool Written() const { return written_; }
  int Status() const;

  // Path parameters, filled by the router.
  std::vector<std::pair<std::string, std::string>> params;

 private:
  void write(int status, std::string_view contentType, std::string body);
  const Request& req_;
  Response& res_;
  Context ctx_;
  bool written_ = false;
  std::vector<std::pair<std::string, std::string>> replacedHeaders_;
  const std::string* replacedHeader(std::string_view name) const;
};

// The context a request starts with: marked (net::MarkRemotePeer) unless the request is plainly
// local by the rule of the start-up credentials (access.hpp: loopback peer, loopback Host, no
// foreign Origin), so that URLs it hands over are fetched from public addresses only.
Context RequestContext(const Request& req);

// A handler writes its answer and returns no error; an error it returns is answered by the
// framework when nothing has been written yet.
using Handler = std::function<Result<void>(Exchange& ex)>;
// A middleware wraps the next handler.
using Middleware = std::function<Result<void>(Exchange& ex, const Handler& next)>;

class Router {
 public:
  // `pattern`: "/signing-process/:id/cancel"; literal segments match exactly, ":name" any one
  // segment (also an empty one).
  void Add(std::string method, std::string pattern, Handler handler);
  // Every GET (and HEAD) path that no route matches; `serves` tells which of those paths exist
  // (another method on one of them is "not allowed" rather than "not found"). The catch-all
  // answers at once (it does not block): the transport may run it on an I/O thread.
  void CatchAll(Handler handler, std::function<bool(std::string_view path)> serves = {});
  // Runs before the handler of every route added with Add (not the catch-all).
  void SetGuard(Middleware guard) { guard_ = std::move(guard); }

  // The handler for the request, with its path parameters stored in ex.params; for a path that
  // exists for other methods only, the 405 answer with those methods in "Allow"; otherwise the
  // 404 answer.
  Handler Find(Exchange& ex) const;
  // Does the request reach a route added with Add (whose handler may block)? false for the
  // catch-all and the framework's own 404 and 405 answers, which answer at once.
  bool ReachesRoute(std::string_view method, std::string_view path) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  // The best route of `method` for the path's segments; the methods of the routes that match the
  // path with another method are added to `allowed`.
  const Route* match(std::string_view method, const std::vector<std::string>& segs,
                     std::vector<std::string>* allowed) const;
  std::vector<Route> routes_;
  Handler catchAll_;
  std::function<bool(std::string_view)> catchAllServes_;
  Middleware guard_;
};

// Runs middleware (outermost first) around the route's handler and answers a returned error the
// way the framework does: an HTTPError with its status and message, any other with 500
// "Internal Server Error"; a HEAD request gets the status alone.
Result<void> Serve(Exchange& ex, const std::vector<Middleware>& middleware, const Router& router);

// The trace-context middleware: the request's "traceparent" continues its trace (or a new one
// starts), the context carries it under "trace_context", and the answer has the header
// "traceparent"; when no trace can be made it logs WARN "unable generate trace context" and goes on.
Middleware TracingMiddleware();

// The recovery middleware: a failure escaping the handler (an exception) is logged at ERROR as
// "An unexpected error occurred: <what>" with the request's context, followed by a hint to raise
// the verbosity (verbosity <= 0) or the stack trace on standard error (verbosity >= 1), and is
// answered with 500 and that message as a JSON string.
Middleware HandleError(long verbosity);

}  // namespace tess::cli::server
