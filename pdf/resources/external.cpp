/*
 * Turns a resource text into bytes. The text is matched against the base64 forms first, and what
 * matches none of them is treated as a web address. An address passes the origin check before the
 * first request and again at each redirect. The fetch limits and the log sink are process-wide
 * state behind one mutex; both are copied out under it, so neither a request nor a sink call runs
 * while it is held.
 */
#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <re2/re2.h>

#include "net/curl_lib.hpp"
#include "pdf/resources/resources.hpp"
#include "servicekit/log.hpp"

namespace tess::pdf::resources {

namespace {

// These patterns only sort a text by alphabet and shape. Length and padding are left to
// decodeBase64, so a text can match here and still fail to decode. Only the standard form admits
// line breaks.
struct Patterns {
  RE2 standard{R"(^[A-Za-z0-9+/\r\n]+={0,2}$)"};
  RE2 urlRaw{R"(^[A-Za-z0-9_\-]+$)"};
  RE2 urlPadded{R"(^[A-Za-z0-9_\-]+={0,2}$)"};
  RE2 dataUri{R"(^data:([^;]+);base64,([A-Za-z0-9+/]+={0,2})$)"};
};
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

std::mutex& stateMutex() {
  static std::mutex m;
  return m;
}
FetchLimits& limits() {
  static FetchLimits l;
  return l;
}
LogSink& sink() {
  static LogSink s;
  return s;
}

void logError(std::string_view msg, const std::map<std::string, std::string>& attrs) {
  LogSink s;
  {
    std::lock_guard lock(stateMutex());
    // The sink is called on a copy after the lock is released, so a sink may itself call
    // SetLogSink without deadlocking.
    s = sink();
  }
  if (s) {
    s(Context::Background(), "ERROR", msg, attrs);
    return;
  }
  std::vector<servicekit::log::Attr> out;
  for (const auto& [k, v] : attrs) out.push_back(servicekit::log::String(k, v));
  servicekit::log::Default().Log(Context::Background(), servicekit::log::LevelError, msg, std::move(out));
}

// Maps a symbol to its six-bit value, for example 'a' to 26 and '0' to 52, or to -1 outside the
// chosen alphabet. '=' is also -1, so the caller must stop at padding first.
int sextet(char c, bool url) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (url ? '-' : '+')) return 62;
  if (c == (url ? '_' : '/')) return 63;
  return -1;
}

// Base64 as a strict decoder reads it; errors name the offending input byte.
Result<std::string> decodeBase64(std::string_view in, bool url, bool padded, bool skipNewlines) {
  std::string clean;
  // Needed because skipped line breaks shift the offsets: in "aGVs\r\nbG8=" the 'b' is kept byte 4
  // but input byte 6.
  std::vector<size_t> pos;  // offset of each kept byte in the input
  for (size_t i = 0; i < in.size(); i++) {
    if (skipNewlines && (in[i] == '\r' || in[i] == '\n')) continue;
    clean += in[i];
    pos.push_back(i);
  }
  // An index past the last kept byte is reported as the input's length.
  auto bad = [&](size_t i) { return fail(fmt::format("illegal base64 data at input byte {}", i < pos.size() ? pos[i] : in.size())); };
  std::string out;
  size_t n = clean.size();
  size_t i = 0;
  while (i < n) {
    int vals[4];
    int got = 0;
    size_t start = i;
    while (got < 4 && i < n && clean[i] != '=') {
      int v = sextet(clean[i], url);
      if (v < 0) return bad(i);
      vals[got++] = v;
      i++;
    }
    // Four symbols make three bytes: "aGVs" is 26, 6, 21, 44, which gives 104, 101, 108, or "hel".
    if (got == 4) {
      out += char((vals[0] << 2) | (vals[1] >> 4));
      out += char(((vals[1] & 15) << 4) | (vals[2] >> 2));
      out += char(((vals[2] & 3) << 6) | vals[3]);
      continue;
    }
    // A short final quantum.
    if (got < 2) return bad(start);
    size_t pads = 0;
    while (i < n && clean[i] == '=') {
      pads++;
      i++;
    }
    // Padding must end the text, so a symbol after '=' is an error at that symbol.
    if (i < n) return bad(i);
    // Padded text must fill the quantum: "bG8=" has 3 symbols and 1 pad, while "bG8" stops at 3
    // and fails.
    if (padded && got + pads != 4) return bad(i == n ? n : i);
    if (!padded && pads != 0) return bad(start + size_t(got));
    out += char((vals[0] << 2) | (vals[1] >> 4));
    if (got == 3) out += char(((vals[1] & 15) << 4) | (vals[2] >> 2));
  }
  return out;
}

struct UrlParts {
  std::string scheme, host, port;
};

