#pragma once
// The fuzzing entry of document links and the key schemes of their fragments, shared by the
// libFuzzer target (links_fuzz.cpp) and the corpus test that runs the committed seeds.
//
// The first byte picks the reader: 'F' reads the rest as a fragment of each key type, whose
// scheme written back must read as the same scheme; anything else reads the whole input as a
// document link, decodes its key and unlocks a password-wrapped one (not the Argon2 one, whose
// cost is fixed by design). Nothing may crash, hang or grow beyond the input's size.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/context.hpp"
#include "pdf/links/links.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace tess::pdf::links::fuzz {

using tess::fuzz::check;

inline int OneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tess::fuzz::view(data, size);
  const Context ctx;
  if (!input.empty() && input.front() == 'F') {
    const std::string_view fragment = input.substr(1);
    for (const char* type : {DocEncKey, KeyEncKey, EncDocEncKey}) {
      auto scheme = parseEncScheme(ctx, fragment, type);
      if (!scheme) continue;
      (void)scheme->KeyInHex(ctx);
      const std::string back = scheme->ToFragment();
      if (back.empty()) continue;
      auto again = parseEncScheme(ctx, back, type);
      check(again && *again == *scheme);
    }
    (void)decodeEncryptionKey(ctx, fragment);
    (void)base64Decode(fragment);
    return 0;
  }
  auto file = ParseFileURLToFileURI(ctx, input);
  if (!file) return 0;
  (void)decodeEncryptionKey(ctx, file->EncryptionScheme.Key);
  if (file->EncryptionScheme.PasswordEncryptionScheme != "xor-argon")
    (void)DecryptPasswordProtectedEncryptionKey(ctx, *file, "fuzz-password");
  return 0;
}

}  // namespace tess::pdf::links::fuzz
