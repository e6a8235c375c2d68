#pragma once
// Helpers shared by the writer's own sources; not part of its interface.

#include <exception>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/result.hpp"

namespace tess::pdf::writer::internal {

// Runs f, turning an exception of the PDF library into an error "<what>: <message>".
template <typename F>
auto guarded(std::string_view what, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    return fail(fmt::format("{}: {}", what, e.what()));
  }
}

// The bytes compressed with zlib at its default level (a /FlateDecode stream's data).
Result<std::string> deflate(std::string_view in);

// A number with at most `decimals` decimals, no trailing zeros and no "-0".
std::string trimmedNumber(double v, int decimals);

}  // namespace tess::pdf::writer::internal
