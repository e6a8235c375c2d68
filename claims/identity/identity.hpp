#pragma once
// An issuer's identity and the fetcher that finds one by the issuer's address.

#include <expected>
#include <optional>
#include <string>

#include "base/context.hpp"
#include "base/result.hpp"

namespace tess::claims::identity {

struct Identity {
  std::string ID;     // the issuer's address
  std::string Image;  // a picture of the verifying party
  std::string Title;
  std::string Name;
  bool NameVerified = false;
  std::string Email;
  bool EmailVerified = false;
  bool Verified = false;
  std::string VerifiedBy;  // the name of the verifying party
  friend bool operator==(const Identity&, const Identity&) = default;
};

// Why an identity lookup gave nothing: an inner error, or simply not found.
class FetchError {
 public:
  static FetchError NotFoundError() { return FetchError(std::nullopt, true); }
  static FetchError Failure(Err inner) { return FetchError(std::move(inner), false); }

  // The inner error's text, or "not found".
  std::string Error() const { return inner_ ? inner_->text() : "not found"; }
  bool NotFound() const { return notFound_; }
  const std::optional<Err>& Inner() const { return inner_; }

 private:
  FetchError(std::optional<Err> inner, bool notFound) : inner_(std::move(inner)), notFound_(notFound) {}
  std::optional<Err> inner_;
  bool notFound_ = false;
};

class Fetcher {
 public:
  virtual ~Fetcher() = default;
  virtual std::expected<Identity, FetchError> ByID(const Context& ctx, const std::string& id) const = 0;
};

}  // namespace tess::claims::identity
