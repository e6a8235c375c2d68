#pragma once
// How much of a process's memory is in memory: a range of this process page by page, or a
// process's whole resident size.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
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

// The resident size (VmRSS) of the process `pid` ("self": this one) in KiB; -1 when it cannot be
// read.
inline long residentKiB(const std::string& pid = "self") {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace tess::testing
