/*
 * Finds a compiled-in file by exact name with a linear scan and returns a view of its bytes,
 * uncopied.
 */
#include "pdf/resources/embedded.hpp"

namespace tess::pdf::resources {

std::optional<std::string_view> Embedded(std::string_view name) {
  for (size_t i = 0; i < kEmbeddedFileCount; i++) {
    if (name == kEmbeddedFiles[i].name)
      return std::string_view(reinterpret_cast<const char*>(kEmbeddedFiles[i].data), kEmbeddedFiles[i].size);
  }
  return std::nullopt;
}

}  // namespace tess::pdf::resources
