#pragma once
// The canonical JSON form over which every claim hash is computed: UTF-8 without whitespace,
// object members sorted byte by byte on their UTF-8 names, minimal string escapes (control
// characters other than \b \t \n \f \r as \u00XX with uppercase hex), integral numbers in
// plain decimal with all their digits, other numbers as the shortest round-trip digits in
// scientific form ("5.0E-1", "-2.5E-7").

#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace tess::claims::claim {

// Fails on text that is not valid UTF-8, on infinite or not-a-number values and on values nested
// deeper than json::MaxDepth.
Result<std::string> WriteCanonical(const json::Json& value);

}  // namespace tess::claims::claim
