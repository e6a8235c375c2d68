/*
 * Checks the text encodings and the Keccak256 hasher against literal strings and against expected
 * values loaded with projectVectors. The encoding tests cover both directions and pin the exact
 * error texts of the hex and base64 decoders, positions included. The hasher tests compare
 * one-shot digests with streamed ones, feeding the same data in different piece sizes. Digests are
 * compared as hex made by HexEncode, so a broken hex encoder makes the hasher tests fail too.
 */
#include "pdf/crypt/encoding.hpp"

#include <array>
#include <cstdint>

#include <gtest/gtest.h>

#include "pdf/crypt/keccak.hpp"
#include "pdf/crypt/test_vectors.hpp"

namespace tess::pdf::crypt {
namespace {

using testing::projectVectors;
using testing::str;
using testing::unhex;

std::string digestHex(const Keccak256::Digest& d) {
  return HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

TEST(Hex, EncodesLowercaseDecodesEitherCase) {
  // The explicit length 3 is needed because the literal begins with a zero byte, at which a plain
  // C string would end.
  EXPECT_EQ(HexEncode(std::string("\x00\xab\xff", 3)), "00abff");
  EXPECT_EQ(HexDecode("00ABff").value(), std::string("\x00\xab\xff", 3));
  EXPECT_EQ(HexDecode("").value(), "");
  struct Case {
    const char* in;
    const char* err;
  };
  // "abg" is both odd and badly spelled; it pins the order of the checks, with the bad character
  // reported first.
  for (const Case& c : {Case{"abc", "encoding/hex: odd length hex string"},
                        Case{"abg", "encoding/hex: invalid byte at position 2"},
                        Case{"zz00", "encoding/hex: invalid byte at position 0"},
                        Case{"0z", "encoding/hex: invalid byte at position 1"}}) {
    auto r = HexDecode(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().text(), c.err);
  }
}

TEST(Hex, DecodesIntoAFixedBufferOnlyWhenTheTextFitsIt) {
  // The buffer starts with non-zero bytes so that a failed call that cleared or partly wrote it
  // would show.
  std::array<std::uint8_t, 2> out{0x11, 0x22};
  ASSERT_TRUE(HexDecodeInto("0aFF", out));
  EXPECT_EQ(out, (std::array<std::uint8_t, 2>{0x0a, 0xff}));
  struct Case {
    const char* in;
    bool lengthError;
  };
  // The empty text is valid hex for zero bytes, so against two bytes it is a length error. "0a0"
  // fails as odd before sizes are compared. "0a0g" has the right length and a good first byte, so
  // it shows that nothing is written before the last character is checked.
  for (const Case& c : {Case{"0a", true}, Case{"0a0b0c", true}, Case{"", true}, Case{"0a0", false},
                        Case{"0a0g", false}}) {
    out = {0x11, 0x22};
    auto r = HexDecodeInto(c.in, out);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(Is(r.error(), ErrHexLength), c.lengthError) << c.in;
    EXPECT_EQ(out, (std::array<std::uint8_t, 2>{0x11, 0x22})) << c.in;
  }
}

TEST(Base64, MatchesIndependentEncoder) {
  const auto v = projectVectors("crypt.json");
  // Without this an empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(v["base64"].empty());
  for (const auto& c : v["base64"]) {
    const std::string bytes = unhex(c["hex"]);
    EXPECT_EQ(Base64StdEncode(bytes), str(c["std"]));
    EXPECT_EQ(Base64URLEncode(bytes), str(c["url"]));
    EXPECT_EQ(Base64StdDecode(str(c["std"])).value(), bytes);
    EXPECT_EQ(Base64URLDecode(str(c["url"])).value(), bytes);
  }
}

TEST(Base64, DecodingRules) {
  // Line breaks are skipped, non-zero trailing bits are accepted.
  EXPECT_EQ(Base64StdDecode("+/+/\r\n+w==\n").value(), "\xfb\xff\xbf\xfb");
  // 'x' is 49 where 'w' is 48. The extra low bit falls outside the one decoded byte, so both
  // spellings give 0xfb.
  EXPECT_EQ(Base64StdDecode("+x==").value(), "\xfb");
  struct Case {
    const char* in;
    bool url;
    const char* err;
  };
  // A text that stops inside a quantum is reported at the quantum's start ("+w" at 0), but one
  // that lacks its second "=" at the end of the text ("+w=" at 3). In "ab=c" the position is that
  // of the "=", not of the 'c' after it. "-w==" and "+w==" are well formed but use the other
  // alphabet.
  for (const Case& c : {Case{"+w", false, "illegal base64 data at input byte 0"},
                        Case{"+w=", false, "illegal base64 data at input byte 3"},
                        Case{"+w==x", false, "illegal base64 data at input byte 4"},
                        Case{"=w==", false, "illegal base64 data at input byte 0"},
                        Case{"-w==", false, "illegal base64 data at input byte 0"},
                        Case{"+w==", true, "illegal base64 data at input byte 0"},
                        Case{"abc", true, "illegal base64 data at input byte 0"},
                        Case{"abcde", true, "illegal base64 data at input byte 4"},
                        Case{"ab=c", true, "illegal base64 data at input byte 2"}}) {
    auto r = c.url ? Base64URLDecode(c.in) : Base64StdDecode(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().text(), c.err) << c.in;
  }
}

TEST(Base58, MatchesBs58) {
  const auto v = projectVectors("crypt.json");
  ASSERT_FALSE(v["base58"].empty());
  for (const auto& c : v["base58"]) {
    const std::string bytes = unhex(c["hex"]);
    EXPECT_EQ(Base58Encode(bytes), str(c["text"])) << str(c["hex"]);
    EXPECT_EQ(Base58Decode(str(c["text"])), bytes) << str(c["text"]);
  }
  // Base58Decode has no error value, so an empty string is the sign of rejection.
  for (const auto& bad : v["base58Invalid"]) EXPECT_EQ(Base58Decode(str(bad)), "") << str(bad);
}

TEST(Keccak256, IsEthereumsKeccakNotSha3) {
  const auto v = projectVectors("crypt.json");
  ASSERT_FALSE(v["keccak"].empty());
  for (const auto& c : v["keccak"]) {
    const std::string data = unhex(c["hex"]);
    EXPECT_EQ(digestHex(Keccak256::Sum(data)), str(c["keccak256"])) << data.size();
    // Compares two fields of the vector, not a computed digest: it makes sure the data can tell
    // the two paddings apart.
    EXPECT_NE(str(c["keccak256"]), str(c["sha3_256"]));
    // Streamed in uneven pieces, across the 136-byte rate.
    Keccak256 h;
    // Eight pieces of 17 bytes make exactly 136, so here a block is completed at the end of a
    // piece. Empty data skips the loop and goes straight to Final.
    for (size_t i = 0; i < data.size(); i += 17) h.Update(std::string_view(data).substr(i, 17));
    EXPECT_EQ(digestHex(h.Final()), str(c["keccak256"]));
    // Final starts the hasher over.
    h.Update(data);
    EXPECT_EQ(digestHex(h.Final()), str(c["keccak256"]));
  }
  EXPECT_EQ(Keccak256::SumHex0x(""), "0xc5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
}

// Block edges (the rate is 136 bytes) and long messages, one-shot and fed in pieces that split
// blocks, fill a partial block exactly and hand over several blocks at once.
TEST(Keccak256, BlockEdgesAndLongMessages) {
  const auto v = projectVectors("keccak.json");
  ASSERT_TRUE(v.contains("patterned") && v.contains("texts"));
  auto check = [](const std::string& data, const std::string& want) {
    EXPECT_EQ(digestHex(Keccak256::Sum(data)), want) << data.size();
    // Three bytes are already pending when these pieces start. Size 1 fills the block exactly; 135
    // and 137 complete it with 133 bytes and leave 2 or 4 over; 413 completes it and leaves 280,
    // which is two whole blocks and 8 bytes.
    for (size_t piece : {size_t{1}, size_t{135}, size_t{137}, size_t{136 * 3 + 5}}) {
      Keccak256 h;
      h.Update(std::string_view(data).substr(0, std::min(data.size(), size_t{3})));
      for (size_t i = std::min(data.size(), size_t{3}); i < data.size(); i += piece)
        h.Update(std::string_view(data).substr(i, piece));
      EXPECT_EQ(digestHex(h.Final()), want) << data.size() << " in pieces of " << piece;
      // The break comes after the first size, so long messages are streamed one byte at a time.
      if (data.size() > 100000) break;  // one split is enough for the long ones
    }
  };
  for (const auto& c : v["patterned"]) {
    // Byte i is start + i * step, cut to 8 bits by the cast: a start of 250 and a step of 3 would
    // give 250, 253, 0.
    std::string data(c["size"].get<size_t>(), '\0');
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<char>(c["start"].get<unsigned>() + i * c["step"].get<unsigned>());
    check(data, str(c["keccak256"]));
  }
  for (const auto& c : v["texts"]) {
    std::string data;
    for (int i = 0; i < c["repeat"].get<int>(); ++i) data += str(c["text"]);
    check(data, str(c["keccak256"]));
  }
  // Published values: "abc" and the pangram.
  EXPECT_EQ(Keccak256::SumHex0x("abc"), "0x4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
  EXPECT_EQ(Keccak256::SumHex0x("The quick brown fox jumps over the lazy dog"),
            "0x4d741b6f1eb29cb2a9b9911c82f56fa8d73b04959d3d9d222895df6c0b28aa15");
}

TEST(Keccak256, ArchiveKeyHashOfHexText) {
  const auto v = projectVectors("crypt.json");
  ASSERT_FALSE(v["archiveKeyHash"].empty());
  // The hash is taken over the hex characters themselves; running keyHex through unhex first would
  // give a different digest.
  for (const auto& c : v["archiveKeyHash"]) EXPECT_EQ(Keccak256::SumHex0x(str(c["keyHex"])), str(c["hash"]));
}

}  // namespace
}  // namespace tess::pdf::crypt
