#pragma once
// Keccak-256 as Ethereum uses it (the padding of the Keccak submission, not SHA3-256).
//
// Streaming use, for whole files:
//   Keccak256 h;
//   h.Update(chunk1); h.Update(chunk2);
//   auto digest = h.Final();   // 32 bytes; the hasher starts over afterwards

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tess::pdf::crypt {

class Keccak256 {
 public:
  static constexpr size_t kSize = 32;
  using Digest = std::array<std::uint8_t, kSize>;

  Keccak256();
  ~Keccak256();
  Keccak256(Keccak256&&) noexcept;
  Keccak256& operator=(Keccak256&&) noexcept;
  Keccak256(const Keccak256&) = delete;
  Keccak256& operator=(const Keccak256&) = delete;

  void Update(std::span<const std::uint8_t> data);
  void Update(std::string_view data);
  // The digest of everything given since construction or the last Final; then starts over.
  Digest Final();

  // One-shot forms.
  static Digest Sum(std::string_view data);
  // "0x" followed by the 64 lowercase hex digits of the digest.
  static std::string SumHex0x(std::string_view data);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tess::pdf::crypt
