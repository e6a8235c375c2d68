#pragma once
// The body binder of the routes: a JSON body (content type "application/json") decoded into a
// record by its JSON keys (unknown keys ignored); an empty body binds nothing; another content
// type is refused with 415 and malformed JSON with 400, both as the framework's HTTPError.

#include <algorithm>
#include <cctype>
#include <regex>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "cli/server/http.hpp"

namespace tess::cli::server {

inline std::string mediaTypeOf(std::string_view contentType) {
  std::string t(contentType.substr(0, contentType.find(';')));
  t.erase(std::remove_if(t.begin(), t.end(), [](unsigned char c) { return std::isspace(c); }), t.end());
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  return t;
}

// Where a JSON decoding error points to ("line 1, column 42", "byte 7"), taken from its text;
// "" when the text names no position. Log lines carry this rather than the error's text, which
// can quote the body (the parser's "last read: '...'" holds a whole malformed string).
inline std::string JSONErrorPosition(std::string_view errorText) {
  static const std::regex re("(line [0-9]+, column [0-9]+|byte [0-9]+)");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(errorText.begin(), errorText.end(), m, re)) return "";
  return m.str(1);
}

template <typename T>
Result<void> Bind(const Exchange& ex, T& out) {
  if (ex.Body().empty()) return {};
  if (mediaTypeOf(ex.ContentType()) != "application/json") return fail(NewHTTPError(415, "Unsupported Media Type"));
  auto j = json::ParseText(ex.Body());
  if (!j) return fail(NewHTTPError(400, fmt::format("Syntax error: {}", j.error().text())));
  if (auto r = json::FromJson(*j, out); !r) {
    return fail(NewHTTPError(400, fmt::format("Unmarshal type error: {}", r.error().text())));
  }
  return {};
}

}  // namespace tess::cli::server
