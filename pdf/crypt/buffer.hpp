#pragma once
// Byte strings filled in place, without zero-filling them first (large documents pass here).

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstddef>
#include <string>
#include <system_error>
#include <thread>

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

// Has the pages of a fresh buffer made ready for writing on a thread of its own, front to back,
// while its owner fills it from the front: the kernel's work on each first touch (finding and
// zeroing a page) is then mostly done off the writing thread. Nothing is written: the buffer
// reads as it did. With a `lead`, the pages made ready stay within that many bytes of what the
// owner says it has written (Wrote), so that memory is not taken long before it is used.
// Stopped (joined) by stop() or on destruction, which must come before the buffer moves or goes.
// Only a help: where the kernel or a thread cannot be had, nothing happens.
class PagesAhead {
 public:
  static constexpr std::size_t kNoLead = SIZE_MAX;

  PagesAhead(char* p, size_t n, std::size_t lead = kNoLead) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t from = (base + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t to = (base + n) & ~(kPage - 1);
    if (to <= from || to - from < 2 * kStep) return;
    try {
      thread_ = std::jthread([this, base, from, to, lead](std::stop_token stop) {
        for (std::uintptr_t at = from; at < to;) {
          std::size_t seen = written_.load(std::memory_order_acquire);
          if (lead != kNoLead && at - base >= seen + lead) {
            if (stop.stop_requested()) return;
            written_.wait(seen, std::memory_order_acquire);
            continue;
          }
          if (stop.stop_requested()) return;
          if (madvise(reinterpret_cast<void*>(at), std::min(kStep, to - at), MADV_POPULATE_WRITE) != 0) return;
          at += kStep;
        }
      });
    } catch (const std::system_error&) {
      // No thread: the pages come as they are first written.
    }
#else
    (void)p, (void)n, (void)lead;
#endif
  }
  PagesAhead(const PagesAhead&) = delete;
  PagesAhead& operator=(const PagesAhead&) = delete;
  ~PagesAhead() { stop(); }

  // The owner has written the first n bytes.
  void Wrote(std::size_t n) {
    if (!thread_.joinable()) return;
    written_.store(n, std::memory_order_release);
    written_.notify_one();
  }
  void stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    written_.store(SIZE_MAX, std::memory_order_release);
    written_.notify_one();
    thread_.join();
  }

 private:
  static constexpr std::uintptr_t kPage = 4096, kStep = std::uintptr_t{4} << 20;
  std::atomic<std::size_t> written_{0};
  std::jthread thread_;
};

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
