#include "pdf/crypt/keccak.hpp"

#include <botan/keccak.h>

#include "pdf/crypt/encoding.hpp"

namespace tess::pdf::crypt {

struct Keccak256::State {
  Botan::Keccak_1600 hash{256};
};

Keccak256::Keccak256() : state_(std::make_unique<State>()) {}
Keccak256::~Keccak256() = default;
Keccak256::Keccak256(Keccak256&&) noexcept = default;
Keccak256& Keccak256::operator=(Keccak256&&) noexcept = default;

void Keccak256::Update(std::span<const std::uint8_t> data) { state_->hash.update(data.data(), data.size()); }

void Keccak256::Update(std::string_view data) {
  state_->hash.update(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

Keccak256::Digest Keccak256::Final() {
  Digest d{};
  state_->hash.final(d.data());
  return d;
}

Keccak256::Digest Keccak256::Sum(std::string_view data) {
  Keccak256 h;
  h.Update(data);
  return h.Final();
}

std::string Keccak256::SumHex0x(std::string_view data) {
  const Digest d = Sum(data);
  return "0x" + HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

}  // namespace tess::pdf::crypt
