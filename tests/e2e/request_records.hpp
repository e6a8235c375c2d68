#pragma once
// The common ground of the signature-request end-to-end tests, of the commands and of the server
// routes alike: the fake platform with the document and request routes and a folder with the
// sample PDF, the requests it received by path prefix, the parts of a link around its fragment
// (which holds the key), and a listed request record as the platform answers it.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/document_fixture.hpp"
#include "tests/fakeplatform/fake_platform.hpp"
#include "tests/fakeplatform/request_routes.hpp"

namespace tess::e2e {

class RequestFixture : public DocumentFixture {
 protected:
  // Starts the fake platform with its defaults and the document and request routes, and makes
  // the folder (named after `prefix`) with the sample.
  void setUpPlatform(std::string_view prefix) {
    ASSERT_TRUE(fake.Start());
    fake.InstallDefaults();
    docs.Install(fake);
    reqs.Install(fake);
    makeDir(prefix);
  }
  // The requests of a method whose path starts with `prefix`.
  std::vector<fakeplatform::Recorded> sentTo(std::string_view method, std::string_view prefix) const {
    std::vector<fakeplatform::Recorded> out;
    for (auto& r : fake.Requests())
      if (r.method == method && r.path.starts_with(prefix)) out.push_back(r);
    return out;
  }

  fakeplatform::RequestRoutes reqs;
};

// What follows '#' in a link ("" when there is none).
inline std::string fragmentOf(const std::string& link) {
  auto at = link.find('#');
  return at == std::string::npos ? std::string() : link.substr(at + 1);
}
inline std::string withoutFragment(const std::string& link) { return link.substr(0, link.find('#')); }

// A pending SES request for one document (file id `fileID`, named "a&b.pdf"), as the platform
// lists it.
inline fakeplatform::Json listedRequest(const std::string& id, const std::string& uid, const std::string& email,
                                        const std::string& fileID, const std::string& jurisdiction = "") {
  using fakeplatform::Json;
  return Json{{"id", id},
              {"signing_process_id", "sp-" + id},
              {"legal_weight", "SES"},
              {"jurisdiction", jurisdiction},
              {"cancelled", false},
              {"signed", false},
              {"signer", {{"uid", uid}, {"email", email}}},
              {"requester", {{"uid", "req-uid"}}},
              {"envelope_items", Json::array({{{"file_id", fileID}, {"filename", "a&b.pdf"}, {"status", "pending"}}})},
              {"created_at", "2024-05-01T10:00:00Z"}};
}

}  // namespace tess::e2e
