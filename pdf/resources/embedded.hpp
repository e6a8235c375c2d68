#pragma once
// Files compiled into the program (themes, translations, images, fonts).

#include <cstddef>
#include <optional>
#include <string_view>

namespace tess::pdf::resources {

struct EmbeddedFile {
  const char* name;  // e.g. "themes/zuv.json", "images/zuv_fr.png", "fonts/regular.ttf"
  const unsigned char* data;
  size_t size;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;

// The bytes of an embedded file, or none.
std::optional<std::string_view> Embedded(std::string_view name);

}  // namespace tess::pdf::resources
