/*
 * Parses, prints and escapes URLs in two ways. The URL class uses hand-written rules: Parse splits
 * off the fragment, scheme, query, authority and path in that order, and String joins the pieces
 * again. Both lean on escape, unescape and shouldEscape, where a Mode says which characters a part
 * of a URL may hold. The second half serves HTTP callers and hands parsing to libcurl: ParseURL
 * yields the parts, Origin and SameOrigin compare them, and ResolveReference joins a base with a
 * reference. libcurl is loaded at run time, so ParseURL and ResolveReference check curl::Load()
 * before anything else.
 */
#include "net/url.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

#include "net/curl_lib.hpp"

#include <fmt/format.h>

namespace tess::net {
namespace {

enum class Mode { Path, PathSegment, Host, Zone, UserPassword, QueryComponent, Fragment };

bool isAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Decides whether c must be written as %XX in the given part. Letters, digits and -_.~ stay plain
// everywhere, and what no rule names, such as a space, '%' or a byte above 0x7F, is escaped. Thus
// '/' is kept in Path but escaped in UserPassword and QueryComponent.
bool shouldEscape(unsigned char c, Mode mode) {
  if (isAlnum(c)) return false;
  if (mode == Mode::Host || mode == Mode::Zone) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';':
      case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
      default: break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~': return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      switch (mode) {
        case Mode::Path: return c == '?';
        case Mode::PathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::UserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::QueryComponent: return true;
        case Mode::Fragment: return false;
        default: break;
      }
      break;
    default: break;
  }
  if (mode == Mode::Fragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
  return true;
}

std::string escape(std::string_view s, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // c is unsigned, so c >> 4 stays within 0 to 15 for bytes above 0x7F too.
  for (unsigned char c : s) {
    if (!shouldEscape(c, mode)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && mode == Mode::QueryComponent) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Works in two passes: the first checks the escapes and, for hosts and zones, the plain
// characters; the second decodes and relies on those checks. A string that is partly wrong yields
// only an error.
Result<std::string> unescape(std::string_view s, Mode mode) {
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '%') {
      // With i at '%', both digits must lie inside the text: '%4' at the end fails, '%41' passes.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return fail("invalid URL escape");
      // A first digit below 8 means an ASCII byte. Hosts may escape only bytes from 0x80 up, so
      // %41 is refused, with %25 as the exception.
      if (mode == Mode::Host && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") return fail("invalid URL escape");
      if (mode == Mode::Zone) {
        const int v = unhex(s[i + 1]) << 4 | unhex(s[i + 2]);
        if (s.substr(i, 3) != "%25" && v != ' ' && shouldEscape(static_cast<unsigned char>(v), Mode::Host))
          return fail("invalid URL escape");
      }
      i += 3;
    } else {
      if ((mode == Mode::Host || mode == Mode::Zone) && static_cast<unsigned char>(s[i]) < 0x80 &&
          shouldEscape(static_cast<unsigned char>(s[i]), mode))
        return fail("invalid character in host name");
      ++i;
    }
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out += static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      i += 2;
    } else if (s[i] == '+' && mode == Mode::QueryComponent) {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// Tells whether a stored raw form may be printed as it is. It accepts the listed characters even
// where shouldEscape would not, and lets '%' pass without looking at its digits; the callers run
// unescape afterwards, which does.
bool validEncoded(std::string_view s, Mode mode) {
  for (unsigned char c : s) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';':
      case '=': case ':': case '@': case '[': case ']': case '%':
        break;
      default:
        if (shouldEscape(c, mode)) return false;
    }
  }
  return true;
}

bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char b) { return b >= '0' && b <= '9'; });
}

bool validUserinfo(std::string_view s) {
  for (unsigned char c : s) {
    if (isAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'': case '(':
      case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
        continue;
      default: return false;
    }
  }
  return true;
}

Result<std::string> parseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return fail("missing ']' in host");
    if (!validOptionalPort(host.substr(close + 1))) return fail("invalid port after host");
    // Inside brackets %25 starts a zone, which has its own escape rules, so three pieces are
    // decoded apart: '[x%25en0]:80' gives '[x', '%en0' and ']:80'. Without a zone the final return
    // decodes the host whole.
    const size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      auto h1 = unescape(host.substr(0, zone), Mode::Host);
      if (!h1) return h1;
      auto h2 = unescape(host.substr(zone, close - zone), Mode::Zone);
      if (!h2) return h2;
      auto h3 = unescape(host.substr(close), Mode::Host);
      if (!h3) return h3;
      return *h1 + *h2 + *h3;
    }
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!validOptionalPort(host.substr(colon))) return fail("invalid port after host");
  }
  return unescape(host, Mode::Host);
}

