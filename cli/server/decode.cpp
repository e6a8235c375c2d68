/*
 * Splits request text at its separators first and decodes the pieces afterwards, so an escaped
 * separator stays data. DecodeTarget cuts the fragment, separates path from query at "?" and
 * passes the query to ParseQueryText; both rely on splitTrimmed and DecodeURL. ReadMultipartForm
 * is a separate path: it takes the boundary from the content type, walks the body from one
 * boundary to the next and has readPartHead interpret each part's header lines. The parts keep
 * views into the body, so the body must outlive them.
 */
#include "cli/server/decode.hpp"

#include <algorithm>
#include <functional>
#include <set>

#include <cctype>

namespace tess::cli::server {

namespace {

// Carriage return and line feed do not count as blanks; the multipart reader depends on this when
// it skips blanks before a line break.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Calls fn for every piece of s between `sep`s, blanks and tabs trimmed, empty pieces skipped.
template <typename Fn>
void splitTrimmed(std::string_view s, char sep, Fn fn) {
  std::size_t begin = 0;
  // begin may equal s.size() after a trailing separator, which gives an empty last piece that is
  // skipped. For "a&" begin goes 0, 2, 3, and 3 ends the loop.
  while (begin <= s.size()) {
    std::size_t end = s.find(sep, begin);
    if (end == std::string_view::npos) end = s.size();
    std::string_view piece = s.substr(begin, end - begin);
    while (!piece.empty() && isBlank(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && isBlank(piece.back())) piece.remove_suffix(1);
    if (!piece.empty()) fn(piece);
    begin = end + 1;
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `count` hex digits of s from i; false when they are not all there.
bool hexAt(std::string_view s, std::size_t i, std::size_t count, int& value) {
  // The length is checked before any digit is read. On a later failure value may hold a partial
  // number, so callers use it only when the result is true.
  if (i + count > s.size()) return false;
  value = 0;
  for (std::size_t k = 0; k < count; ++k) {
    int v = hexValue(s[i + k]);
    if (v < 0) return false;
    value = value * 16 + v;
  }
  return true;
}

// UTF-8 of a code point below 0x10000; surrogates give nothing.
void appendUTF8(std::string& out, int code) {
  // Four hex digits reach at most 0xFFFF, so three bytes suffice. 0xE9 becomes C3 A9 and 0x20AC
  // becomes E2 82 AC.
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0xD800 || code >= 0xE000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

// One pass, and its output is not scanned again: "%2541" gives "%41", not "A". For a malformed
// escape just the "%" is copied and reading goes on with the next character.
std::string DecodeURL(std::string_view s, bool plusAsSpace) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    int v = 0;
    if (s[i] == '%' && i + 1 < s.size()) {
      if (s[i + 1] == 'u') {
        if (hexAt(s, i + 2, 4, v)) {
          appendUTF8(out, v);
          // Together with the loop's own ++i this passes the six characters of "%uXXXX". A
          // surrogate is skipped as well, though it added no output: "%uD800x" gives "x".
          i += 5;
        } else {
          out += s[i];
        }
      } else if (hexAt(s, i + 1, 2, v)) {
        // The raw byte is appended without a UTF-8 check; consecutive escapes such as "%C3%A9"
        // build up a multi-byte character.
        out += static_cast<char>(v);
        i += 2;
      } else {
        out += s[i];
      }
    } else if (plusAsSpace && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

QueryParams ParseQueryText(std::string_view query) {
  QueryParams params;
  std::set<std::string_view> seen;
  splitTrimmed(query, '&', [&](std::string_view pair) {
    // Pairs are compared before decoding, so "a=1&%61=1" keeps both values of a. The set holds
    // views into query, which lives for the whole call.
    if (!seen.insert(pair).second) return;
    std::string_view key, value;
    bool haveKey = false;
    splitTrimmed(pair, '=', [&](std::string_view piece) {
      if (!haveKey) {
        key = piece;
        haveKey = true;
      } else {
        // Later pieces overwrite earlier ones: "a=b=c" gives c. As empty pieces are skipped, "=x"
        // gives the key x with an empty value.
        value = piece;
      }
    });
    if (haveKey) params.emplace(DecodeURL(key, true), DecodeURL(value, true));
  });
  return params;
}

std::string_view WithoutFragment(std::string_view target) { return target.substr(0, target.find('#')); }

Result<DecodedTarget> DecodeTarget(std::string_view target) {
  target = WithoutFragment(target);
  DecodedTarget out;
  std::size_t pieces = 0;
  splitTrimmed(target, '?', [&](std::string_view piece) {
    if (pieces == 0) out.path = DecodeURL(piece, false);
    if (pieces == 1) out.params = ParseQueryText(piece);
    ++pieces;
  });
  if (pieces > 2) return fail("malformed request target");
  return out;
}

// ---- multipart/form-data ----

namespace {

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The parameters of a header value after its first ";" ("form-data; name=\"f\"; filename=x"),
// names in lower case; a quoted value has its quotes and backslash escapes taken off.
Result<std::vector<std::pair<std::string, std::string>>> headerParams(std::string_view v) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t semi = v.find(';');
  if (semi == std::string_view::npos) return out;
  v.remove_prefix(semi + 1);
  // At the top of each round v starts at a parameter, with the preceding ";" already removed.
  while (true) {
    v = trimSpace(v);
    if (v.empty()) return out;
    std::size_t eq = v.find_first_of("=;");
    if (eq == std::string_view::npos || v[eq] == ';') {
      // A parameter without a value: skipped.
      if (eq == std::string_view::npos) return out;
      v.remove_prefix(eq + 1);
      continue;
    }
    std::string name = lower(trimSpace(v.substr(0, eq)));
    v.remove_prefix(eq + 1);
    v = trimSpace(v);
    std::string value;
    if (!v.empty() && v.front() == '"') {
      std::size_t i = 1;
      bool closed = false;
      for (; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
          value += v[++i];
        } else if (v[i] == '"') {
          closed = true;
          break;
        } else {
          value += v[i];
        }
      }
      if (!closed) return fail("multipart: unterminated quoted parameter");
      v.remove_prefix(i + 1);
      v = trimSpace(v);
      // After the closing quote only a ";" or the end may follow, which is why the single
      // character removed below is known to be the separator.
      if (!v.empty() && v.front() != ';') return fail("multipart: malformed parameter");
    } else {
      std::size_t end = v.find(';');
      value = std::string(trimSpace(v.substr(0, end)));
      v.remove_prefix(end == std::string_view::npos ? v.size() : end);
    }
    if (!v.empty()) v.remove_prefix(1);
    out.emplace_back(std::move(name), std::move(value));
  }
}

// The first match wins. The name must be given in lower case, as headerParams stores it, and the
// pointer is valid only while params is alive and unchanged.
const std::string* paramValue(const std::vector<std::pair<std::string, std::string>>& params, std::string_view name) {
  for (const auto& [k, v] : params) {
    if (k == name) return &v;
  }
  return nullptr;
}

// One part's head (the lines before its empty line) into `part`.
Result<void> readPartHead(std::string_view head, FormPart& part) {
  // Set once a form-data disposition with a name has been read. An empty head skips the loop and
  // therefore fails at the end; headers other than the two handled here are ignored.
  bool disposition = false;
  while (!head.empty()) {
    std::size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return fail("multipart: malformed part header");
    std::string name = lower(trimSpace(line.substr(0, colon)));
    std::string_view value = trimSpace(line.substr(colon + 1));
    if (name == "content-disposition") {
      if (lower(trimSpace(value.substr(0, value.find(';')))) != "form-data") {
        return fail("multipart: part is not form-data");
      }
      auto params = headerParams(value);
      if (!params) return fail(params.error());
      const std::string* n = paramValue(*params, "name");
      if (n == nullptr) return fail("multipart: part without a name");
      part.name = *n;
      if (const std::string* f = paramValue(*params, "filename")) part.filename = *f;
      disposition = true;
    } else if (name == "content-type") {
      part.contentType = std::string(value);
    }
  }
  if (!disposition) return fail("multipart: part without Content-Disposition");
  return {};
}

}  // namespace

bool IsMultipartFormData(std::string_view contentType) { return contentType.starts_with("multipart/form-data"); }

Result<std::vector<FormPart>> ReadMultipartForm(std::string_view contentType, std::string_view body) {
  auto params = headerParams(contentType);
  if (!params) return fail(params.error());
  const std::string* b = paramValue(*params, "boundary");
  if (b == nullptr || b->empty()) return fail("multipart: no boundary");
  const std::string dash = "--" + *b;
  // The line break before a boundary belongs to the delimiter, so it is kept out of the part's
  // content, and dashes in the middle of a line do not end a part.
  const std::string delimiter = "\r\n" + dash;
  // The searcher keeps iterators into delimiter, so that string must stay alive and unchanged
  // while the parts are read.
  const std::boyer_moore_horspool_searcher delimiterSearch(delimiter.begin(), delimiter.end());

  // The first boundary opens the body, or follows a preamble and its line break.
  std::size_t at = 0;
  if (!body.starts_with(dash)) {
    auto found = std::search(body.begin(), body.end(), delimiterSearch);
    if (found == body.end()) return fail("multipart: no boundary in the body");
    // The 2 steps over the delimiter's line break, leaving at on the dashes as in the case without
    // a preamble.
    at = static_cast<std::size_t>(found - body.begin()) + 2;
  }
  // From here on at moves only past text that was matched, so it stays within body.size() and
  // substr does not throw.
  at += dash.size();
  std::vector<FormPart> parts;
  while (true) {
    // After a boundary: "--" ends the body, else the rest of the line (blanks) and its break.
    if (body.substr(at, 2) == "--") return parts;
    while (at < body.size() && isBlank(body[at])) ++at;
    if (body.substr(at, 2) != "\r\n") return fail("multipart: malformed boundary line");
    at += 2;
    std::size_t headEnd = body.find("\r\n\r\n", at);
    FormPart part;
    std::string_view head;
    // Checked before headEnd is used, because with no header lines the blank line found there
    // would lie inside the content. readPartHead then rejects the part for lacking a disposition.
    if (body.substr(at, 2) == "\r\n") {
      head = {};  // a part without header lines
      at += 2;
    } else {
      if (headEnd == std::string_view::npos) return fail("multipart: part head without its end");
      head = body.substr(at, headEnd - at);
      at = headEnd + 4;
    }
    if (auto r = readPartHead(head, part); !r) return fail(r.error());
    auto rest = body.substr(at);
    auto found = std::search(rest.begin(), rest.end(), delimiterSearch);
    if (found == rest.end()) return fail("multipart: part without its closing boundary");
    std::size_t len = static_cast<std::size_t>(found - rest.begin());
    part.content = body.substr(at, len);
    parts.push_back(std::move(part));
    // Leaves at just behind the next boundary, where the loop expects it. In "x\r\n--b--" with
    // boundary b, len is 1 and at lands on the final "--", which ends the form.
    at += len + delimiter.size();
  }
}

}  // namespace tess::cli::server
