#pragma once
// Base45 (RFC 9285): two bytes become three characters of a 45-character alphabet that QR
// codes hold in their alphanumeric mode; a last odd byte becomes two characters.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tess::covidcert::base45 {

std::string Encode(std::span<const std::uint8_t> bytes);
std::string Encode(std::string_view bytes);

}  // namespace tess::covidcert::base45
