/*
 * Checks the decoding of CHMED16A1 texts against stored vectors, then each way a load can fail,
 * the size limit and the round trip through the encoder. Most failing inputs are derived from the
 * first valid vector by damaging one layer at a time, so that each one gets as far as the stage
 * whose message it expects.
 */
#include "erx/chmed.hpp"

#include <gtest/gtest.h>

#include "erx/testutil_test.hpp"
#include "pdf/crypt/encoding.hpp"

namespace tess::erx {
namespace {

using testing::codeOf;
using testing::messageOf;

// Texts written by Node's zlib and base64 (tests/vectors/generate.mjs); hashes by @noble/hashes.
TEST(CHMED16A1Test, DecodesVectorsAndHashesTheTrimmedText) {
  const auto& cases = testing::vectors().at("chmed");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const std::string text = c.at("text");
    auto got = LoadCHMED16A1(Context(), text);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->Text, text);  // untrimmed, as read
    auto id = PrescriptionID(Context(), got->Data);
    // A null id marks a text that loads but has no string "Id"; loading and looking up the id fail
    // separately.
    if (c.at("id").is_null()) {
      ASSERT_FALSE(id.has_value());
      EXPECT_EQ(codeOf(id.error()), "unable_to_process_input_file");
      EXPECT_EQ(messageOf(id.error()), "missing ePrescription ID");
    } else {
      ASSERT_TRUE(id.has_value());
      EXPECT_EQ(*id, c.at("id").get<std::string>());
    }
    // The loaded Text keeps its surrounding blanks, so the trimming has to happen before hashing.
    EXPECT_EQ(PrescriptionHash(TrimSpace(text)), c.at("trimmedHash").get<std::string>());
  }
}

TEST(CHMED16A1Test, Failures) {
  const std::string valid = testing::vectors().at("chmed").at(0).at("text");
  // 9 is the length of the prefix "CHMED16A1".
  const std::string gz = *pdf::crypt::Base64StdDecode(valid.substr(9));
  std::string corruptBody = gz;
  // Starts behind the ten-byte gzip header and spares the eight-byte trailer, so the header is
  // still read and the failure comes from the compressed data.
  for (std::size_t i = 12; i < corruptBody.size() - 8; ++i) corruptBody[i] = static_cast<char>(0xff);
  auto enc = [](std::string_view bytes) { return "CHMED16A1" + pdf::crypt::Base64StdEncode(bytes); };
  // The encoder takes any JSON value, which yields a text that is valid at every layer until the
  // check for an object.
  auto array = EncodeCHMED16A1(json::Json::array({1, 2}));
  ASSERT_TRUE(array.has_value());

  struct Case {
    const char* name;
    std::string text;
    const char* message;
    bool hasCause;
  } cases[] = {
      {"leading blank", " " + valid, "missing CHMED16A1 prefix", false},
      {"leading line break", "\n" + valid, "missing CHMED16A1 prefix", false},
      {"lower-case prefix", "chmed16a1" + valid.substr(9), "missing CHMED16A1 prefix", false},
      {"not base64", "CHMED16A1***", "unable to decode input (base64)", true},
      {"not gzip", enc("plain text, no gzip header"), "unable to unzip input", true},
      {"empty after prefix", "CHMED16A1", "unable to unzip input", true},
      {"corrupt compressed body", enc(corruptBody), "unable to unmarshal input", true},
      {"truncated body", enc(gz.substr(0, gz.size() / 2)), "unable to unmarshal input", true},
      {"JSON array", *array, "unable to unmarshal input", true},
  };
  // The cases follow the order of the load stages. Half of the gzip bytes still include the whole
  // header, so the truncated body fails as "unmarshal", while an empty payload has no header and
  // fails as "unzip". Only the prefix check has no underlying error to attach.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = LoadCHMED16A1(Context(), c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(codeOf(got.error()), "unable_to_process_input_file");
    EXPECT_EQ(messageOf(got.error()), c.message);
    EXPECT_EQ(got.error().cause() != nullptr, c.hasCause);
  }
}

TEST(CHMED16A1Test, RefusesDataThatInflatesBeyondTheLimit) {
  // About 5 MiB of JSON that compresses to a few kilobytes.
  auto big = EncodeCHMED16A1(json::Json::object({{"Id", "rx-big"}, {"Note", std::string(5u << 20, 'a')}}));
  ASSERT_TRUE(big.has_value());
  // The note alone is 5,242,880 bytes against a limit of 4,194,304, yet the text stays small: the
  // limit has to act on the inflated size, not on the input.
  ASSERT_LT(big->size(), 64u * 1024u);
  auto got = LoadCHMED16A1(Context(), *big);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(messageOf(got.error()), "unable to unmarshal input");
  ASSERT_NE(got.error().cause(), nullptr);
  // The message is shared with other failures, so the cause's wording shows that it was the limit
  // that stopped the load.
  EXPECT_NE(got.error().text().find("larger than"), std::string::npos) << got.error().text();
}

TEST(CHMED16A1Test, EncodedTextDecodesBack) {
  json::Json data = {{"Id", "rx-roundtrip"}, {"Medicaments", json::Json::array({{{"Id", "7680"}}})}};
  auto text = EncodeCHMED16A1(data);
  ASSERT_TRUE(text.has_value());
  auto back = LoadCHMED16A1(Context(), *text);
  ASSERT_TRUE(back.has_value());
  // Compares the decoded data, which must survive both directions unchanged.
  EXPECT_EQ(back->Data, data);
}

}  // namespace
}  // namespace tess::erx
