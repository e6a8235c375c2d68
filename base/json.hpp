#pragma once
// The one JSON module. Records declare their fields once:
//
//   struct Hash {
//     std::string Source, Algorithm, Value;
//     static constexpr auto jsonFields() {
//       using namespace tess::json;
//       return std::tuple{field("source", &Hash::Source), field("algorithm", &Hash::Algorithm),
//                         field("value", &Hash::Value, OmitEmpty)};
//     }
//   };
//
// Writers keep the declared key order, leave out OmitEmpty fields that are empty (and OmitZero
// fields that are zero, nested records included), write an
// absent optional as null, and (by default) escape <, > and & as \u003c, \u003e, \u0026.
// Readers ignore unknown members, match member names exactly first and then without regard
// to case, and leave a field unchanged when its member is null or missing.

#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace tess::json {

using Json = nlohmann::ordered_json;

// OmitEmpty: leave the key out when the value is empty (empty text, 0, false, no list or map,
// no value behind an optional, the zero time).
// OmitZero: as OmitEmpty, and a nested record counts as zero when every one of its fields does.
enum : unsigned { NoOpts = 0, OmitEmpty = 1, OmitZero = 2 };

template <typename C, typename M>
struct Field {
  const char* key;
  M C::*ptr;
  unsigned opts;
};

template <typename C, typename M>
constexpr Field<C, M> field(const char* key, M C::*ptr, unsigned opts = NoOpts) {
  return Field<C, M>{key, ptr, opts};
}

template <typename T>
concept Record = requires { T::jsonFields(); };

// Codec<T>: to(Json&, const T&), from(const Json&, T&) -> Result<void>, empty(const T&).
template <typename T, typename Enable = void>
struct Codec;

template <typename T>
Json ToJson(const T& v) {
  Json j;
  Codec<T>::to(j, v);
  return j;
}

template <typename T>
Result<void> FromJson(const Json& j, T& out) {
  return Codec<T>::from(j, out);
}

template <typename T>
Result<T> FromJson(const Json& j) {
  T out{};
  if (auto r = Codec<T>::from(j, out); !r) return fail(r.error());
  return out;
}

template <typename T>
bool IsEmptyValue(const T& v) {
  return Codec<T>::empty(v);
}

// The zero value of OmitZero: a record whose fields are all zero, else IsEmptyValue.
template <typename T>
bool IsZeroValue(const T& v) {
  if constexpr (Record<T>) {
    return std::apply([&](const auto&... f) { return (IsZeroValue(v.*(f.ptr)) && ...); }, T::jsonFields());
  } else {
    return Codec<T>::empty(v);
  }
}

// The deepest nesting of arrays and objects that JSON text may have. Walks over a parsed value
// recurse once a level (the canonical writers, schema checks, CBOR, and the JSON library's own
// copy, comparison and dump), so no deeper value is ever made from text.
inline constexpr int MaxDepth = 512;

// Fails when JSON text nests arrays and objects deeper than `max` levels. Text that is not JSON
// may pass: the parser judges it.
Result<void> CheckDepth(std::string_view text, int max = MaxDepth);

// Parses JSON text (no comments, no trailing text, nesting no deeper than MaxDepth).
Result<Json> ParseText(std::string_view text);
// The same, into the JSON type whose objects keep no member order (for libraries that take it).
Result<nlohmann::json> ParsePlainText(std::string_view text);

// Parses JSON text into T.
template <typename T>
Result<T> Unmarshal(std::string_view text) {
  auto j = ParseText(text);
  if (!j) return fail(j.error());
  return FromJson<T>(*j);
}

struct WriteOptions {
  int indent = 2;           // < 0: compact
  bool escapeHtml = true;   // <, >, & as \u003c, \u003e, \u0026
  bool newline = true;      // end with a line break
  char indentChar = ' ';    // '\t' for tab indentation
};

std::string Write(const Json& j, const WriteOptions& opts = {});
// Compact form with HTML escaping and no line break.
std::string Marshal(const Json& j);
// Compact form, HTML escaping off, no line break.
std::string MarshalNoEscape(const Json& j);

