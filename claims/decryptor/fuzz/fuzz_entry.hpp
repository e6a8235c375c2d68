#pragma once
// The fuzzing entry of the ECIES decryption and the claim decryptor, shared by the libFuzzer
// target (decryptor_fuzz.cpp) and the corpus test that runs the committed seeds.
//
// The first byte picks the reader: 'M' opens the rest as an ECIES message with a fixed key;
// anything else reads the whole input as an encrypted claim (JSON) and opens it with the same
// key, given as the document's claim-key text. Nothing may crash, hang or grow beyond the
// input's size.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/context.hpp"
#include "base/json.hpp"
#include "claims/claim/claim.hpp"
#include "claims/decryptor/decryptor.hpp"
#include "claims/decryptor/ecies.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace tess::claims::decryptor::fuzz {

// The private key of the encrypted-claim vectors (tests/vectors/claims.json).
inline constexpr std::string_view kKeyHex = "5c5f6265686b6e7174777a7d808386898c8f9295989b9ea1a4a7aaadb0b3b6b9";

inline int OneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tess::fuzz::view(data, size);
  if (!input.empty() && input.front() == 'M') {
    PrivateKey key{};
    for (std::size_t i = 0; i < key.size(); ++i)
      key[i] = static_cast<std::uint8_t>(std::stoi(std::string(kKeyHex.substr(2 * i, 2)), nullptr, 16));
    auto plain = DecryptECIES(key, input.substr(1));
    tess::fuzz::check(!plain || plain->size() + 65 + 16 + 32 + 1 == input.size());
    return 0;
  }
  auto parsed = json::ParseText(input);
  if (!parsed) return 0;
  auto c = claim::Claim::FromJson(*parsed);
  if (!c) return 0;
  static const auto decryptor = NewDefaultClaimDecryptor();
  if (auto inner = decryptor->Decrypt(Context(), *c, kKeyHex)) (void)inner->Hash(Context());
  return 0;
}

}  // namespace tess::claims::decryptor::fuzz
