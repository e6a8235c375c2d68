#pragma once
// Signature-request helpers shared by the request commands' and the server's end-to-end tests:
// the parts of a link around its fragment (which holds the key) and a listed request record as
// the platform answers it.

#include <string>

#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::e2e {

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
