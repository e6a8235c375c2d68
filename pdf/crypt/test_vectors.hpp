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

// A file of the public test data (tests/data/<source>/). A missing or unreadable file gives null
// after a test failure: callers ASSERT on it before reading the data.
inline json::Json publicVectors(const std::string& name) {
  const char* env = std::getenv("TESS_VECTORS_DIR");
  const std::string path = std::string(env != nullptr && *env != '\0' ? env : TESS_VECTORS_DIR) + "/" + name;
  std::ifstream in(path);
  if (!in) {
    ADD_FAILURE() << "cannot open " << path;
    return json::Json();
  }
  std::stringstream ss;
  ss << in.rdbuf();
  auto j = json::ParseText(ss.str());
  if (!j || !j->is_object()) {
    ADD_FAILURE() << path << ": " << (j ? "not a JSON object" : j.error().text());
    return json::Json();
  }
  return *j;
}

inline std::string unhex(const json::Json& j) {
  auto r = HexDecode(j.get<std::string>());
  EXPECT_TRUE(r);
  return r ? *r : std::string();
}

inline std::string str(const json::Json& j) { return j.get<std::string>(); }

}  // namespace tess::pdf::crypt::testing
