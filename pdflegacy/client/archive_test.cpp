/*
 * Checks the decoder with streams built by hand: a helper encodes good records, and the failing
 * inputs are derived from them or written out as bytes. The table pins the exact message of each
 * failure, so rewording one in the decoder breaks the test.
 */
#include "pdflegacy/client/archive.hpp"

#include <gtest/gtest.h>

#include "pdflegacy/errors/errors.hpp"

namespace tess::pdflegacy::client {
namespace {

std::string record(std::string_view data, char version = 1) {
  std::string out = "TSL";
  out += version;
  auto n = static_cast<std::uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) out += char((n >> shift) & 0xff);
  return out + std::string(data);
}

TEST(DecodeChunks, RecordsAndTheirFailures) {
  auto two = DecodeChunks(Context::Background(), record("hello") + record("ab"));
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (std::vector<std::string>{"hello", "ab"}));
  auto none = DecodeChunks(Context::Background(), "");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  struct Case {
    std::string name, data, message;
  };
  // Strings holding zero bytes get an explicit length, since a plain literal would end at the
  // first zero. In "size beyond the data", ten bytes keep the 8-byte header and two of the five
  // bytes it promises; the negative size is -5. The first case puts a good record before the
  // broken one and must still fail.
  const Case cases[] = {
      {"two bytes of magic", record("hello") + "TS", "Unable to read magic bytes"},
      {"other magic", "PDF\x01", "Unexpected magic bytes: PDF"},
      {"no version", "TSL", "Unable to read version"},
      {"version 2", record("x", 2), "Unsupported header version: 2"},
      {"short size", std::string("TSL\x01\x00\x00", 6), "Unable to read size"},
      {"size beyond the data", record("hello").substr(0, 10), "Unable to read data"},
      {"negative size", std::string("TSL\x01\xff\xff\xff\xfb", 8) + "hello", "Unable to read data"},
  };
  for (const auto& c : cases) {
    auto r = DecodeChunks(Context::Background(), c.data);
    ASSERT_FALSE(r) << c.name;
    const auto* e = Top<errors::Error>(r.error());
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->Code, "da_packet_decoding_failed") << c.name;
    EXPECT_EQ(e->Message, c.message) << c.name;
  }
}

}  // namespace
}  // namespace tess::pdflegacy::client
