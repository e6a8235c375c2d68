#pragma once
// The fuzzing entry of the EU DGC schema check, shared by the libFuzzer target
// (validator_fuzz.cpp) and the corpus test that runs the committed seeds: the input is read as
// JSON (as a certificate body is) and, when it reads, checked against the schema. Nothing may
// crash or hang; a check that cannot run is an error like any other.

#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "covidcert/validator/validator.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace tess::covidcert::validator::fuzz {

inline int OneInput(const std::uint8_t* data, std::size_t size) {
  const auto body = nlohmann::json::parse(tess::fuzz::view(data, size), nullptr, false);
  if (body.is_discarded()) return 0;
  (void)ValidateDGC(body);
  return 0;
}

}  // namespace tess::covidcert::validator::fuzz
