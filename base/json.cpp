/*
 * Turns JSON text into values and values back into text. Reading scans the nesting depth first and
 * only then lets the library parse, with its parse exceptions turned into failed results. Writing
 * dumps the value and then escapes the finished text in a second pass. Member and typeName serve
 * the codecs, for field lookup and error wording.
 */
#include "base/json.hpp"

namespace tess::json {

Result<void> CheckDepth(std::string_view text, int max) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Skips the character after a backslash, so an escaped quote does not end the string and
      // brackets after it stay uncounted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With max 2, "[[[" fails at byte 2, where depth becomes 3.
      if (++depth > max)
        return fail(fmt::format("invalid JSON: arrays and objects nested deeper than {} levels at byte {}", max, i));
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return {};
}

namespace {
template <typename J>
Result<J> parse(std::string_view text) {
  if (auto d = CheckDepth(text); !d) return fail(d.error());
  try {
    return J::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return fail(fmt::format("invalid JSON: {}", e.what()));
  }
}
}  // namespace

Result<Json> ParseText(std::string_view text) { return parse<Json>(text); }
Result<nlohmann::json> ParsePlainText(std::string_view text) { return parse<nlohmann::json>(text); }

namespace {
// <, > and & can only stand inside string literals in JSON text, so they can be escaped on
// the finished text. U+2028 and U+2029 are escaped too, as JavaScript-safe writers do.
std::string escape(std::string s, bool html) {
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (html && c == '<') {
      out += "\\u003c";
    } else if (html && c == '>') {
      out += "\\u003e";
    } else if (html && c == '&') {
      // Both separators are three bytes in UTF-8, E2 80 A8 and E2 80 A9; the extra step of 2 plus
      // the loop's own consumes all three.
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}
}  // namespace

std::string Write(const Json& j, const WriteOptions& opts) {
  // Invalid UTF-8 becomes U+FFFD instead of throwing. Other non-ASCII text stays raw, which is why
  // escape looks for UTF-8 bytes.
  std::string s = j.dump(opts.indent, opts.indentChar, false, Json::error_handler_t::replace);
  s = escape(std::move(s), opts.escapeHtml);
  if (opts.newline) s += '\n';
  return s;
}

std::string Marshal(const Json& j) { return Write(j, WriteOptions{-1, true, false}); }
std::string MarshalNoEscape(const Json& j) { return Write(j, WriteOptions{-1, false, false}); }

// The result points into obj, so it must not outlive it. A non-object gives nullptr, as does a
// missing name.
const Json* Member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& k = it.key();
    if (k.size() != key.size()) continue;
    bool eq = true;
    // The cast matters: tolower is undefined for negative char values other than EOF.
    for (size_t i = 0; i < k.size() && eq; ++i)
      eq = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(key[i]));
    if (eq) return &it.value();
  }
  return nullptr;
}

std::string typeName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::null: return "null";
    default: return "value";
  }
}

}  // namespace tess::json
