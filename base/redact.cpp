#include "base/redact.hpp"

namespace tess {

std::string RedactURL(std::string_view url) {
  std::string s(url);
  bool hadFragment = false;
  if (auto hash = s.find('#'); hash != std::string::npos) {
    s.resize(hash);
    hadFragment = true;
  }
  if (auto scheme = s.find("://"); scheme != std::string::npos) {
    auto authorityEnd = s.find_first_of("/?", scheme + 3);
    auto at = s.rfind('@', authorityEnd == std::string::npos ? s.size() : authorityEnd);
    if (at != std::string::npos && at > scheme) s.erase(scheme + 3, at - (scheme + 3) + 1);
  }
  if (hadFragment) s += "#redacted";
  return s;
}

}  // namespace tess
