#pragma once
// Watermark templates on the fake platform: the user's digital-archive feature names a frame
// template on this platform, which serves it. Install after DocumentRoutes (its /user is
// replaced by one that adds "template_urls" and keeps the rest).
//
// Routes (BASE = the platform URL as the request's Host header names it):
//   GET /user                    as DocumentRoutes answers it, with
//                                "digital_archive"."template_urls" = {"default": BASE/templates/frame.pdf}
//   GET /templates/frame.pdf     the template bytes (404 while they are empty)

#include <string>

#include "tests/fakeplatform/document_routes.hpp"
#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::fakeplatform {

class TemplateRoutes {
 public:
  // The frame template served (a PDF whose pages carry a QR placeholder image).
  std::string templatePdf;

  // `documents` supplies the rest of the user record; both must outlive the platform's server.
  void Install(FakePlatform& platform, const DocumentRoutes& documents);
};

}  // namespace tess::fakeplatform
