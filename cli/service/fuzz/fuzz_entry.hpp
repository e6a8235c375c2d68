#pragma once
// The fuzzing entry of the request keys in link fragments, shared by the libFuzzer target
// (request_keys_fuzz.cpp) and the corpus test that runs the committed seeds: the input is read
// as an archive link (its parts and its keys), and keys that read are written into a link's
// fragment and read back the same. Nothing may crash, hang or grow beyond the input's size.

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/service/requests.hpp"
#include "cli/service/service.hpp"
#include "net/url.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace tess::cli::service::fuzz {

using tess::fuzz::check;

inline int OneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tess::fuzz::view(data, size);
  (void)getDigitalArchiveUriParts(input);
  (void)urlRemoveFragment(input);
  auto keys = makeEncryptionKeysFromURL(input);
  if (!keys || keys->EncryptionAlgorithm == "xor-argon") return 0;
  auto url = net::URL::Parse("https://app.example/sign?r=1");
  check(url.has_value());
  if (!writeEncryptionKeyToUriFragment(*keys, *url)) return 0;
  auto back = makeEncryptionKeysFromURL(url->String());
  check(back && back->EncryptionKey == keys->EncryptionKey && back->EncryptionAlgorithm == keys->EncryptionAlgorithm);
  return 0;
}

}  // namespace tess::cli::service::fuzz
