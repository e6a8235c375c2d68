#pragma once
// Error values and results.
//
// Every fallible operation returns Result<T> (std::expected<T, Err>). An Err is a cheap,
// immutable handle on one error value; values form a chain through their cause, so callers
// can ask whether a chain contains a marker (Is) or a record of some type (As), or look at
// the top value only (Top).

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tess {

class Err;

// One error value in a chain. Records (Error, ApiError, ...) are wrapped by Err::of.
class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  virtual std::string text() const = 0;
  // The next value in the chain, or nullptr.
  virtual const Err* cause() const { return nullptr; }
  // The value's public fields as JSON (a plain text error has none: {}).
  virtual nlohmann::ordered_json toJson() const { return nlohmann::ordered_json::object(); }
};

class Err {
 public:
  // A plain text error (no fields, no cause).
  static Err text(std::string message);
  // An error whose text is `message` and whose cause is `cause` (the text normally ends with
  // the cause's own text, as errorf writes it).
  static Err wrap(std::string message, Err cause);
  // A fixed marker error: compare with Is(err, marker); identity, not text, decides.
  static Err marker(std::string message) { return text(std::move(message)); }
  // Wraps a record type T. T provides `std::string Text() const`, and optionally
  // `nlohmann::ordered_json ToJson() const` and `const Err* Cause() const`.
  template <typename T>
  static Err of(T record);

  std::string text() const { return v_->text(); }
  const Err* cause() const { return v_->cause(); }
  nlohmann::ordered_json toJson() const { return v_->toJson(); }
  const ErrorValue* value() const { return v_.get(); }

  // Same error value (identity).
  bool same(const Err& o) const { return v_ == o.v_; }

 private:
  explicit Err(std::shared_ptr<const ErrorValue> v) : v_(std::move(v)) {}
  std::shared_ptr<const ErrorValue> v_;
};

template <typename T = void>
using Result = std::expected<T, Err>;

inline std::unexpected<Err> fail(Err e) { return std::unexpected<Err>(std::move(e)); }
inline std::unexpected<Err> fail(std::string message) { return std::unexpected<Err>(Err::text(std::move(message))); }

namespace detail {
template <typename T>
concept HasToJson = requires(const T& t) {
  { t.ToJson() } -> std::convertible_to<nlohmann::ordered_json>;
};
template <typename T>
concept HasCause = requires(const T& t) {
  { t.Cause() } -> std::convertible_to<const Err*>;
};

template <typename T>
class Boxed final : public ErrorValue {
 public:
  explicit Boxed(T v) : value(std::move(v)) {}
  std::string text() const override { return value.Text(); }
  const Err* cause() const override {
    if constexpr (HasCause<T>) return value.Cause();
    return nullptr;
  }
  nlohmann::ordered_json toJson() const override {
    if constexpr (HasToJson<T>) return value.ToJson();
    return nlohmann::ordered_json::object();
  }
  T value;
};
}  // namespace detail

template <typename T>
Err Err::of(T record) {
  return Err(std::make_shared<const detail::Boxed<T>>(std::move(record)));
}

// Does the chain contain `marker` (by identity)?
bool Is(const Err& err, const Err& marker);

// The first record of type T in the chain, or nullptr.
template <typename T>
const T* As(const Err& err) {
  for (const Err* e = &err; e != nullptr; e = e->cause()) {
    if (auto* b = dynamic_cast<const detail::Boxed<T>*>(e->value())) return &b->value;
  }
  return nullptr;
}

// The top value when it is exactly a T (no unwrapping), or nullptr.
template <typename T>
const T* Top(const Err& err) {
  if (auto* b = dynamic_cast<const detail::Boxed<T>*>(err.value())) return &b->value;
  return nullptr;
}

// Go-style error formatting: errorf("reading {}: {}", name, err). The text is formatted
// with fmt (an Err argument prints as its text) and the first Err argument becomes the cause.
template <typename... A>
Err errorf(fmt::format_string<A...> f, A&&... args);

// Common markers.
extern const Err ErrCanceled;          // "context canceled"
extern const Err ErrDeadlineExceeded;  // "context deadline exceeded"

}  // namespace tess

template <>
struct fmt::formatter<tess::Err> : fmt::formatter<std::string_view> {
  auto format(const tess::Err& e, format_context& ctx) const {
    auto t = e.text();
    return fmt::formatter<std::string_view>::format(t, ctx);
  }
};

namespace tess {
namespace detail {
template <typename A>
void pickCause(const Err*& found, const A& a) {
  if constexpr (std::is_same_v<std::remove_cvref_t<A>, Err>) {
    if (found == nullptr) found = &a;
  }
}
}  // namespace detail

template <typename... A>
Err errorf(fmt::format_string<A...> f, A&&... args) {
  const Err* cause = nullptr;
  (detail::pickCause(cause, args), ...);
  std::string text = fmt::format(f, std::forward<A>(args)...);
  if (cause != nullptr) return Err::wrap(std::move(text), *cause);
  return Err::text(std::move(text));
}
}  // namespace tess
