/*
 * Answers lookups from maps keyed by hash, holding the routes' mutex so that tests can change them
 * through Set while the server runs.
 */
#include "tests/fakeplatform/verification_routes.hpp"

namespace tess::fakeplatform {

void VerificationRoutes::Install(FakePlatform& platform) {
  platform.On("GET", "/file/([^/]+)/verify", [this](const Recorded& req, const std::smatch&) {
    // The hash as the client meant it: the decoded path between "/file/" and "/verify".
    const std::string& p = req.decodedPath;
    // Six characters of "/file/" and seven of "/verify" are cut off: "/file/ab/verify" has 15,
    // leaving 2, "ab". Slashes inside a decoded hash survive.
    const std::string hash = p.substr(6, p.size() - 6 - 7);
    Answer a;
    {
      std::lock_guard lock(mu_);
      if (auto text = recordTexts.find(hash); text != recordTexts.end()) {
        a = Answer::Text(text->second, 200, "application/json");
      } else {
        auto it = records.find(hash);
        a = it == records.end() ? Answer::JSON({{"message", "not found"}}, 404) : Answer::JSON(it->second);
      }
      // The delay applies to the 404 answer as well.
      a.delay = recordDelay;
    }
    return a;
  });
  platform.On("GET", "/claim/([^/]+)", [this](const Recorded& req, const std::smatch&) {
    const std::string hash = req.decodedPath.substr(7);
    std::lock_guard lock(mu_);
    auto it = claims.find(hash);
    if (it == claims.end()) return Answer::JSON({{"message", "claim not found"}}, 404);
    return Answer::JSON(it->second);
  });
}

// Swaps a marker string for hand-written text, so the deep value never exists as JSON; depth 2
// gives {"deep":[[]]}. The record itself is not modified.
std::string RecordWithNestedClaim(const Json& record, int depth) {
  Json shallow = record;
  shallow["claims"].push_back("NESTED");
  std::string text = shallow.dump();
  const auto n = static_cast<std::size_t>(depth);
  const std::string claim = "{\"deep\":" + std::string(n, '[') + std::string(n, ']') + "}";
  return text.replace(text.rfind("\"NESTED\""), 8, claim);
}

}  // namespace tess::fakeplatform