bool hasCtl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

Result<URL> URL::Parse(std::string_view text) {
  const size_t hash = text.find('#');
  std::string_view rest = text.substr(0, hash);
  if (hasCtl(rest)) return fail("net/url: invalid control character in URL");
  URL u;
  if (rest == "*") {
    u.Path = "*";
  } else {
    // Scheme.
    for (size_t i = 0; i < rest.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(rest[i]);
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
      if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
        if (i == 0) break;
        continue;
      }
      if (c == ':') {
        if (i == 0) return fail("missing protocol scheme");
        u.Scheme = std::string(rest.substr(0, i));
        std::transform(u.Scheme.begin(), u.Scheme.end(), u.Scheme.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        rest = rest.substr(i + 1);
      }
      break;
    }
    // Query.
    if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
      // A single '?' at the very end leaves RawQuery empty; the flag is what lets String print it
      // again. 'a?b?' has two and takes the other branch with the query 'b?'.
      u.ForceQuery = true;
      rest.remove_suffix(1);
    } else if (const size_t q = rest.find('?'); q != std::string_view::npos) {
      u.RawQuery = std::string(rest.substr(q + 1));
      rest = rest.substr(0, q);
    }
    bool done = false;
    // Without a leading slash, text after a scheme is opaque and kept undecoded. Without a scheme,
    // a colon in the first segment is refused: '1a:b' has no scheme, as it starts with a digit,
    // but could be mistaken for having one.
    if (rest.empty() || rest[0] != '/') {
      if (!u.Scheme.empty()) {
        u.Opaque = std::string(rest);
        done = true;
      } else if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
        return fail("first path segment in URL cannot contain colon");
      }
    }
    if (!done) {
      // Three slashes begin an authority only after a scheme, where the host is then empty. On its
      // own, '///x' is a path.
      if ((!u.Scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
        std::string_view authority = rest.substr(2);
        rest = {};
        if (const size_t slash = authority.find('/'); slash != std::string_view::npos) {
          rest = authority.substr(slash);
          authority = authority.substr(0, slash);
        }
        // The last '@' divides user info from host, so 'u:p@q@h' has the host h; the first colon
        // then divides the name u from the password p@q.
        const size_t at = authority.rfind('@');
        auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
        if (!host) return fail(host.error());
        u.Host = std::move(*host);
        if (at != std::string_view::npos) {
          const std::string_view info = authority.substr(0, at);
          if (!validUserinfo(info)) return fail("net/url: invalid userinfo");
          UserInfo user;
          const size_t colon = info.find(':');
          auto name = unescape(info.substr(0, colon), Mode::UserPassword);
          if (!name) return fail(name.error());
          user.Username = std::move(*name);
          if (colon != std::string_view::npos) {
            auto pass = unescape(info.substr(colon + 1), Mode::UserPassword);
            if (!pass) return fail(pass.error());
            user.Password = std::move(*pass);
            user.HasPassword = true;
          }
          u.User = std::move(user);
        }
      } else if (!u.Scheme.empty() && !rest.empty() && rest[0] == '/') {
        // Remembers that only one slash followed the scheme, so String prints 'file:/x' again and
        // does not add an empty authority.
        u.OmitHost = true;
      }
      auto path = unescape(rest, Mode::Path);
      if (!path) return fail(path.error());
      u.Path = std::move(*path);
      // The written path is stored only where escaping Path would not give it back. '/a%2Fb'
      // decodes to '/a/b', which escapes to itself, so without RawPath the %2F would be lost.
      if (escape(u.Path, Mode::Path) != rest) u.RawPath = std::string(rest);
    }
  }
  if (hash != std::string_view::npos) {
    const std::string_view frag = text.substr(hash + 1);
    auto decoded = unescape(frag, Mode::Fragment);
    if (!decoded) return fail(decoded.error());
    u.fragment_ = std::move(*decoded);
    if (escape(u.fragment_, Mode::Fragment) != frag) u.rawFragment_ = std::string(frag);
  }
  return u;
}

