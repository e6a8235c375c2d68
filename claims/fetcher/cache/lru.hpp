#pragma once
// A least-recently-used cache of a fixed number of entries, guarded by one mutex. A lookup that
// hits makes the entry the most recently used; adding to a full cache evicts the least recently
// used entry. Entries never expire.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/result.hpp"

namespace tess::claims::fetcher::cache {

template <typename K, typename V>
class LRU {
 public:
  // Refuses a size below 1 with "must provide a positive size".
  static Result<std::unique_ptr<LRU>> New(int size) {
    if (size < 1) return fail("must provide a positive size");
    return std::unique_ptr<LRU>(new LRU(static_cast<std::size_t>(size)));
  }

  std::optional<V> Get(const K& key) {
    std::lock_guard lock(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }

  bool Contains(const K& key) const {
    std::lock_guard lock(mu_);
    return index_.contains(key);
  }

  // Adds or replaces; returns whether an entry was evicted.
  bool Add(const K& key, V value) {
    std::lock_guard lock(mu_);
    if (auto it = index_.find(key); it != index_.end()) {
      it->second->second = std::move(value);
      order_.splice(order_.begin(), order_, it->second);
      return false;
    }
    order_.emplace_front(key, std::move(value));
    index_.emplace(key, order_.begin());
    if (order_.size() <= size_) return false;
    index_.erase(order_.back().first);
    order_.pop_back();
    return true;
  }

  std::size_t Len() const {
    std::lock_guard lock(mu_);
    return order_.size();
  }
  std::size_t Size() const { return size_; }

 private:
  explicit LRU(std::size_t size) : size_(size) {}
  using Entry = std::pair<K, V>;

  const std::size_t size_;
  mutable std::mutex mu_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<K, typename std::list<Entry>::iterator> index_;
};

}  // namespace tess::claims::fetcher::cache
