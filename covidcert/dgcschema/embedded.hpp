#pragma once
// The schema and value-set files compiled into the program (written by pdf/resources/embed.cmake).

#include <cstddef>

namespace tess::covidcert::dgcschema {

struct EmbeddedFile {
  const char* name;  // e.g. "DGC.combined-schema.json", "valuesets/test-type.json"
  const unsigned char* data;
  std::size_t size;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

}  // namespace tess::covidcert::dgcschema
