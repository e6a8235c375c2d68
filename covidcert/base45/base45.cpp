/*
 * Encodes bytes as Base45 text, pair by pair, with the least significant digit first.
 */
#include "covidcert/base45/base45.hpp"

namespace tess::covidcert::base45 {

namespace {
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
}

std::string Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() / 2 * 3 + 2);
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    // "AB" is 65 * 256 + 66 = 16706 = 11 + 11 * 45 + 8 * 2025, giving "BB8". The last digit is at
    // most 65535 / 2025 = 32.
    unsigned n = unsigned(bytes[i]) * 256 + bytes[i + 1];
    out += kAlphabet[n % 45];
    out += kAlphabet[(n / 45) % 45];
    out += kAlphabet[n / 2025];
  }
  if (i < bytes.size()) {
    unsigned c = bytes[i];
    out += kAlphabet[c % 45];
    out += kAlphabet[c / 45];
  }
  return out;
}

std::string Encode(std::string_view bytes) {
  return Encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace tess::covidcert::base45
