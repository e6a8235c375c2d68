#pragma once
// The fuzzing entry of the server's request readers, shared by the libFuzzer target
// (server_fuzz.cpp) and the corpus test that runs the committed seeds.
//
// The first byte picks the reader: 'M' reads the rest as a multipart/form-data request (the
// Content-Type up to the first line break, the body after it); anything else feeds the whole
// input to the request-target and query decoding. Nothing may crash, leak or read outside the
// input; decoding never grows the text, and every part lies inside the body it was read from.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/server/decode.hpp"

namespace tess::cli::server::fuzz {

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

inline int OneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!input.empty() && input.front() == 'M') {
    const std::string_view rest = input.substr(1);
    const std::size_t eol = rest.find('\n');
    const std::string_view contentType = rest.substr(0, eol);
    const std::string_view body = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    auto parts = ReadMultipartForm(contentType, body);
    if (parts) {
      std::size_t total = 0;
      for (const FormPart& p : *parts) {
        check(p.content.empty() || (p.content.data() >= body.data() &&
                                    p.content.data() + p.content.size() <= body.data() + body.size()));
        total += p.content.size();
      }
      check(total <= body.size());
    }
    return 0;
  }
  for (bool plus : {false, true}) check(DecodeURL(input, plus).size() <= input.size());
  auto target = DecodeTarget(input);
  if (target) {
    std::size_t total = target->path.size();
    for (const auto& [k, v] : target->params) total += k.size() + v.size();
    check(total <= input.size());
  }
  const auto params = ParseQueryText(input);
  std::size_t total = 0;
  for (const auto& [k, v] : params) total += k.size() + v.size();
  check(total <= input.size());
  return 0;
}

}  // namespace tess::cli::server::fuzz
