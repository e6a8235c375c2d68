/*
 * Parses, compares, escapes and resolves URLs on top of libcurl's URL API. Each libcurl handle
 * lives within one call, so the functions share no state. Origin comparison builds on the parser,
 * and the query functions build on the escaping pair, which work on single bytes and know nothing
 * of character encodings. Parse errors quote the URL only after RedactURL.
 */
#include "cli/http/url.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

namespace tess::cli::http {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// libcurl allocates the text, so it is copied and then released with curl_free. A missing part and
// a failed lookup both give "", and callers cannot tell them apart.
std::string part(CURLU* u, CURLUPart p, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, p, &out, flags) != CURLUE_OK || out == nullptr) return "";
  std::string s(out);
  curl_free(out);
  return s;
}

std::string lower(std::string s) {
  // The unsigned char parameter matters: tolower is undefined for the negative values that bytes
  // above 127 have where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool unreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~';
}

// The -1 for a character that is no hex digit is what Unescape tests before it decodes.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

Result<URL> ParseURL(std::string_view text) {
  UrlHandle u(curl_url());
  if (!u) return fail("url: out of memory");
  // libcurl needs a zero-terminated string, which a string_view does not promise.
  std::string s(text);
  // Keep the path as written: no dot-segment squashing, no re-encoding.
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
  if (rc != CURLUE_OK) return fail(fmt::format("parse \"{}\": {}", RedactURL(text), curl_url_strerror(rc)));
  URL out;
  out.scheme = lower(part(u.get(), CURLUPART_SCHEME));
  out.host = lower(part(u.get(), CURLUPART_HOST));
  // The flag fills in the scheme's default port, such as 443 for https. A scheme whose default
  // libcurl does not know gives "" here and so port 0.
  std::string port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  out.port = port.empty() ? 0 : std::atoi(port.c_str());
  out.path = part(u.get(), CURLUPART_PATH);
  out.query = part(u.get(), CURLUPART_QUERY);
  out.fragment = part(u.get(), CURLUPART_FRAGMENT);
  if (out.host.empty()) return fail(fmt::format("parse \"{}\": missing host", RedactURL(text)));
  return out;
}

std::string Origin(std::string_view url) {
  auto u = ParseURL(url);
  if (!u) return "";
  return fmt::format("{}://{}:{}", u->scheme, u->host, u->port);
}

bool SameOrigin(std::string_view a, std::string_view b) {
  std::string oa = Origin(a);
  // Without the test for an empty origin, two texts that both fail to parse would count as the
  // same origin.
  return !oa.empty() && oa == Origin(b);
}

std::string PathEscape(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  // Bytes are taken as unsigned so that both halves index kHex within 0 to 15: "/" is 0x2F, giving
  // 2 and 15, hence "%2F".
  for (unsigned char c : segment) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

Result<std::string> PathSegment(std::string_view id, std::string_view what) {
  if (id.empty()) return fail(fmt::format("empty {}", what));
  // Escaping leaves dots as they are, so the dot segments have to be refused before it.
  if (id == "." || id == "..") return fail(fmt::format("invalid {}", what));
  return PathEscape(id);
}

std::string QueryEscape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      // A literal "+" falls through to the escape below and becomes "%2B", so "a b+c" gives
      // "a+b%2Bc" and decodes without loss.
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string Unescape(std::string_view s, bool plusIsSpace) {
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

std::string EncodeQuery(const std::map<std::string, std::string>& values) {
  std::string out;
  for (const auto& [k, v] : values) {
    // Even an empty key and value add "=", so out is empty only before the first pair.
    if (!out.empty()) out.push_back('&');
    out += QueryEscape(k);
    out.push_back('=');
    out += QueryEscape(v);
  }
  return out;
}

std::map<std::string, std::string> ParseQuery(std::string_view q) {
  std::map<std::string, std::string> out;
  while (!q.empty()) {
    auto amp = q.find('&');
    // Pairs are split before decoding, so an escaped "&" or "=" stays within its value.
    // "a=1&&b&a=2" gives a = "1" and b = "": the empty pair is skipped, a key without "=" gets an
    // empty value, and emplace does not replace an existing key.
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string key = Unescape(pair.substr(0, eq), true);
    std::string value = eq == std::string_view::npos ? "" : Unescape(pair.substr(eq + 1), true);
    out.emplace(std::move(key), std::move(value));
  }
  return out;
}

Result<std::string> ResolveReference(std::string_view base, std::string_view ref) {
  UrlHandle u(curl_url());
  if (!u) return fail("url: out of memory");
  std::string b(base), r(ref);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, b.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
  if (rc != CURLUE_OK) return fail(fmt::format("parse \"{}\": {}", RedactURL(base), curl_url_strerror(rc)));
  rc = curl_url_set(u.get(), CURLUPART_URL, r.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(fmt::format("parse \"{}\": {}", RedactURL(ref), curl_url_strerror(rc)));
  std::string out = part(u.get(), CURLUPART_URL);
  if (out.empty()) return fail(fmt::format("parse \"{}\": cannot resolve", RedactURL(ref)));
  return out;
}

}  // namespace tess::cli::http
