/*
 * Checks the packet reader and writer against stored vectors, then the reader's failures, its
 * views and the header check. Malformed streams are built with header(), which can state versions
 * and lengths that AppendPacket never writes. The failure cases compare code, message and cause,
 * so a changed wording in the decoder fails here.
 */
#include "pdf/client/packets.hpp"

#include <gtest/gtest.h>

#include "pdf/crypt/test_vectors.hpp"
#include "platform/errors/errors.hpp"

namespace tess::pdf::client {
namespace {

using crypt::testing::projectVectors;
using crypt::testing::str;
using crypt::testing::unhex;

// header(1, 3) is 54 53 4C 01 00 00 00 03. A negative length passes through the unsigned cast as
// two's complement, so -1 becomes FF FF FF FF.
std::string header(std::int8_t version, std::int32_t length) {
  std::string h = "TSL";
  h += static_cast<char>(version);
  const auto n = static_cast<std::uint32_t>(length);
  for (int shift = 24; shift >= 0; shift -= 8) h += static_cast<char>((n >> shift) & 0xff);
  return h;
}

TEST(PacketStream, DecodesIndependentVectors) {
  const auto vectors = projectVectors("archive.json");
  // With an empty list the loop would pass having checked nothing.
  ASSERT_FALSE(vectors["packetStreams"].empty());
  for (const auto& v : vectors["packetStreams"]) {
    SCOPED_TRACE(str(v["name"]));
    const std::string stream = unhex(v["streamHex"]);
    std::vector<std::string> want;
    for (const auto& p : v["packetsHex"]) want.push_back(unhex(p));

    auto got = DecodeChunks(Context::Background(), stream);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, want);

    // The writer gives the same bytes as the independent one.
    auto written = EncodeChunks(want);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, stream);
  }
}

TEST(PacketStream, EmptyInputIsNoPackets) {
  auto got = DecodeChunks(Context::Background(), "");
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
}

TEST(PacketStream, MalformedStreamsFailWithTheirMessage) {
  // One whole packet of 11 bytes; the cases that start with it reach their failure on the
  // decoder's second round.
  const std::string good = header(1, 3) + "abc";
  struct Case {
    std::string name;
    std::string stream;
    std::string message;
    std::string cause;  // "" when none
  };
  // A cause is expected only where the magic, version or length bytes run out; wrong values and
  // data shorter than stated carry none. "short length" gives its size explicitly, since a plain
  // literal would end at the first NUL.
  const std::vector<Case> cases = {
      {"header magic alone", "TSL", "Unable to read version", "EOF"},
      {"two stray bytes after the last packet", good + "TS", "Unable to read magic bytes", "unexpected EOF"},
      {"one stray byte", good + "T", "Unable to read magic bytes", "unexpected EOF"},
      {"other magic", good + "PDF" + std::string(5, '\0'), "Unexpected magic bytes: PDF", ""},
      {"lower-case magic", "tsl" + header(1, 0).substr(3), "Unexpected magic bytes: tsl", ""},
      {"version 2", header(2, 0), "Unsupported header version: 2", ""},
      {"version 0", header(0, 0), "Unsupported header version: 0", ""},
      {"version -1 (signed)", header(-1, 0), "Unsupported header version: -1", ""},
      {"no length", "TSL\x01", "Unable to read size", "EOF"},
      {"short length", std::string("TSL\x01\x00\x00", 6), "Unable to read size", "unexpected EOF"},
      {"negative length", header(1, -1) + "abc", "Unable to read data", ""},
      {"most negative length", header(1, INT32_MIN) + "abc", "Unable to read data", ""},
      {"length beyond the input", header(1, 4) + "abc", "Unable to read data", ""},
      {"huge length, tiny input", header(1, INT32_MAX) + "x", "Unable to read data", ""},
      {"truncated second packet", good + header(1, 10) + "short", "Unable to read data", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeChunks(Context::Background(), c.stream);
    ASSERT_FALSE(got);
    const auto e = platform::errors::GetError(got.error());
    ASSERT_TRUE(e) << got.error().text();
    EXPECT_EQ(e->Code, "da_packet_decoding_failed");
    EXPECT_EQ(e->Message, c.message);
    if (c.cause.empty()) {
      EXPECT_EQ(e->Cause(), nullptr);
    } else {
      ASSERT_NE(e->Cause(), nullptr);
      EXPECT_EQ(e->Cause()->text(), c.cause);
    }
  }
}

TEST(PacketStream, ViewsPointIntoTheInput) {
  // The first data lies at offset 8, the empty packet's header at 10, the third header at 18 and
  // "c" at 26.
  const std::string stream = header(1, 2) + "ab" + header(1, 0) + header(1, 1) + "c";
  auto views = DecodeChunkViews(Context::Background(), stream);
  ASSERT_TRUE(views);
  ASSERT_EQ(views->size(), 3u);
  EXPECT_EQ((*views)[0], "ab");
  // Equal addresses prove that nothing was copied; equal text would not.
  EXPECT_EQ((*views)[0].data(), stream.data() + 8);
  EXPECT_EQ((*views)[1], "");
  EXPECT_EQ((*views)[2], "c");
}

TEST(PacketStream, HeaderDetection) {
  // The three magic bytes are enough here, though DecodeChunks fails on the same input for want of
  // a version.
  EXPECT_TRUE(HasPacketHeader("TSL"));
  EXPECT_TRUE(HasPacketHeader(header(1, 0)));
  EXPECT_FALSE(HasPacketHeader("TS"));
  EXPECT_FALSE(HasPacketHeader(""));
  EXPECT_FALSE(HasPacketHeader("%PDF-1.7"));
  // The explicit length keeps the leading NUL, which moves the magic to offset 1, where it does
  // not count.
  EXPECT_FALSE(HasPacketHeader(std::string("\0TSL", 4)));
}

}  // namespace
}  // namespace tess::pdf::client