void URL::SetFragment(std::string fragment) {
  fragment_ = std::move(fragment);
  rawFragment_.clear();
}

std::string URL::EscapedFragment() const {
  if (!rawFragment_.empty() && validEncoded(rawFragment_, Mode::Fragment)) {
    auto f = unescape(rawFragment_, Mode::Fragment);
    if (f && *f == fragment_) return rawFragment_;
  }
  return escape(fragment_, Mode::Fragment);
}

std::string URL::EscapedPath() const {
  // RawPath counts only while it still decodes to Path. Once Path has been changed they no longer
  // match, and the path is escaped afresh.
  if (!RawPath.empty() && validEncoded(RawPath, Mode::Path)) {
    auto p = unescape(RawPath, Mode::Path);
    if (p && *p == Path) return RawPath;
  }
  // Escaping would turn the lone '*' into %2A.
  if (Path == "*") return "*";
  return escape(Path, Mode::Path);
}

std::string URL::String() const {
  std::string out;
  if (!Scheme.empty()) {
    out += Scheme;
    out += ':';
  }
  if (!Opaque.empty()) {
    out += Opaque;
  } else {
    if (!Scheme.empty() || !Host.empty() || User) {
      if (!(OmitHost && Host.empty() && !User)) {
        if (!Host.empty() || !Path.empty() || User) out += "//";
        if (User) {
          out += escape(User->Username, Mode::UserPassword);
          if (User->HasPassword) {
            out += ':';
            out += escape(User->Password, Mode::UserPassword);
          }
          out += '@';
        }
        if (!Host.empty()) out += escape(Host, Mode::Host);
      }
    }
    const std::string path = EscapedPath();
    if (!path.empty() && path[0] != '/' && !Host.empty()) out += '/';
    // With nothing printed before it, a first segment such as 'a:b' would be read as scheme a;
    // './a:b' keeps it a path.
    if (out.empty() && path.substr(0, path.find('/')).find(':') != std::string::npos) out += "./";
    out += path;
  }
  if (ForceQuery || !RawQuery.empty()) {
    out += '?';
    out += RawQuery;
  }
  if (!fragment_.empty()) {
    out += '#';
    out += EscapedFragment();
  }
  return out;
}

// Copies chosen fields into an empty URL, so user info, query and fragment stay out, and a field
// added to the class later stays out too until it is copied here. An opaque part is cut at its
// first '?' or '#'.
std::string URL::Redacted() const {
  URL bare;
  bare.Scheme = Scheme;
  bare.Host = Host;
  bare.Path = Path;
  bare.RawPath = RawPath;
  bare.OmitHost = OmitHost;
  if (!Opaque.empty()) bare.Opaque = Opaque.substr(0, Opaque.find_first_of("?#"));
  return bare.String();
}

// Drops port and brackets: '[x]:80' gives 'x' and 'h:80' gives 'h'.
std::string URL::Hostname() const {
  std::string_view h = Host;
  if (!h.empty() && h[0] == '[') {
    const size_t close = h.find(']');
    return std::string(close == std::string_view::npos ? h.substr(1) : h.substr(1, close - 1));
  }
  const size_t colon = h.rfind(':');
  if (colon != std::string_view::npos && validOptionalPort(h.substr(colon))) return std::string(h.substr(0, colon));
  return std::string(h);
}

// Goes on after a bad piece: it is left out, the first error is recorded, and the good pairs are
// still returned. Callers must therefore look at error as well as values. Repeated keys keep their
// values in order.
ParsedQuery ParseQuery(std::string_view query) {
  ParsedQuery out;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.find(';') != std::string_view::npos) {
      if (!out.error) out.error = Err::text("invalid semicolon separator in query");
      continue;
    }
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    auto key = QueryUnescape(piece.substr(0, eq));
    if (!key) {
      if (!out.error) out.error = key.error();
      continue;
    }
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1));
    if (!value) {
      if (!out.error) out.error = value.error();
      continue;
    }
    out.values[*key].push_back(std::move(*value));
  }
  return out;
}

std::string QueryEscape(std::string_view value) { return escape(value, Mode::QueryComponent); }
Result<std::string> QueryUnescape(std::string_view value) { return unescape(value, Mode::QueryComponent); }
std::string FragmentEscape(std::string_view fragment) { return escape(fragment, Mode::Fragment); }

