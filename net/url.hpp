#pragma once
// URLs for every caller of the network: a parsed link with the rules of RFC 3986 (URL), and the
// helpers of HTTP callers (the parts of an absolute URL, origins, escaping of path segments and
// form values, query encoding, reference resolution and the redaction of links for logs).
//
// A parsed document or request link, with the rules of RFC 3986 as web clients apply them:
// components are held decoded (path, fragment) beside their written forms, the query stays as
// written, and String() writes the link back. A fragment set through SetFragment is escaped
// for a URL fragment when written, so every "%" in it becomes "%25" and reading the text back
// gives the same fragment.
//
// Error texts never quote the link: its fragment may hold keys.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/redact.hpp"
#include "base/result.hpp"

namespace tess::net {

struct UserInfo {
  std::string Username;
  std::string Password;
  bool HasPassword = false;
  friend bool operator==(const UserInfo&, const UserInfo&) = default;
};

class URL {
 public:
  // Parses an absolute or relative link.
  static Result<URL> Parse(std::string_view text);

  std::string Scheme;                 // lower case
  std::string Opaque;                 // "mailto:x" style remainder without "//"
  std::optional<UserInfo> User;
  std::string Host;                   // host or host:port, decoded
  std::string Path;                   // decoded
  std::string RawPath;                // written form when it differs from the default escaping
  std::string RawQuery;               // as written, without "?"
  bool ForceQuery = false;            // a "?" with nothing after it
  bool OmitHost = false;              // "scheme:/path": no "//" is written

  const std::string& Fragment() const { return fragment_; }
  // Sets the decoded fragment; it is escaped afresh when the link is written.
  void SetFragment(std::string fragment);
  // The fragment as it goes into link text.
  std::string EscapedFragment() const;
  std::string EscapedPath() const;

  // The link as text.
  std::string String() const;
  // Scheme, host and path only: for log lines (no user, query or fragment).
  std::string Redacted() const;

  // Host without the port.
  std::string Hostname() const;

  friend bool operator==(const URL&, const URL&) = default;

 private:
  std::string fragment_;
  std::string rawFragment_;  // the written form, kept while it still matches fragment_
};

// application/x-www-form-urlencoded pairs, in order of appearance per key.
using Values = std::map<std::string, std::vector<std::string>>;

// Parses "k=v&k2=v2" (form rules: "+" is a blank, "%XX" escapes). Pieces with a ";" and
// malformed escapes are errors; the other pairs are still read, and the first error is
// returned beside them.
struct ParsedQuery {
  Values values;
  std::optional<Err> error;
};
ParsedQuery ParseQuery(std::string_view query);

// Form value escaping: letters, digits, "-", "_", ".", "~" stay, a blank becomes "+", every
// other byte "%XX" (upper-case hex).
std::string QueryEscape(std::string_view value);
Result<std::string> QueryUnescape(std::string_view value);

// Fragment escaping (RFC 3986): unreserved characters and the reserved ones other than "#",
// "[", "]" and "'" stay; every other byte, "%" included, becomes "%XX".
std::string FragmentEscape(std::string_view fragment);


// The parts of an absolute URL, as HTTP callers compare and rebuild them.
struct URLParts {
  std::string scheme;  // lower case
  std::string host;    // lower case
  int port = 0;        // explicit or the scheme's default
  std::string path;    // as written (still escaped), "" when absent
  std::string query;   // without "?"
  std::string fragment;
};

// Parses an absolute http(s) or other URL with a scheme and host.
Result<URLParts> ParseURL(std::string_view text);

// "scheme://host:port" (the port always written), or "" when the text does not parse.
std::string Origin(std::string_view url);
bool SameOrigin(std::string_view a, std::string_view b);

// Escapes one path segment: everything but letters, digits and "-", "_", ".", "~" becomes
// "%XX" (upper-case hex), so "/" and "?" inside an identifier cannot change the path.
std::string PathEscape(std::string_view segment);

// An identifier as one path segment. Refuses an empty identifier and the dot segments "." and
// "..", which would change the path, with "empty <what>" / "invalid <what>".
Result<std::string> PathSegment(std::string_view id, std::string_view what = "identifier");

// Decodes "%XX" and (when plusIsSpace) "+"; malformed escapes are kept as they are.
std::string Unescape(std::string_view value, bool plusIsSpace);

// "k1=v1&k2=v2" with the keys in lexicographic order and both escaped as form values.
std::string EncodeQuery(const std::map<std::string, std::string>& values);
// Decodes a query or form text; the first value of a repeated key wins.
std::map<std::string, std::string> ParseQueryFirst(std::string_view query);

// Resolves a reference (absolute, or relative such as a Location header) against a base URL.
Result<std::string> ResolveReference(std::string_view base, std::string_view ref);

// The link with its fragment (which may hold keys) replaced by "#redacted", and any user
// information removed; for error texts and log lines (one helper for every caller).
using ::tess::RedactURL;

}  // namespace tess::net
