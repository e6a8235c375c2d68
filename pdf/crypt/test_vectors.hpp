#pragma once
// Test helpers: loading the committed vectors (tests/vectors/*.json, made by generate.mjs) and
// the public ones (TESS_VECTORS_DIR).

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "pdf/crypt/encoding.hpp"

namespace tess::pdf::crypt::testing {

inline json::Json loadJson(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot open " << path;
  std::stringstream ss;
  ss << in.rdbuf();
  auto j = json::ParseText(ss.str());
  EXPECT_TRUE(j) << path << ": " << (j ? "" : j.error().text());
  return j ? *j : json::Json::object();
}

// A vector file made by tests/vectors/generate.mjs.
inline json::Json projectVectors(const std::string& name) {
  return loadJson(std::string(TESS_SOURCE_DIR) + "/tests/vectors/" + name);
}

// A file of the public test data.
inline json::Json publicVectors(const std::string& name) {
  const char* env = std::getenv("TESS_VECTORS_DIR");
  return loadJson(std::string(env != nullptr && *env != '\0' ? env : TESS_VECTORS_DIR) + "/" + name);
}

inline std::string unhex(const json::Json& j) {
  auto r = HexDecode(j.get<std::string>());
  EXPECT_TRUE(r);
  return r ? *r : std::string();
}

inline std::string str(const json::Json& j) { return j.get<std::string>(); }

}  // namespace tess::pdf::crypt::testing
