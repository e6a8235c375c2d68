#pragma once
// Byte strings filled in place, without zero-filling them first (large documents pass here).

#include <cstdint>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tess::pdf::crypt {

namespace detail {
// A fresh multi-megabyte buffer costs more in 4 KiB page faults than encrypting it does; ask
// for transparent huge pages on its 2 MiB-aligned interior before the first write. Only a
// hint: where the kernel refuses, nothing changes.
inline void adviseHugePages([[maybe_unused]] char* p, [[maybe_unused]] size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (n < 4 * kHuge) return;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}
}  // namespace detail

// A string of exactly n bytes written by fill(char* data, size_t n) -> bool; on false the
// result is empty. (libstdc++ 12 hands resize_and_overwrite's callback the capacity instead of
// the requested size, so n is passed on here explicitly.)
template <typename Fill>
std::string uninitialized(size_t n, Fill&& fill) {
  std::string out;
  out.resize_and_overwrite(n, [&](char* p, size_t) -> size_t {
    detail::adviseHugePages(p, n);
    return fill(p, n) ? n : 0;
  });
  return out;
}

}  // namespace tess::pdf::crypt
