/*
 * Storage lookup behind the ethereum and db finders: a linear scan that compares names exactly.
 */
#include "claims/timestamp/timestamp.hpp"

namespace tess::claims::timestamp {

std::optional<Timestamp> Timestamps::FindStorageTimestamp(std::string_view storage) const {
  for (const auto& t : *this)
    if (t.Storage.Name == storage) return t;
  return std::nullopt;
}

}  // namespace tess::claims::timestamp
