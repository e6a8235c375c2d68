#pragma once
// URL helpers shared by every HTTP caller: parsing, origins, escaping of path segments and
// form values, query encoding, reference resolution and the redaction of links for logs.

#include <map>
#include <string>
#include <string_view>

#include "base/redact.hpp"
#include "base/result.hpp"

namespace tess::cli::http {

struct URL {
  std::string scheme;  // lower case
  std::string host;    // lower case
  int port = 0;        // explicit or the scheme's default
  std::string path;    // as written (still escaped), "" when absent
  std::string query;   // without "?"
  std::string fragment;
};

// Parses an absolute http(s) or other URL with a scheme and host.
Result<URL> ParseURL(std::string_view text);

// "scheme://host:port" (the port always written), or "" when the text does not parse.
std::string Origin(std::string_view url);
bool SameOrigin(std::string_view a, std::string_view b);

// Escapes one path segment: everything but letters, digits and "-", "_", ".", "~" becomes
// "%XX" (upper-case hex), so "/" and "?" inside an identifier cannot change the path.
std::string PathEscape(std::string_view segment);

// An identifier as one path segment. Refuses an empty identifier and the dot segments "." and
// "..", which would change the path, with "empty <what>" / "invalid <what>".
Result<std::string> PathSegment(std::string_view id, std::string_view what = "identifier");

// Escapes a form or query value: letters, digits, "-", "_", ".", "~" stay, a blank becomes
// "+", every other byte "%XX" (upper-case hex).
std::string QueryEscape(std::string_view value);
// Decodes "%XX" and (when plusIsSpace) "+"; malformed escapes are kept as they are.
std::string Unescape(std::string_view value, bool plusIsSpace);

// "k1=v1&k2=v2" with the keys in lexicographic order and both escaped as form values.
std::string EncodeQuery(const std::map<std::string, std::string>& values);
// Decodes a query or form text; the first value of a repeated key wins.
std::map<std::string, std::string> ParseQuery(std::string_view query);

// Resolves a reference (absolute, or relative such as a Location header) against a base URL.
Result<std::string> ResolveReference(std::string_view base, std::string_view ref);

// The link with its fragment (which may hold keys) replaced by "#redacted", and any user
// information removed; for error texts and log lines (one helper for every caller).
using ::tess::RedactURL;

}  // namespace tess::cli::http
