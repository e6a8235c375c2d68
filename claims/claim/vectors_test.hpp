#pragma once
// Test data for the claims tests: a JSON file read whole, and the claim vectors made by the
// generator (tests/vectors/claims.json).

#include <fstream>
#include <sstream>
#include <string>

#include "base/json.hpp"

namespace tess::claims {

inline json::Json ReadJsonFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return json::Json::parse(ss.str());
}

inline const json::Json& ClaimVectors() {
  static const json::Json v = ReadJsonFile(TESS_SOURCE_DIR "/tests/vectors/claims.json");
  return v;
}

}  // namespace tess::claims
