// The documentation folder served at the root: the page, the OpenAPI description and the viewer.
#include <string>

#include "cli/server/server.hpp"

namespace tess::cli::server {

struct EmbeddedDoc {
  std::string_view name;
  std::string_view data;
};
extern const EmbeddedDoc kEmbeddedDocs[];
extern const std::size_t kEmbeddedDocsCount;

namespace {

std::string_view contentTypeOf(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".yaml")) return "application/yaml";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  return "application/octet-stream";
}

// The embedded file served at `path`; nullptr when there is none.
const EmbeddedDoc* docAt(std::string_view path) {
  if (path.empty()) return nullptr;
  std::string_view name = path == "/" ? "index.html" : path.substr(1);
  for (std::size_t i = 0; i < kEmbeddedDocsCount; ++i) {
    if (kEmbeddedDocs[i].name == name) return &kEmbeddedDocs[i];
  }
  return nullptr;
}

}  // namespace

void addDocs(Router& r) {
  r.CatchAll(
      [](Exchange& ex) -> Result<void> {
        const EmbeddedDoc* doc = docAt(ex.Path());
        if (doc == nullptr) return fail(NewHTTPError(404, StatusText(404)));
        ex.Bytes(200, contentTypeOf(doc->name), std::string(doc->data));
        return {};
      },
      [](std::string_view path) { return docAt(path) != nullptr; });
}

}  // namespace tess::cli::server
