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

}  // namespace

void addDocs(Router& r) {
  r.CatchAll([](Exchange& ex) -> Result<void> {
    std::string name = ex.Path() == "/" ? "index.html" : ex.Path().substr(1);
    for (std::size_t i = 0; i < kEmbeddedDocsCount; ++i) {
      if (kEmbeddedDocs[i].name == name) {
        ex.Bytes(200, contentTypeOf(name), std::string(kEmbeddedDocs[i].data));
        return {};
      }
    }
    return fail(NewHTTPError(404, StatusText(404)));
  });
}

}  // namespace tess::cli::server
