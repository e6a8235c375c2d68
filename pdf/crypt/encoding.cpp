/*
 * Turns byte strings into hex, base64 and base58 text and back. Encoding is handed to libsodium
 * (hex, base64) and Botan (base58), while hex and base64 decoding is done by hand, so that errors
 * can give the position of a bad character. Both base64 alphabets share one decoder, which takes
 * the alphabet as a lookup table. Hex and base64 decoding report failure through Result; base58
 * decoding reports it as an empty string.
 */
#include "pdf/crypt/encoding.hpp"

#include <array>
#include <cstdint>

#include <botan/base58.h>
#include <botan/exceptn.h>
#include <sodium.h>

#include "pdf/crypt/buffer.hpp"

namespace tess::pdf::crypt {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using DecodeMap = std::array<std::uint8_t, 256>;

// Entries outside the alphabet hold 0xff, which cannot clash with the values 0 to 63. The cast to
// unsigned char keeps bytes from 0x80 up from becoming negative indexes where char is signed.
constexpr DecodeMap makeMap(std::string_view alphabet) {
  DecodeMap m{};
  for (auto& v : m) v = 0xff;
  for (size_t i = 0; i < alphabet.size(); ++i) m[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return m;
}

constexpr DecodeMap kStdMap = makeMap("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
constexpr DecodeMap kURLMap = makeMap("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");

Err corrupt(size_t at) { return errorf("illegal base64 data at input byte {}", at); }

bool isNewline(char c) { return c == '\n' || c == '\r'; }

// Padded base64 decoding, one quantum of four characters at a time. Line breaks are skipped
// anywhere; padding ends the input (only line breaks may follow it).
Result<std::string> base64Decode(std::string_view src, const DecodeMap& map) {
  std::string out;
  out.reserve(src.size() / 4 * 3);
  size_t si = 0;
  while (true) {
    std::array<std::uint8_t, 4> dbuf{};
    size_t dlen = 4;
    bool end = false;
    for (size_t j = 0; j < 4; ++j) {
      if (si == src.size()) {
        if (j == 0) return out;
        // The text ended inside a quantum. If no line break was skipped in it, si - j is where the
        // quantum began: "+w" gives 2 - 2 = 0.
        return fail(corrupt(si - j));
      }
      const char in = src[si++];
      const std::uint8_t v = map[static_cast<unsigned char>(in)];
      if (v != 0xff) {
        dbuf[j] = v;
        continue;
      }
      if (isNewline(in)) {
        // Cancels the loop's ++j, so a line break takes no place in the quantum. At j == 0 the
        // unsigned value wraps round and the increment brings it back to 0.
        --j;
        continue;
      }
      if (in != '=') return fail(corrupt(si - 1));
      // One character carries 6 bits, less than a byte, so padding can start no earlier than the
      // third place.
      if (j < 2) return fail(corrupt(si - 1));
      if (j == 2) {
        while (si < src.size() && isNewline(src[si])) ++si;
        if (si == src.size()) return fail(corrupt(src.size()));
        if (src[si] != '=') return fail(corrupt(si - 1));
        ++si;
      }
      while (si < src.size() && isNewline(src[si])) ++si;
      if (si < src.size()) return fail(corrupt(si));
      dlen = j;
      end = true;
      break;
    }
    // Places without a character stay zero. For "+w==" the values 62 and 48 give 0xfb0000, and
    // dlen 2 lets only the top byte, 0xfb, out.
    const std::uint32_t val = std::uint32_t{dbuf[0]} << 18 | std::uint32_t{dbuf[1]} << 12 |
                              std::uint32_t{dbuf[2]} << 6 | std::uint32_t{dbuf[3]};
    out.push_back(static_cast<char>(val >> 16));
    if (dlen >= 3) out.push_back(static_cast<char>(val >> 8));
    if (dlen == 4) out.push_back(static_cast<char>(val));
    if (end) return out;
  }
}

std::string base64Encode(std::string_view bytes, int variant) {
  // The encoded length counts a terminating zero, which is dropped.
  const size_t n = sodium_base64_encoded_len(bytes.size(), variant);
  std::string out = uninitialized(n, [&](char* p, size_t len) {
    sodium_bin2base64(p, len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), variant);
    return true;
  });
  out.pop_back();
  return out;
}

}  // namespace

std::string HexEncode(std::string_view bytes) {
  std::string out = uninitialized(bytes.size() * 2 + 1, [&](char* p, size_t len) {
    sodium_bin2hex(p, len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return true;
  });
  out.pop_back();  // the terminating zero
  return out;
}

Result<std::string> HexDecode(std::string_view text) {
  std::string out(text.size() / 2, '\0');
  // Halving rounds an odd length down, but HexDecodeInto rejects odd text before it compares
  // sizes, so ErrHexLength cannot come from here.
  auto r = HexDecodeInto(text, std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
  if (!r) return fail(r.error());
  return out;
}

const Err ErrHexLength = Err::marker("encoding/hex: wrong length");

Result<void> HexDecodeInto(std::string_view text, std::span<std::uint8_t> out) {
  // Characters are checked before the length, so "abg" is reported for position 2 and not for
  // being odd.
  for (size_t i = 0; i < text.size(); ++i)
    if (hexValue(text[i]) < 0) return fail(errorf("encoding/hex: invalid byte at position {}", i));
  if (text.size() % 2 == 1) return fail("encoding/hex: odd length hex string");
  if (text.size() / 2 != out.size()) return fail(ErrHexLength);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(hexValue(text[2 * i]) << 4 | hexValue(text[2 * i + 1]));
  return {};
}

// The padded variants are needed for a round trip: base64Decode rejects a last quantum that lacks
// its "=".
std::string Base64StdEncode(std::string_view bytes) { return base64Encode(bytes, sodium_base64_VARIANT_ORIGINAL); }
std::string Base64URLEncode(std::string_view bytes) { return base64Encode(bytes, sodium_base64_VARIANT_URLSAFE); }
Result<std::string> Base64StdDecode(std::string_view text) { return base64Decode(text, kStdMap); }
Result<std::string> Base64URLDecode(std::string_view text) { return base64Decode(text, kURLMap); }

std::string Base58Encode(std::string_view bytes) {
  return Botan::base58_encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::string Base58Decode(std::string_view text) {
  // Botan skips some characters (blanks) that are not in the alphabet: check first.
  constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  if (text.find_first_not_of(kAlphabet) != std::string_view::npos) return "";
  try {
    auto v = Botan::base58_decode(text.data(), text.size());
    return std::string(v.begin(), v.end());
  } catch (const Botan::Exception&) {
    return "";
  }
}

}  // namespace tess::pdf::crypt