// A member of an object: exact name first, then the first name equal without regard to case.
const Json* Member(const Json& obj, std::string_view key);

std::string typeName(const Json& j);

// ---- codecs ----

template <>
struct Codec<std::string> {
  static void to(Json& j, const std::string& v) { j = v; }
  static Result<void> from(const Json& j, std::string& v) {
    if (j.is_null()) return {};
    if (!j.is_string()) return fail(fmt::format("json: cannot unmarshal {} into a string", typeName(j)));
    v = j.get<std::string>();
    return {};
  }
  static bool empty(const std::string& v) { return v.empty(); }
};

template <>
struct Codec<bool> {
  static void to(Json& j, bool v) { j = v; }
  static Result<void> from(const Json& j, bool& v) {
    if (j.is_null()) return {};
    if (!j.is_boolean()) return fail(fmt::format("json: cannot unmarshal {} into a bool", typeName(j)));
    v = j.get<bool>();
    return {};
  }
  static bool empty(bool v) { return !v; }
};

template <typename T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static void to(Json& j, T v) { j = v; }
  // A number that does not fit T (too large, negative into an unsigned field, or with a
  // fraction) is an error; it is never wrapped or truncated.
  static Result<void> from(const Json& j, T& v) {
    if (j.is_null()) return {};
    if (j.is_number_unsigned()) {
      const auto u = j.get<std::uint64_t>();
      if (!std::in_range<T>(u)) return outOfRange(j);
      v = static_cast<T>(u);
      return {};
    }
    if (j.is_number_integer()) {
      const auto n = j.get<std::int64_t>();
      if (!std::in_range<T>(n)) return outOfRange(j);
      v = static_cast<T>(n);
      return {};
    }
    if (j.is_number_float()) {
      const double d = j.get<double>();
      if (!std::isfinite(d) || d != std::trunc(d))
        return fail(fmt::format("json: cannot unmarshal number {} into an integer", j.dump()));
      // The bounds are powers of two, so they are exact doubles: [-2^digits, 2^digits) for a
      // signed type, [0, 2^digits) for an unsigned one.
      const double limit = std::ldexp(1.0, std::numeric_limits<T>::digits);
      const double lowest = std::is_signed_v<T> ? -limit : 0.0;
      if (d < lowest || d >= limit) return outOfRange(j);
      v = static_cast<T>(d);
      return {};
    }
    return fail(fmt::format("json: cannot unmarshal {} into an integer", typeName(j)));
  }
  static Result<void> outOfRange(const Json& j) {
    return fail(fmt::format("json: cannot unmarshal number {} into an integer of {} bits{}", j.dump(),
                            std::numeric_limits<T>::digits + (std::is_signed_v<T> ? 1 : 0),
                            std::is_signed_v<T> ? "" : " (unsigned)"));
  }
  static bool empty(T v) { return v == 0; }
};

template <typename T>
struct Codec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static void to(Json& j, T v) {
    // Integral values print without a fraction, as the platform writes them.
    double d = static_cast<double>(v);
    if (d == static_cast<double>(static_cast<std::int64_t>(d)) && d < 1e15 && d > -1e15)
      j = static_cast<std::int64_t>(d);
    else
      j = d;
  }
  static Result<void> from(const Json& j, T& v) {
    if (j.is_null()) return {};
    if (!j.is_number()) return fail(fmt::format("json: cannot unmarshal {} into a number", typeName(j)));
    v = j.get<T>();
    return {};
  }
  static bool empty(T v) { return v == 0; }
};

template <>
struct Codec<Json> {
  static void to(Json& j, const Json& v) { j = v; }
  static Result<void> from(const Json& j, Json& v) {
    v = j;
    return {};
  }
  static bool empty(const Json& v) { return v.is_null() || (v.is_structured() && v.empty()) || (v.is_string() && v.get_ref<const std::string&>().empty()); }
};