// Succeeds only when the text has both a scheme and a host. Flags of 0 keep curl from guessing a
// missing scheme, so plain words are no URL.
std::optional<UrlParts> parseUrl(std::string_view text) {
  const net::curl::Lib* c = net::curl::Load();
  if (c == nullptr) return std::nullopt;
  std::unique_ptr<CURLU, decltype(c->url_cleanup)> u(c->url(), c->url_cleanup);
  if (!u) return std::nullopt;
  if (c->url_set(u.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  auto get = [&](CURLUPart part, std::string& into) {
    char* v = nullptr;
    if (c->url_get(u.get(), part, &v, 0) == CURLUE_OK && v) {
      into = v;
      // curl allocates the returned string, so it must go back through curl's own free.
      c->free(v);
      return true;
    }
    return false;
  };
  if (!get(CURLUPART_SCHEME, parts.scheme) || !get(CURLUPART_HOST, parts.host)) return std::nullopt;
  get(CURLUPART_PORT, parts.port);  // only when the text has one
  return parts;
}

// Returning less than was offered makes curl abort the transfer. This holds the cap while data
// arrives, even when the server announced no length.
size_t collect(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<std::pair<std::string*, size_t>*>(user);
  if (s->first->size() + size * n > s->second) return 0;  // over the cap: abort
  s->first->append(data, size * n);
  return size * n;
}

// The caller must have checked the first address already; only redirect targets are checked here.
// Redirects are followed by hand, one handle per hop, because curl following them itself would
// skip that check.
Result<std::string> fetch(std::string url) {
  FetchLimits lim;
  {
    std::lock_guard lock(stateMutex());
    lim = limits();
  }
  const net::curl::Lib* c = net::curl::Load();
  if (c == nullptr) return fail(net::curl::LoadError());
  // The first request counts as hop 0, so a limit of 10 allows up to 11 requests.
  for (int hop = 0; hop <= lim.maxRedirects; hop++) {
    std::unique_ptr<CURL, decltype(c->easy_cleanup)> h(c->easy_init(), c->easy_cleanup);
    if (!h) return fail("failed to create HTTP client");
    // A fresh buffer for each hop keeps a redirect's own body out of the final result.
    std::string body;
    std::pair<std::string*, size_t> state{&body, lim.maxBytes};
    c->easy_setopt(h.get(), CURLOPT_URL, url.c_str());
    // The origin check accepts other schemes when no list is set, so this is what limits requests
    // to the web.
    c->easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for timeouts, which would disturb a multithreaded process.
    c->easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
    c->easy_setopt(h.get(), CURLOPT_TIMEOUT, lim.timeoutSeconds);
    c->easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT, std::min(lim.timeoutSeconds, 10L));
    c->easy_setopt(h.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(lim.maxBytes));
    c->easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, collect);
    c->easy_setopt(h.get(), CURLOPT_WRITEDATA, &state);
    CURLcode rc = c->easy_perform(h.get());
    if (rc != CURLE_OK) return fail(fmt::format("Get \"{}\": {}", url, c->easy_strerror(rc)));
    long status = 0;
    c->easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    c->easy_getinfo(h.get(), CURLINFO_REDIRECT_URL, &location);
    if (status >= 300 && status < 400 && location) {
      // Every hop must stay within the allowed origins.
      std::string next = location;
      if (!isAllowedOrigin(next)) return fail("access to resource is forbidden");
      url = next;
      continue;
    }
    return body;
  }
  return fail(fmt::format("Get \"{}\": stopped after {} redirects", url, lim.maxRedirects));
}

}  // namespace

// A fetch already running keeps the limits it copied at its start.
void SetFetchLimits(FetchLimits l) {
  std::lock_guard lock(stateMutex());
  limits() = l;
}

void SetLogSink(LogSink s) {
  std::lock_guard lock(stateMutex());
  sink() = std::move(s);
}

// With the variable unset or empty, any text that parses as a URL is allowed. Otherwise one
// comma-separated entry must equal the origin exactly.
bool isAllowedOrigin(std::string_view url) {
  auto parts = parseUrl(url);
  if (!parts) return false;
  const char* env = std::getenv("ALLOWED_EXTERNAL_RESOURCE_ORIGIN");
  if (env == nullptr || *env == '\0') return true;
  // The port appears only when written in the URL, so an entry without a port does not match an
  // address that spells out ":443".
  std::string origin = parts->scheme + "://" + parts->host + (parts->port.empty() ? "" : ":" + parts->port);
  std::string_view list(env);
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    if (list.substr(start, comma - start) == origin) return true;
    start = comma + 1;
  }
  return false;
}

// The order decides ambiguous texts: "abcd" fits both alphabets and is read as standard base64.
// Empty text matches no form and ends as forbidden.
Result<std::string> GetExternalResource(std::string_view text) {
  const auto& p = patterns();
  std::string t(text);
  if (RE2::FullMatch(t, p.standard)) return decodeBase64(t, false, true, true);
  if (RE2::FullMatch(t, p.urlRaw)) return decodeBase64(t, true, false, false);
  if (RE2::FullMatch(t, p.urlPadded)) return decodeBase64(t, true, true, false);
  std::string media, data;
  if (RE2::FullMatch(t, p.dataUri, &media, &data)) return decodeBase64(data, false, true, false);
  if (isAllowedOrigin(t)) {
    auto body = fetch(t);
    if (!body) logError("failed to fetch external resource", {{"resource", t}});
    return body;
  }
  return fail("access to resource is forbidden");
}

}  // namespace tess::pdf::resources
