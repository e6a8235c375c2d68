#pragma once
// Files compiled into the program for the legacy visual signature (the record type is the
// current resources' one).

#include <cstddef>
#include <optional>
#include <string_view>

#include "pdf/resources/embedded.hpp"

namespace tess::pdflegacy::resources {

using pdf::resources::EmbeddedFile;

extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;

// The bytes of an embedded file ("fonts/roboto-medium.ttf", "images/seal.png",
// "i18n/de.json", ...), or none.
std::optional<std::string_view> Embedded(std::string_view name);

}  // namespace tess::pdflegacy::resources
