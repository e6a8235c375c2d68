/*
 * Turns a parsed request into a filled response, without touching the connection. Serve runs the
 * middleware around a last step that asks the Router for a handler; handlers read the Request and
 * write the Response through one Exchange. An answer replaces the one before it until the response
 * is sent. Errors travel back as Results, and Serve writes an answer for them only if no handler
 * or middleware has written one.
 */
#include "cli/server/http.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <exception>

#include "cli/server/access.hpp"
#include "net/client.hpp"
#include "net/destination.hpp"
#include "servicekit/log.hpp"
#include "servicekit/tracing.hpp"

namespace tess::cli::server {

namespace log = servicekit::log;

Err NewHTTPError(int status, std::string message) { return Err::of(HTTPError{status, std::move(message)}); }

std::string StatusText(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Request Entity Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// Header names match in any letter case and the first match wins. The pointer leads into the
// request's own header list; nullptr means absent, which differs from present but empty.
const std::string* Request::Find(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (net::EqualFold(k, name)) return &v;
  }
  return nullptr;
}

Exchange::Exchange(const Request& req, Response& res, Context ctx) : req_(req), res_(res), ctx_(std::move(ctx)) {}

const std::string& Exchange::Method() const { return req_.method; }
const std::string& Exchange::Path() const { return req_.path; }
const std::string& Exchange::Target() const { return req_.target; }
const std::string& Exchange::RemoteAddr() const { return req_.remoteAddr; }

const std::string* Exchange::replacedHeader(std::string_view name) const {
  for (const auto& [k, v] : replacedHeaders_) {
    if (net::EqualFold(k, name)) return &v;
  }
  return nullptr;
}

std::string Exchange::Header(std::string_view name) const {
  if (const std::string* v = replacedHeader(name)) return *v;
  const std::string* v = req_.Find(name);
  return v == nullptr ? std::string() : *v;
}
bool Exchange::HasHeader(std::string_view name) const {
  // A header replaced by an empty value counts as absent, so replacing with "" hides a received
  // header. Header() returns "" in both cases.
  if (const std::string* v = replacedHeader(name)) return !v->empty();
  return req_.Find(name) != nullptr;
}

// The request is never changed: replacements live in a list of their own that Header and HasHeader
// consult first. A second replacement of the same name overwrites the first.
void Exchange::ReplaceHeader(std::string_view name, std::string value) {
  for (auto& [k, v] : replacedHeaders_) {
    if (net::EqualFold(k, name)) {
      v = std::move(value);
      return;
    }
  }
  replacedHeaders_.emplace_back(std::string(name), std::move(value));
}

// A missing parameter and an empty one both give ""; HasQuery tells them apart.
std::string Exchange::Query(std::string_view name) const {
  auto it = req_.params.find(std::string(name));
  return it == req_.params.end() ? std::string() : it->second;
}
bool Exchange::HasQuery(std::string_view name) const { return req_.params.contains(std::string(name)); }
std::vector<std::string> Exchange::QueryValues(std::string_view name) const {
  std::vector<std::string> out;
  auto range = req_.params.equal_range(std::string(name));
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  return out;
}

// Path parameters are put here by Router::Find, so before routing the result is "".
std::string Exchange::Param(std::string_view name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return "";
}

const std::string& Exchange::Body() const { return req_.body; }
std::string Exchange::ContentType() const { return Header("Content-Type"); }
bool Exchange::IsMultipartForm() const { return IsMultipartFormData(ContentType()); }
// The pointers refer to the request's parts and are valid only as long as the request is.
std::vector<const FormPart*> Exchange::FormParts(std::string_view name) const {
  std::vector<const FormPart*> out;
  for (const FormPart& p : req_.parts) {
    if (p.name == name) out.push_back(&p);
  }
  return out;
}
int Exchange::Status() const { return res_.status; }

void Exchange::SetHeader(const std::string& name, const std::string& value) {
  // One value per name: a later set replaces the earlier one.
  std::erase_if(res_.headers, [&](const auto& h) { return net::EqualFold(h.first, name); });
  res_.headers.emplace_back(name, value);
}

// Every answer held in memory ends here. Dropping the stream matters when an earlier Stream call
// is being replaced, as otherwise both would be set. An empty content type means no body: the text
// passed in is ignored and no Content-Type is set.
void Exchange::write(int status, std::string_view contentType, std::string body) {
  written_ = true;
  res_.status = status;
  res_.stream = nullptr;
  if (contentType.empty()) {
    res_.body.clear();
    return;
  }
  SetHeader("Content-Type", std::string(contentType));
  res_.body = std::move(body);
}

void Exchange::Text(int status, std::string_view text) { write(status, "text/plain; charset=UTF-8", std::string(text)); }

void Exchange::JSONString(int status, std::string_view text) { Record(status, json::Json(std::string(text))); }

void Exchange::Record(int status, const json::Json& record) {
  // Only the presence of the parameter counts, so "pretty=false" indents as well.
  const bool pretty = HasQuery("pretty");
  write(status, "application/json",
        json::Write(record, json::WriteOptions{.indent = pretty ? 2 : -1, .escapeHtml = true, .newline = true}));
}

void Exchange::UnescapedRecord(int status, const json::Json& record) {
  write(status, "application/json",
        json::Write(record, json::WriteOptions{.indent = -1, .escapeHtml = false, .newline = true}));
}

void Exchange::Empty(int status) { write(status, "", ""); }

void Exchange::Bytes(int status, std::string_view contentType, std::string body) {
  write(status, contentType, std::move(body));
}

// Nothing is read here: the reader is stored and called while the answer is being sent. The old
// body is cleared so that only one source is left.
void Exchange::Stream(int status, std::string_view contentType, StreamRead read, std::function<void()> done) {
  written_ = true;
  res_.status = status;
  res_.body.clear();
  SetHeader("Content-Type", std::string(contentType));
  res_.stream = std::move(read);
  res_.done = std::move(done);
}

void Exchange::Stream(int status, std::string_view contentType, std::shared_ptr<std::istream> body) {
  if (!body) {
    write(status, contentType, "");
    return;
  }
  // A stream that goes bad partway ends the answer without its last chunk: the client sees it cut off.
  Stream(status, contentType, [body = std::move(body)](std::span<char> buf) -> Result<std::size_t> {
    body->read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // A read that hits the end sets eof and fail but not bad, so the last short piece is still
    // delivered through gcount. With 10 bytes left and a buffer of 16 it returns 10, and the next
    // call returns 0.
    if (body->bad()) return fail("reading the answer body failed");
    return static_cast<std::size_t>(body->gcount());
  });
}

void Exchange::FrameworkError(int status, std::string_view message) {
  // An answer to HEAD must not carry a body, so the message is dropped and only the status stays.
  if (Method() == "HEAD") {
    Empty(status);
    return;
  }
  json::Json j = json::Json::object();
  j["message"] = std::string(message);
  write(status, "application/json",
        json::Write(j, json::WriteOptions{.indent = -1, .escapeHtml = true, .newline = true}));
}

Context RequestContext(const Request& req) {
  Context ctx = Context::Background();
  const std::string* host = req.Find("Host");
  const std::string* origin = req.Find("Origin");
  // Missing Host or Origin headers are passed on as empty strings. If the origin may not use the
  // startup credentials, the context is marked, and everything that runs with it can see the mark.
  RequestOrigin from{req.remoteAddr, host ? *host : "", origin ? *origin : ""};
  if (!MayUseStartupCredentials(from)) ctx = net::MarkRemotePeer(ctx);
  return ctx;
}

// ---- router ----

namespace {

// Keeps empty segments, so a trailing slash makes a different path: "/a" gives {"a"}, "/a/" gives
// {"a", ""} and "/" gives {""}. A path without a leading slash gives no segments at all.
std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> out;
  if (path.empty() || path.front() != '/') return out;
  std::size_t start = 1;
  while (true) {
    std::size_t slash = path.find('/', start);
    out.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

bool isParam(const std::string& seg) { return !seg.empty() && seg.front() == ':'; }

}  // namespace

void Router::Add(std::string method, std::string pattern, Handler handler) {
  routes_.push_back(Route{std::move(method), splitPath(pattern), std::move(handler)});
}

void Router::CatchAll(Handler handler, std::function<bool(std::string_view path)> serves) {
  catchAll_ = std::move(handler);
  catchAllServes_ = std::move(serves);
}

// Compares segment by segment among routes of equal length; a parameter accepts any text, even an
// empty segment. Routes that fit the path but not the method are gathered in allowed, if given,
// which is what separates a 405 from a 404.
const Router::Route* Router::match(std::string_view method, const std::vector<std::string>& segs,
                                   std::vector<std::string>* allowed) const {
  const Route* best = nullptr;
  // Literal segments win over parameters, compared from the left: the first segment at which two
  // candidates differ decides.
  auto better = [](const Route& a, const Route& b) {
    for (std::size_t i = 0; i < a.segments.size(); ++i) {
      bool la = !isParam(a.segments[i]), lb = !isParam(b.segments[i]);
      // For "/files/new", the pattern "/files/new" beats "/files/:id" at the second segment. For
      // "/a/b", the pattern "/a/:x" beats "/:y/b" at the first, and the rest no longer counts.
      if (la != lb) return la;
    }
    return false;
  };
  for (const Route& r : routes_) {
    if (r.segments.size() != segs.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < segs.size() && match; ++i) {
      match = isParam(r.segments[i]) || r.segments[i] == segs[i];
    }
    if (!match) continue;
    if (r.method != method) {
      if (allowed != nullptr && std::find(allowed->begin(), allowed->end(), r.method) == allowed->end()) {
        allowed->push_back(r.method);
      }
      continue;
    }
    // Patterns of the same shape do not beat each other, so the one added first stays.
    if (best == nullptr || better(r, *best)) best = &r;
  }
  return best;
}

bool Router::ReachesRoute(std::string_view method, std::string_view path) const {
  // Maps HEAD to GET as Find does, so both agree on what is a route. The catch-all does not count
  // as one.
  return match(method == "HEAD" ? "GET" : method, splitPath(path), nullptr) != nullptr;
}

// Always returns a callable handler: the matched route, the catch-all, or one that fails with 405
// or 404. Those failures are returned as errors when the handler is called, so they pass through
// the middleware like any other.
Handler Router::Find(Exchange& ex) const {
  const std::vector<std::string> segs = splitPath(ex.Path());
  const std::string method = ex.Method() == "HEAD" ? "GET" : ex.Method();
  std::vector<std::string> allowed;
  const Route* best = match(method, segs, &allowed);
  if (best != nullptr) {
    // Removes values of an earlier lookup, then stores each parameter without its colon: ":id"
    // against "42" gives id = "42".
    ex.params.clear();
    for (std::size_t i = 0; i < segs.size(); ++i) {
      if (isParam(best->segments[i])) ex.params.emplace_back(best->segments[i].substr(1), segs[i]);
    }
    if (guard_) {
      // The guard receives the route's handler and decides whether to call it. It wraps matched
      // routes only, not the catch-all or the 405 and 404 handlers below.
      return [guard = guard_, h = best->handler](Exchange& e) { return guard(e, h); };
    }
    return best->handler;
  }
  // With a catch-all set, GET and HEAD never reach the code below, so it alone decides about
  // unknown paths for them.
  if (method == "GET" && catchAll_) return catchAll_;
  // A path that no route has for any method does not exist: 404 whatever the method.
  if (catchAll_ && catchAllServes_ && catchAllServes_(ex.Path()) &&
      std::find(allowed.begin(), allowed.end(), "GET") == allowed.end()) {
    allowed.push_back("GET");
  }
  if (!allowed.empty()) {
    std::string allow;
    for (const auto& m : allowed) {
      // HEAD is listed right after GET because Find serves it through the GET route: {"GET",
      // "POST"} becomes "GET, HEAD, POST".
      allow += (allow.empty() ? "" : ", ") + m;
      if (m == "GET") allow += ", HEAD";
    }
    return [allow](Exchange& e) -> Result<void> {
      e.SetHeader("Allow", allow);
      return fail(NewHTTPError(405, StatusText(405)));
    };
  }
  return [](Exchange&) -> Result<void> { return fail(NewHTTPError(404, StatusText(404))); };
}

Result<void> Serve(Exchange& ex, const std::vector<Middleware>& middleware, const Router& router) {
  // The chain is built inside out: the route's handler (found with the context the middleware
  // has set), then each middleware around it.
  Handler chain = [&router](Exchange& e) -> Result<void> {
    Handler h = router.Find(e);
    return h(e);
  };
  // Going backwards makes the first middleware the outermost: with {A, B} the calls run A, B,
  // route. Each step copies the chain built so far, so it does not refer to itself.
  for (auto it = middleware.rbegin(); it != middleware.rend(); ++it) {
    chain = [mw = *it, next = chain](Exchange& e) -> Result<void> { return mw(e, next); };
  }
  auto r = chain(ex);
  // An answer already written is left alone even if an error follows. An HTTPError supplies its
  // own status and message; for any other error the client sees only the generic 500 text, while
  // the error itself goes back to the caller.
  if (!r && !ex.Written()) {
    if (const HTTPError* he = As<HTTPError>(r.error())) {
      ex.FrameworkError(he->Status, he->Message);
    } else {
      ex.FrameworkError(500, StatusText(500));
    }
  }
  return r;
}

Middleware TracingMiddleware() {
  return [](Exchange& ex, const Handler& next) -> Result<void> {
    auto traced = servicekit::tracing::SetTracingContext(ex.Ctx(), ex.Header(servicekit::tracing::kTraceParentHeader));
    // Set before the handler runs, so the answer carries the trace header on error paths too.
    if (!traced.traceparent.empty()) ex.SetHeader(std::string(servicekit::tracing::kTraceParentHeader), traced.traceparent);
    ex.SetCtx(std::move(traced.ctx));
    return next(ex);
  };
}

namespace {

void printStackTrace() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
}

}  // namespace

// Turns exceptions from everything further in into a logged 500. Errors returned as a Result pass
// through unchanged, and so do exceptions from middleware placed outside this one.
Middleware HandleError(long verbosity) {
  return [verbosity](Exchange& ex, const Handler& next) -> Result<void> {
    std::string what;
    try {
      return next(ex);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown failure";
    }
    std::string message = fmt::format("An unexpected error occurred: {}", what);
    log::Default().Error(ex.Ctx(), message);
    if (verbosity <= 0) {
      log::Default().Error(ex.Ctx(), "To investigate the error stacktrace start the server with a higher verbosity level");
    } else {
      printStackTrace();
    }
    // Replaces whatever the handler had written before it threw. Returning success afterwards
    // marks the failure as handled.
    ex.JSONString(500, message);
    return {};
  };
}

}  // namespace tess::cli::server
