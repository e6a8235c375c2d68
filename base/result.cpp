#include "base/result.hpp"

namespace tess {
namespace {
class TextError final : public ErrorValue {
 public:
  explicit TextError(std::string t) : text_(std::move(t)) {}
  std::string text() const override { return text_; }

 private:
  std::string text_;
};

class WrapError final : public ErrorValue {
 public:
  WrapError(std::string t, Err c) : text_(std::move(t)), cause_(std::move(c)) {}
  std::string text() const override { return text_; }
  const Err* cause() const override { return &cause_; }

 private:
  std::string text_;
  Err cause_;
};
}  // namespace

Err Err::text(std::string message) { return Err(std::make_shared<const TextError>(std::move(message))); }

Err Err::wrap(std::string message, Err cause) {
  return Err(std::make_shared<const WrapError>(std::move(message), std::move(cause)));
}

bool Is(const Err& err, const Err& marker) {
  for (const Err* e = &err; e != nullptr; e = e->cause()) {
    if (e->same(marker)) return true;
  }
  return false;
}

const Err ErrCanceled = Err::marker("context canceled");
const Err ErrDeadlineExceeded = Err::marker("context deadline exceeded");

}  // namespace tess
