#pragma once
// Shared helpers of the erx tests: files, the vectors of tests/vectors/erx.json, and a
// platform error as the API client reports it.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "erx/errors.hpp"

namespace tess::erx::testing {

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline const json::Json& vectors() {
  static const json::Json v = [] {
    auto text = readFile(std::filesystem::path(TESS_SOURCE_DIR) / "tests/vectors/erx.json");
    return json::Json::parse(text);
  }();
  return v;
}

inline std::string testdata(const std::string& name) {
  return readFile(std::filesystem::path(TESS_ERX_TESTDATA) / name);
}

// The failure of a platform call answered with `status`.
inline Err apiFailure(int status) {
  return perrors::NewApiError(Context(), status, "refused", status == 404 ? "not_found" : "unknown_error");
}

inline std::string codeOf(const Err& e) { return perrors::GetErrorCode(e); }
inline std::string messageOf(const Err& e) {
  auto r = perrors::GetError(e);
  return r ? r->Message : e.text();
}

}  // namespace tess::erx::testing
