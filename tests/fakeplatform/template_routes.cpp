/*
 * Both handlers read the template and document settings when a request arrives, so changes made
 * after Install show in the next answer.
 */
#include "tests/fakeplatform/template_routes.hpp"

#include <fmt/format.h>

namespace tess::fakeplatform {

void TemplateRoutes::Install(FakePlatform& platform, const DocumentRoutes& documents) {
  platform.On("GET", "/user", [this, &documents](const Recorded& r, const std::smatch&) {
    // Links are built from the Host header, so they point to whatever host and port the client
    // used to reach the server.
    const std::string base = fmt::format("http://{}", r.Header("Host"));
    Json user = FakePlatform::DefaultUser();
    auto& da = user["features"]["digital_archive"];
    da["shortener_url"] = base + documents.shortenerPath;
    da["template_urls"] = {{"default", base + "/templates/frame.pdf"}};
    user["features"]["esigning"]["pades_sign"] = documents.padesSign;
    return Answer::JSON(user);
  });
  platform.On("GET", "/templates/frame\\.pdf", [this](const Recorded&, const std::smatch&) {
    if (templatePdf.empty()) return Answer::JSON({{"message", "no template"}}, 404);
    return Answer::Text(templatePdf, 200, "application/pdf");
  });
}

}  // namespace tess::fakeplatform
