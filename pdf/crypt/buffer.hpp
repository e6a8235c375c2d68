#pragma once
// Byte strings filled in place, without zero-filling them first (large documents pass here).

#include <string>

namespace tess::pdf::crypt {

// A string of exactly n bytes written by fill(char* data, size_t n) -> bool; on false the
// result is empty. (libstdc++ 12 hands resize_and_overwrite's callback the capacity instead of
// the requested size, so n is passed on here explicitly.)
template <typename Fill>
std::string uninitialized(size_t n, Fill&& fill) {
  std::string out;
  out.resize_and_overwrite(n, [&](char* p, size_t) -> size_t { return fill(p, n) ? n : 0; });
  return out;
}

}  // namespace tess::pdf::crypt