// Parts of absolute URLs, origins and path segments for HTTP callers.


namespace {

struct UrlDeleter {
  // unique_ptr calls this only for a non-null handle, which can exist only if Load() succeeded
  // before, so the pointer needs no check.
  void operator()(CURLU* u) const { curl::Load()->url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// A missing part and a failed lookup both give an empty string. Callers must have checked
// curl::Load() already.
std::string part(CURLU* u, CURLUPart p, unsigned flags = 0) {
  char* out = nullptr;
  const curl::Lib& c = *curl::Load();
  if (c.url_get(u, p, &out, flags) != CURLUE_OK || out == nullptr) return "";
  std::string s(out);
  // libcurl allocated the text, so its own free function must release it, after the copy.
  c.free(out);
  return s;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool unreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

Result<URLParts> ParseURL(std::string_view text) {
  const curl::Lib* c = curl::Load();
  if (c == nullptr) return fail(fmt::format("parse \"{}\": {}", RedactURL(text), curl::LoadError()));
  UrlHandle u(c->url());
  if (!u) return fail("url: out of memory");
  std::string s(text);
  // Keep the path as written: no dot-segment squashing, no re-encoding.
  CURLUcode rc = c->url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
  if (rc != CURLUE_OK) return fail(fmt::format("parse \"{}\": {}", RedactURL(text), c->url_strerror(rc)));
  URLParts out;
  out.scheme = lower(part(u.get(), CURLUPART_SCHEME));
  out.host = lower(part(u.get(), CURLUPART_HOST));
  // The flag makes libcurl fill in the default port of a scheme it knows, 443 for https, so Origin
  // sees the same number whether it was written or not. With no port to report, the result is 0.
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
  // Two URLs that cannot be parsed both have an empty origin; the first check keeps them from
  // counting as equal.
  return !oa.empty() && oa == Origin(b);
}

// Escapes all but letters, digits and -_.~, which is stricter than Mode::Path: '/' becomes %2F, so
// the text stays one segment.
std::string PathEscape(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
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
  // Both consist of unreserved characters, so escaping would leave them as they are and they would
  // act as steps in the path.
  if (id == "." || id == "..") return fail(fmt::format("invalid {}", what));
  return PathEscape(id);
}

// Cannot report an error, unlike unescape: an incomplete or malformed escape is copied as it
// stands, so '100%' stays '100%'. '%21' becomes 2 * 16 + 1 = 33, which is '!'.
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
    if (!out.empty()) out.push_back('&');
    out += QueryEscape(k);
    out.push_back('=');
    out += QueryEscape(v);
  }
  return out;
}

std::map<std::string, std::string> ParseQueryFirst(std::string_view q) {
  std::map<std::string, std::string> out;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string key = Unescape(pair.substr(0, eq), true);
    std::string value = eq == std::string_view::npos ? "" : Unescape(pair.substr(eq + 1), true);
    // emplace leaves an existing key alone, so the first value wins: 'b=2&b=3' gives 2.
    out.emplace(std::move(key), std::move(value));
  }
  return out;
}

Result<std::string> ResolveReference(std::string_view base, std::string_view ref) {
  const curl::Lib* c = curl::Load();
  if (c == nullptr) return fail(fmt::format("parse \"{}\": {}", RedactURL(base), curl::LoadError()));
  UrlHandle u(c->url());
  if (!u) return fail("url: out of memory");
  std::string b(base), r(ref);
  // The base goes in first: setting a URL on a handle that already holds one makes libcurl resolve
  // it relative to that.
  CURLUcode rc = c->url_set(u.get(), CURLUPART_URL, b.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
  if (rc != CURLUE_OK) return fail(fmt::format("parse \"{}\": {}", RedactURL(base), c->url_strerror(rc)));
  // Without the as-is flag, dot segments are resolved here: '/a/b' with '../c' gives '/c'. An
  // absolute reference replaces the base.
  rc = c->url_set(u.get(), CURLUPART_URL, r.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(fmt::format("parse \"{}\": {}", RedactURL(ref), c->url_strerror(rc)));
  std::string out = part(u.get(), CURLUPART_URL);
  if (out.empty()) return fail(fmt::format("parse \"{}\": cannot resolve", RedactURL(ref)));
  return out;
}

}  // namespace tess::net
