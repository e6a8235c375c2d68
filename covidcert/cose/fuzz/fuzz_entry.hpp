#pragma once
// The fuzzing entry of the CBOR reader and the COSE_Sign1 reader, shared by the libFuzzer target
// (cose_fuzz.cpp) and the corpus test that runs the committed seeds.
//
// The whole input is read as one CBOR item (and, when it reads, turned into JSON and written
// out as the commands do) and as a COSE_Sign1 message, whose payload is read as CBOR again.
// Nothing may crash, hang or grow beyond the input's size.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "covidcert/cose/cbor.hpp"
#include "covidcert/cose/cose.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace tess::covidcert::cose::fuzz {

inline void cbor(std::string_view bytes) {
  auto value = Decode(bytes);
  if (!value) return;
  auto asJson = ToJSON(*value);
  if (asJson) (void)asJson->dump();
}

inline int OneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tess::fuzz::view(data, size);
  cbor(input);
  if (auto sign1 = ParseSign1(input)) {
    cbor(sign1->protectedHeader);
    cbor(sign1->payload);
  }
  return 0;
}

}  // namespace tess::covidcert::cose::fuzz
