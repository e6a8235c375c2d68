/*
 * Finds a hash by linear scan with case-sensitive comparison, stopping at the first match.
 */
#include "pdflegacy/model/model.hpp"

namespace tess::pdflegacy::model {

std::string Hashes::GetHash(std::string_view algorithm, std::string_view source) const {
  for (const Hash& h : *this)
    if (h.Algorithm == algorithm && h.Source == source) return h.Value;
  return "";
}

}  // namespace tess::pdflegacy::model