template <typename T>
struct Codec<std::optional<T>> {
  static void to(Json& j, const std::optional<T>& v) {
    if (v)
      Codec<T>::to(j, *v);
    else
      j = nullptr;
  }
  static Result<void> from(const Json& j, std::optional<T>& v) {
    if (j.is_null()) return {};
    T inner{};
    if (auto r = Codec<T>::from(j, inner); !r) return r;
    v = std::move(inner);
    return {};
  }
  static bool empty(const std::optional<T>& v) { return !v.has_value(); }
};

template <typename T>
struct Codec<std::vector<T>> {
  static void to(Json& j, const std::vector<T>& v) {
    j = Json::array();
    for (const auto& e : v) {
      Json x;
      Codec<T>::to(x, e);
      j.push_back(std::move(x));
    }
  }
  static Result<void> from(const Json& j, std::vector<T>& v) {
    if (j.is_null()) return {};
    if (!j.is_array()) return fail(fmt::format("json: cannot unmarshal {} into an array", typeName(j)));
    std::vector<T> out;
    out.reserve(j.size());
    for (const auto& e : j) {
      T x{};
      if (auto r = Codec<T>::from(e, x); !r) return r;
      out.push_back(std::move(x));
    }
    v = std::move(out);
    return {};
  }
  static bool empty(const std::vector<T>& v) { return v.empty(); }
};

template <typename T>
struct Codec<std::map<std::string, T>> {
  static void to(Json& j, const std::map<std::string, T>& v) {
    j = Json::object();
    for (const auto& [k, e] : v) {
      Json x;
      Codec<T>::to(x, e);
      j[k] = std::move(x);
    }
  }
  static Result<void> from(const Json& j, std::map<std::string, T>& v) {
    if (j.is_null()) return {};
    if (!j.is_object()) return fail(fmt::format("json: cannot unmarshal {} into an object", typeName(j)));
    for (const auto& [k, e] : j.items()) {
      T x{};
      if (auto r = Codec<T>::from(e, x); !r) return r;
      v[k] = std::move(x);
    }
    return {};
  }
  static bool empty(const std::map<std::string, T>& v) { return v.empty(); }
};

template <typename T>
struct Codec<std::shared_ptr<T>> {
  static void to(Json& j, const std::shared_ptr<T>& v) {
    if (v)
      Codec<T>::to(j, *v);
    else
      j = nullptr;
  }
  static Result<void> from(const Json& j, std::shared_ptr<T>& v) {
    if (j.is_null()) return {};
    auto inner = std::make_shared<T>();
    if (auto r = Codec<T>::from(j, *inner); !r) return r;
    v = std::move(inner);
    return {};
  }
  static bool empty(const std::shared_ptr<T>& v) { return !v; }
};

template <Record T>
struct Codec<T> {
  static void to(Json& j, const T& v) {
    j = Json::object();
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                const auto& m = v.*(f.ptr);
                using M = std::remove_cvref_t<decltype(m)>;
                if ((f.opts & OmitEmpty) && Codec<M>::empty(m)) return;
                if ((f.opts & OmitZero) && IsZeroValue(m)) return;
                Json x;
                Codec<M>::to(x, m);
                j[f.key] = std::move(x);
              }(),
              ...);
        },
        T::jsonFields());
  }
  static Result<void> from(const Json& j, T& v) {
    if (j.is_null()) return {};
    if (!j.is_object()) return fail(fmt::format("json: cannot unmarshal {} into an object", typeName(j)));
    Result<void> res;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (!res) return;
                const Json* m = Member(j, f.key);
                if (m == nullptr) return;
                auto& dst = v.*(f.ptr);
                using M = std::remove_cvref_t<decltype(dst)>;
                if (auto r = Codec<M>::from(*m, dst); !r)
                  res = fail(Err::wrap(fmt::format("{} (field \"{}\")", r.error().text(), f.key), r.error()));
              }(),
              ...);
        },
        T::jsonFields());
    return res;
  }
  static bool empty(const T&) { return false; }
};

}  // namespace tess::json
