#pragma once
// How much of a range of this process's memory is in memory, page by page.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tess::testing {

// How many bytes of [p, p + n) are in memory.
inline std::size_t residentBytes(const char* p, std::size_t n) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
  const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(p) + n;
  std::vector<unsigned char> in((to - from + page - 1) / page);
  if (mincore(reinterpret_cast<void*>(from), to - from, in.data()) != 0) return n;
  return static_cast<std::size_t>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; })) * page;
}

}  // namespace tess::testing
