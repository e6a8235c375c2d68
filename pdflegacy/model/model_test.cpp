/*
 * Pins down the hash lookup and the exact JSON text of a sign request, including key order and
 * which keys disappear.
 */
#include "pdflegacy/model/model.hpp"

#include <gtest/gtest.h>

namespace tess::pdflegacy::model {
namespace {

TEST(LegacyModel, GetHashMatchesAlgorithmAndSourceExactly) {
  // Two entries share source and algorithm, so the expected "0xpades" shows that the first one
  // wins over "0xlater".
  Hashes hs{{"whole_document", "SHA-512", "0xwhole"}, {"pades", "SHA-512", "0xpades"}, {"pades", "SHA-512", "0xlater"}};
  EXPECT_EQ(hs.GetHash("SHA-512", "pades"), "0xpades");
  EXPECT_EQ(hs.GetHash("SHA-512", "whole_document"), "0xwhole");
  EXPECT_EQ(hs.GetHash("sha-512", "pades"), "");
  EXPECT_EQ(hs.GetHash("Keccak256", "whole_document"), "");
}

TEST(LegacyModel, FileSignRequestLeavesOutAbsentCollectionAndHashes) {
  FileSignRequest bare{"f1", std::nullopt, "0xabc", {}, "a.pdf"};
  EXPECT_EQ(json::Marshal(json::ToJson(bare)), R"({"id":"f1","hash":"0xabc","name":"a.pdf"})");
  // The collection is 0 here, not absent, to prove that OmitEmpty does not drop a present zero.
  FileSignRequest full{"f2", 0, "0xabc", {{"pades", "SHA-512", "0xdef"}}, "b.pdf"};
  EXPECT_EQ(json::Marshal(json::ToJson(full)),
            R"({"id":"f2","collection_id":0,"hash":"0xabc","hashes":[{"source":"pades","algorithm":"SHA-512",)"
            R"("value":"0xdef"}],"name":"b.pdf"})");
}

}  // namespace
}  // namespace tess::pdflegacy::model
